#include "lib/setup.h"

#include <fmt/format.h>
#include <unistd.h>

#include "context/app_context.h"
#include "logger/output.h"
#include "network_monitor/monitor.h"
#include "services/deep_link.h"
#include "shell/app.h"

namespace tessaly::lib {

void setup_app(shell::App& app) {
    if (auto* deep_link = app.service<services::DeepLinkService>()) {
        bool all_registered = true;
        for (const auto& scheme : deep_link->schemes()) {
            if (auto r = deep_link->register_scheme(scheme); !r) {
                logger::write_line_to_fd(STDERR_FILENO, "Failed to register deep link scheme: " + r.error());
                all_registered = false;
                break;
            }
        }
        if (all_registered) {
            logger::write_stdout_line(
                fmt::format("Deep link scheme '{}://' registered successfully", context::kLinkScheme));
        }
    }
    app.runtime().spawn([&app] { network_monitor::start_network_monitor(app); });
}

}  // namespace tessaly::lib
