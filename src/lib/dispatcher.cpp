/*
 * Routes the program's own bridge commands by name and answers each through the call's responder.
 * Every handled command returns true, whether it resolved or rejected; an unknown name returns
 * false without touching the responder. The two logging commands read a string argument and a
 * managed state, then act synchronously. The Wi-Fi query runs on the runtime and replies later.
 */
#include "lib/dispatcher.h"

#include <fmt/format.h>

#include "logger/log_level.h"
#include "logger/log_line.h"
#include "logger/system_log_writer.h"
#include "network_monitor/status.h"
#include "shell/app.h"
#include "shell/call_args.h"

namespace tessaly::lib {

namespace {

using shell::CallError;

CallError state_missing(const char* field, const std::string& command) {
    return CallError::failed(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
        "this command",
        field, command));
}

}  // namespace

bool invoke_handler(shell::App& app, shell::Invoke& call) {
    if (call.command == "set_log_level") {
        auto level = shell::CallArgs(call).string("level");
        // The comma expression rejects first and then returns true, because the command was
        // handled even though it failed.
        if (!level) return call.responder->reject(level.error()), true;
        auto state = app.state().get<logger::LogLevelState>();
        // A state that was never managed is reported with the field name and the command in the
        // message built by state_missing.
        if (!state) return call.responder->reject(state_missing("state", call.command)), true;
        if (auto r = logger::set_log_level(*state, *level); !r)
            return call.responder->reject(CallError::failed(r.error())), true;
        call.responder->resolve(nullptr);
        return true;
    }
    if (call.command == "log_system") {
        auto message = shell::CallArgs(call).string("message");
        if (!message) return call.responder->reject(message.error()), true;
        auto writer = app.state().get<logger::SystemLogWriter>();
        if (!writer) return call.responder->reject(state_missing("writer", call.command)), true;
        logger::log_system(*writer, *message);
        call.responder->resolve(nullptr);
        return true;
    }
    if (call.command == "get_wifi_status") {
        // The responder is captured by the task, so the reply comes from the worker after this
        // function has already returned true.
        app.runtime().spawn([responder = call.responder] {
            auto status = network_monitor::get_wifi_status();
            if (status)
                responder->resolve_ordered(status->to_json());
            else
                responder->reject(CallError::failed(status.error()));
        });
        return true;
    }
    return false;
}

}  // namespace tessaly::lib
