#include "lib/setup.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/link_scheme.h"
#include "logger/output.h"
#include "network_monitor/monitor.h"
#include "services/deep_link.h"
#include "services/http.h"
#include "shell/app.h"

namespace tessaly::lib {
namespace {

void register_schemes(const services::DeepLinkService& deep_link) {
    bool all_registered = true;
    for (const auto& scheme : deep_link.schemes()) {
        if (auto r = deep_link.register_scheme(scheme); !r) {
            logger::write_line_to_fd(STDERR_FILENO, "Failed to register deep link scheme: " + r.error());
            all_registered = false;
            break;
        }
    }
    if (all_registered) {
        logger::write_stdout_line(
            fmt::format("Deep link scheme '{}://' registered successfully", base::kLinkScheme));
    }
}

}  // namespace

void setup_app(shell::App& app) {
    // A launch link starts an enrollment, whose request comes once its keys are made.
    const auto* deep_link = app.service<services::DeepLinkService>();
    if (deep_link && deep_link->current()) services::HttpService::preload(app.runtime());
    // The desktop's tools may take seconds: the window and its calls do not wait for them.
    app.runtime().spawn([&app, deep_link] {
        if (deep_link) register_schemes(*deep_link);
        network_monitor::start_network_monitor(app);
    });
}

}  // namespace tessaly::lib
