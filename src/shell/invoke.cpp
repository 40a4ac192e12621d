#include "shell/invoke.h"

#include <glib.h>

#include "shell/runtime.h"

namespace tessaly::shell {

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

Responder::~Responder() {
    if (deliver_) {
        // Nobody answered: reject rather than leave the page's promise pending for ever. The
        // delivery (and what it holds) goes to the main thread whole.
        const CallError dropped{CallError::Kind::dropped, "the call was dropped without an answer"};
        RunTime::run_on_main([deliver = std::move(deliver_),
                              reply = wire_json(nlohmann::json{{"err", dropped.text}})] { deliver(reply); });
    }
}

void Responder::send(std::string reply) {
    Deliver deliver;
    {
        std::lock_guard lock(mutex_);
        if (!deliver_) return;
        deliver = std::move(deliver_);
        deliver_ = nullptr;
    }
    if (g_main_context_is_owner(g_main_context_default())) {
        deliver(reply);
    } else {
        RunTime::run_on_main([deliver = std::move(deliver), reply = std::move(reply)] { deliver(reply); });
    }
}

void Responder::resolve(const nlohmann::json& value) { send(wire_json(nlohmann::json{{"ok", value}})); }

void Responder::resolve_ordered(const nlohmann::ordered_json& value) {
    send("{\"ok\":" + wire_json(value) + "}");
}

void Responder::resolve_bytes(std::string bytes) {
    g_autofree gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    send(nlohmann::json{{"bytes", encoded}}.dump());
}

void Responder::reject(const CallError& error) { send(wire_json(nlohmann::json{{"err", error.text}})); }

bool Responder::answered() const {
    std::lock_guard lock(mutex_);
    return !deliver_;
}

std::string Invoke::command_name() const {
    auto bar = command.find('|');
    return bar == std::string::npos ? std::string() : command.substr(bar + 1);
}

}  // namespace tessaly::shell
