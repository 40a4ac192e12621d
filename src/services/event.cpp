#include "services/event.h"

#include <fmt/format.h>

#include "services/unsupported.h"
#include "shell/app.h"

namespace tessaly::services {

namespace {
bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}
}  // namespace

void EventService::handle(shell::App& app, shell::Invoke& call) {
    const auto& a = call.args;
    std::string cmd = call.command_name();
    if (!a.is_object() || !a.contains("event") || !a["event"].is_string()) {
        call.responder->reject(fmt::format("invalid args `event` for command `{}`: missing event name", cmd));
        return;
    }
    std::string event = a["event"].get<std::string>();
    if (!valid_event_name(event)) {
        call.responder->reject(
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        return;
    }
    nlohmann::json payload = a.contains("payload") ? a["payload"] : nlohmann::json();

    if (cmd == "listen") {
        if (!a.contains("handler") || !a["handler"].is_number_unsigned()) {
            call.responder->reject("invalid args `handler` for command `listen`: expected a callback id");
            return;
        }
        call.responder->resolve(app.listen(event, call.window_label, a["handler"].get<unsigned>()));
    } else if (cmd == "unlisten") {
        if (a.contains("eventId") && a["eventId"].is_number_unsigned())
            app.unlisten(event, a["eventId"].get<unsigned>());
        call.responder->resolve(nullptr);
    } else if (cmd == "emit") {
        app.emit(event, payload);
        call.responder->resolve(nullptr);
    } else if (cmd == "emit_to") {
        std::string label;
        if (a.contains("target") && a["target"].is_object() && a["target"].contains("label") &&
            a["target"]["label"].is_string())
            label = a["target"]["label"].get<std::string>();
        if (label.empty())
            app.emit(event, payload);
        else
            app.emit_to(label, event, payload);
        call.responder->resolve(nullptr);
    } else {
        reject_unsupported(call);
    }
}

}  // namespace tessaly::services
