#include "lib/setup.h"

#include <cstdio>

#include "network_monitor/monitor.h"
#include "services/deep_link.h"
#include "shell/app.h"

namespace tessaly::lib {

void setup_app(shell::App& app) {
    if (auto* deep_link = app.service<services::DeepLinkService>()) {
        bool all_registered = true;
        for (const auto& scheme : deep_link->schemes()) {
            if (auto r = deep_link->register_scheme(scheme); !r) {
                std::fprintf(stderr, "Failed to register deep link scheme: %s\n", r.error().c_str());
                std::fflush(stderr);
                all_registered = false;
                break;
            }
        }
        if (all_registered) {
            std::fputs("Deep link scheme 'tessalyclient://' registered successfully\n", stdout);
            std::fflush(stdout);
        }
    }
    app.runtime().spawn([&app] { network_monitor::start_network_monitor(app); });
}

}  // namespace tessaly::lib
