#include "network_monitor/monitor.h"

#include <unistd.h>

#include "logger/output.h"
#include "shell/app.h"

namespace tessaly::network_monitor {

void start_network_monitor(shell::App& app) {
    app.runtime().spawn([&app] { network_monitor_loop(app); });
}

void network_monitor_loop(shell::App& app) {
    follow_primary_connection(system_bus_address(), [&app](const WifiStatusPayload& status) {
        // The event service delivers on the main thread; its plain JSON object keeps the keys
        // sorted, which is the payload's own order.
        app.emit("wifi-status-changed", nlohmann::json(status.to_json()));
    });
}

void follow_primary_connection(const std::string& bus_address,
                               const std::function<void(const WifiStatusPayload&)>& report,
                               std::chrono::milliseconds connect_limit) {
    auto fail = [](const std::string& error) {
        logger::write_line_to_fd(STDERR_FILENO, "Network monitor error: " + error);
    };
    auto bus = Bus::connect(bus_address, connect_limit);
    if (!bus) return fail(bus.error());
    // A NetworkManager that is slow to answer at start must not leave the monitor without values
    // for the rest of the session: its reads wait as long as it takes.
    auto manager = NetworkManagerProxy::create(**bus, kNoCallTimeout);
    if (!manager) return fail(manager.error());
    auto changes = manager->primary_connection_changes();
    for (;;) {
        changes.next();
        // The kept value, or a fresh Get when it was announced as invalidated.
        auto primary = manager->primary_connection();
        if (!primary) continue;
        report(active_connection_status(**bus, *primary));
    }
}

}  // namespace tessaly::network_monitor
