#pragma once

namespace tessaly::shell {
class App;
}

namespace tessaly::lib {

// Runs once when the event loop is ready: scheme registration, then the network monitor.
void setup_app(shell::App& app);

}  // namespace tessaly::lib
