#include "lib/dispatcher.h"

#include <fmt/format.h>

#include "logger/log_level.h"
#include "logger/log_line.h"
#include "logger/system_log_writer.h"
#include "network_monitor/status.h"
#include "shell/app.h"

namespace tessaly::lib {

namespace {
// The JSON reader's words for what it found instead of a string.
std::string unexpected_kind(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: {
            double d = v.get<double>();
            std::string text = fmt::format("{}", d);
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "unknown";
    }
}

std::string state_missing(const char* field, const std::string& command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
        "this command",
        field, command);
}
}  // namespace

std::expected<std::string, std::string> string_argument(const shell::Invoke& call, const std::string& key) {
    auto fail = [&](const std::string& why) {
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, why));
    };
    if (call.raw_body)
        return fail(
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        call.command, key));
    if (!call.args.is_object() || !call.args.contains(key))
        return fail(fmt::format("command {} missing required key {}", call.command, key));
    const auto& value = call.args[key];
    if (!value.is_string())
        return fail(fmt::format("invalid type: {}, expected a string", unexpected_kind(value)));
    return value.get<std::string>();
}

bool invoke_handler(shell::App& app, shell::Invoke& call) {
    if (call.command == "set_log_level") {
        auto level = string_argument(call, "level");
        if (!level) return call.responder->reject(level.error()), true;
        auto state = app.state().get<logger::LogLevelState>();
        if (!state) return call.responder->reject(state_missing("state", call.command)), true;
        if (auto r = logger::set_log_level(*state, *level); !r)
            return call.responder->reject(r.error()), true;
        call.responder->resolve(nullptr);
        return true;
    }
    if (call.command == "log_system") {
        auto message = string_argument(call, "message");
        if (!message) return call.responder->reject(message.error()), true;
        auto writer = app.state().get<logger::SystemLogWriter>();
        if (!writer) return call.responder->reject(state_missing("writer", call.command)), true;
        logger::log_system(*writer, *message);
        call.responder->resolve(nullptr);
        return true;
    }
    if (call.command == "get_wifi_status") {
        app.runtime().spawn([responder = call.responder] {
            auto status = network_monitor::get_wifi_status();
            if (status)
                responder->resolve_ordered(status->to_json());
            else
                responder->reject(status.error());
        });
        return true;
    }
    return false;
}

}  // namespace tessaly::lib
