/*
 * Handles a later launch in the running instance: it logs the arguments, brings the main window
 * forward, and forwards a link in the second argument as an event. debug_args masks each
 * argument's link token and quotes it for the log line.
 */
#include "lib/second_instance.h"

#include <fmt/format.h>
#include <glib.h>

#include "base/link_scheme.h"
#include "logger/log_text.h"
#include "logger/output.h"
#include "services/http.h"
#include "shell/app.h"
#include "shell/window.h"

namespace tessaly::lib {

namespace {
const std::string kScheme = std::string(base::kLinkScheme) + "://";

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Control characters are escaped first, and then a backslash goes before each double quote of
    // that text.
    for (char c : logger::escape_control_characters(s)) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::string debug_args(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += quoted(logger::mask_link_token(args[i]));
    }
    return out + "]";
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
    logger::write_stdout_line("Single instance callback triggered with args: " + debug_args(args));
    if (shell::Window* window = app.window("main")) {
        window->focus();
        window->unminimize();
        window->show();
    }
    // Only the second argument is checked for the link scheme. The log gets the masked text, while
    // the event carries the link unmasked, after the HTTP client has been told to preload.
    if (args.size() >= 2 && args[1].starts_with(kScheme)) {
        logger::write_stdout_line("Processing deep link from new instance: " +
                                  logger::escape_control_characters(logger::mask_link_token(args[1])));
        services::HttpService::preload(app.runtime());
        app.emit("deep-link-received", args[1]);
    }
}

}  // namespace tessaly::lib
