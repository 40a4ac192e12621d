#include "lib/second_instance.h"

#include <fmt/format.h>
#include <glib.h>

#include "context/app_context.h"
#include "logger/output.h"
#include "shell/app.h"
#include "shell/window.h"

namespace tessaly::lib {

namespace {
const std::string kScheme = std::string(context::kLinkScheme) + "://";

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string mask_link_token(const std::string& arg) {
    // Any letter case: a first launch accepts the scheme in capitals, so its token is real too.
    if (arg.size() < kScheme.size() || g_ascii_strncasecmp(arg.data(), kScheme.data(), kScheme.size()) != 0)
        return arg;
    std::size_t end = arg.find_first_of("?#", kScheme.size());
    if (end == std::string::npos) end = arg.size();
    std::size_t path_start = arg.find('/', kScheme.size());
    if (path_start == std::string::npos || path_start >= end) return arg;  // no path, so no token
    std::size_t slash = arg.rfind('/', end - 1);
    std::size_t start = slash + 1;
    if (start >= end) return arg;  // empty token: nothing to hide
    return arg.substr(0, start) + "***" + arg.substr(end);
}

std::string debug_args(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += quoted(mask_link_token(args[i]));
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
    if (args.size() >= 2 && args[1].starts_with(kScheme)) {
        logger::write_stdout_line("Processing deep link from new instance: " + mask_link_token(args[1]));
        app.emit("deep-link-received", args[1]);
    }
}

}  // namespace tessaly::lib
