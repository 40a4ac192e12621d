#include "network_monitor/monitor.h"

namespace tessaly::network_monitor {

// The watch on NetworkManager comes with the network-status work; start-up already calls it.
void start_network_monitor(shell::App&) {}

}  // namespace tessaly::network_monitor
