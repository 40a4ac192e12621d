#pragma once
// The watch on NetworkManager's primary connection: "wifi-status-changed" once shortly after
// start, then at each announcement of the primary connection.

#include <chrono>
#include <functional>
#include <string>

#include "network_monitor/status.h"

namespace tessaly::shell {
class App;
}

namespace tessaly::network_monitor {

// Starts network_monitor_loop as a task of its own and returns at once.
void start_network_monitor(shell::App& app);

// Follows the primary connection on a connection of its own to the system bus for the rest of
// the process. When the bus or the proxy fails, writes "Network monitor error: " and the
// reason on standard error and ends; it never retries.
void network_monitor_loop(shell::App& app);

// The loop itself: hands each status to report, one at a time. Announcements that come while a
// status is being worked out make one more status, from the latest value. Returns only when
// setting up fails, once it has written "Network monitor error: " and the D-Bus client's text to
// standard error.
void follow_primary_connection(const std::string& bus_address,
                               const std::function<void(const WifiStatusPayload&)>& report,
                               std::chrono::milliseconds connect_limit = kConnectTimeout);

}  // namespace tessaly::network_monitor
