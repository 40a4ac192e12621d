#include "services/log.h"

#include <fmt/format.h>

#include "logger/glib_log.h"
#include "services/unsupported.h"
#include "shell/app.h"

namespace tessaly::services {

std::optional<logger::Level> LogService::record_level(int service_level) {
    if (service_level < 1 || service_level > 5) return std::nullopt;
    return static_cast<logger::Level>(6 - service_level);
}

void LogService::setup(shell::App&) {
    logger::install_log_dispatch(dispatch_);
    logger::install_glib_log_writer();
}

void LogService::handle(shell::App&, shell::Invoke& call) {
    if (call.command_name() != "log") return reject_unsupported(call);
    const auto& a = call.args;
    if (!a.is_object() || !a.contains("level") || !a["level"].is_number_integer()) {
        call.responder->reject("invalid args `level` for command `log`: expected a level from 1 to 5");
        return;
    }
    auto level = record_level(a["level"].get<int>());
    if (!level) {
        call.responder->reject(fmt::format("invalid log level: {}", a["level"].dump()));
        return;
    }
    std::string message =
        a.contains("message") && a["message"].is_string() ? a["message"].get<std::string>() : "";
    std::string target = "webview";
    if (a.contains("location") && a["location"].is_string()) target += ":" + a["location"].get<std::string>();
    // Handed to the logger directly: page records meet only the threshold filter.
    dispatch_->dispatch({*level, target, message});
    call.responder->resolve(nullptr);
}

}  // namespace tessaly::services
