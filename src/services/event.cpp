/*
 * Answers the page's event commands. Each call first needs an event name made only of letters,
 * digits and the characters - / : _, and that name is checked before the command is, so even an
 * unsupported command with a bad name is rejected for its name. A missing payload is sent as JSON
 * null. "listen" answers whatever app.listen gives for the handler id. "unlisten" without an
 * eventId changes nothing but still resolves.
 */
#include "services/event.h"

#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"

namespace tessaly::services {

namespace {
bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}
}  // namespace

void EventService::handle(shell::App& app, shell::Invoke& call) {
    using shell::CallError;
    shell::CallArgs args(call);
    const std::string& cmd = args.command();
    auto event = args.string("event", "missing event name");
    if (!event) return call.responder->reject(event.error());
    if (!valid_event_name(*event))
        return call.responder->reject(CallError::invalid(
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    const nlohmann::json* given_payload = args.find("payload");
    nlohmann::json payload = given_payload ? *given_payload : nlohmann::json();

    if (cmd == "listen") {
        auto handler = args.id("handler", "expected a callback id");
        if (!handler) return call.responder->reject(handler.error());
        call.responder->resolve(app.listen(*event, call.window_label, *handler));
    } else if (cmd == "unlisten") {
        if (auto event_id = args.optional_id("eventId")) app.unlisten(*event, *event_id);
        call.responder->resolve(nullptr);
    } else if (cmd == "emit") {
        app.emit(*event, payload);
        call.responder->resolve(nullptr);
    } else if (cmd == "emit_to") {
        // A target that is not an object with a string label, or that has an empty label, makes
        // emit_to a broadcast, just as emit is.
        std::string label;
        if (const nlohmann::json* target = args.find("target");
            target && target->is_object() && target->contains("label") && (*target)["label"].is_string())
            label = (*target)["label"].get<std::string>();
        if (label.empty())
            app.emit(*event, payload);
        else
            app.emit_to(label, *event, payload);
        call.responder->resolve(nullptr);
    } else {
        reject_unsupported(call);
    }
}

}  // namespace tessaly::services
