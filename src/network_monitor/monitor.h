#pragma once

namespace tessaly::shell {
class App;
}

namespace tessaly::network_monitor {

// Watches NetworkManager's primary connection and reports "wifi-status-changed".
void start_network_monitor(shell::App& app);

}  // namespace tessaly::network_monitor
