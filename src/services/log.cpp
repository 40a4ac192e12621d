/*
 * Turns the page's "log" calls into host log records, and at setup installs the shared dispatch
 * and a GLib log writer. A call's level is checked and mapped, its optional location is appended
 * to the "webview" target, and the record goes to the dispatch before the call resolves with null.
 */
#include "services/log.h"

#include <fmt/format.h>

#include "logger/glib_log.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"

namespace tessaly::services {

std::optional<logger::Level> LogService::record_level(std::int64_t service_level) {
    if (service_level < 1 || service_level > 5) return std::nullopt;
    // Example: page level 1 gives 6 - 1 = 5 and page level 5 gives 1; 0 and 6 are refused above,
    // so the cast only sees 1 through 5.
    return static_cast<logger::Level>(6 - service_level);
}

void LogService::setup(shell::App&) {
    logger::install_log_dispatch(dispatch_);
    logger::install_glib_log_writer();
}

void LogService::handle(shell::App&, shell::Invoke& call) {
    if (call.command_name() != "log") return reject_unsupported(call);
    shell::CallArgs args(call);
    auto number = args.integer("level", "expected a level from 1 to 5");
    if (!number) return call.responder->reject(number.error());
    auto level = record_level(*number);
    if (!level)
        return call.responder->reject(
            shell::CallError::invalid(fmt::format("invalid log level: {}", args.find("level")->dump())));
    std::string message = args.optional_string("message").value_or("");
    std::string target = "webview";
    if (auto location = args.optional_string("location")) target += ":" + *location;
    // Handed to the logger directly: page records meet only the threshold filter.
    dispatch_->dispatch({*level, target, message});
    call.responder->resolve(nullptr);
}

}  // namespace tessaly::services
