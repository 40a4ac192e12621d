/*
 * Delivers each call's single answer to the page. resolve, resolve_ordered, resolve_bytes and
 * reject wrap their value as a JSON object with "ok", "bytes" or "err" and hand it to send. send
 * bounds the reply's size, takes the delivery function under the mutex so that only the first
 * answer gets it, and then runs it at once on the main thread or posts it there. A Responder
 * destroyed while it still holds the delivery rejects the call.
 */
#include "shell/invoke.h"

#include <fmt/format.h>
#include <glib.h>

#include "shell/runtime.h"

namespace tessaly::shell {

namespace {
std::string too_large_reply() {
    constexpr std::size_t kMiB = 1024 * 1024;
    static_assert(kMaxAnswerBytes % kMiB == 0, "the refusal names the bound in whole MiB");
    return wire_json(nlohmann::json{
        {"err", fmt::format("the answer is refused: it is larger than {} MiB, the most this program hands "
                            "to the page",
                            kMaxAnswerBytes / kMiB)}});
}
}  // namespace

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

// No lock is taken here: no other thread can still be calling send on an object that is being
// destroyed.
Responder::~Responder() {
    if (deliver_) {
        // Nobody answered: reject rather than leave the page's promise pending for ever. The
        // delivery (and what it holds) goes to the main thread whole.
        const CallError dropped{"the call was dropped without an answer"};
        RunTime::run_on_main([deliver = std::move(deliver_),
                              reply = wire_json(nlohmann::json{{"err", dropped.text}})] { deliver(reply); });
    }
}

void Responder::send(std::string reply) {
    // The size is checked before the lock, so an oversized reply reaches the page only as the
    // refusal text.
    if (reply.size() > kMaxAnswerBytes) reply = too_large_reply();
    Deliver deliver;
    {
        std::lock_guard lock(mutex_);
        if (!deliver_) return;
        deliver = std::move(deliver_);
        deliver_ = nullptr;
    }
    // This is true only on the thread that owns the default main context, and delivery then runs
    // at once instead of being posted.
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
    // Base64 takes 4 characters for every started 3 bytes, so 72 MiB of bytes encode to exactly 96
    // MiB. The check runs before encoding, so an oversized answer is never encoded.
    if ((bytes.size() + 2) / 3 * 4 > kMaxAnswerBytes) return send(too_large_reply());
    g_autofree gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    send(nlohmann::json{{"bytes", encoded}}.dump());
}

void Responder::reject(const CallError& error) { send(wire_json(nlohmann::json{{"err", error.text}})); }

// "plugin:fs|mkdir" gives "mkdir"; a name without a bar gives the empty string.
std::string Invoke::command_name() const {
    auto bar = command.find('|');
    return bar == std::string::npos ? std::string() : command.substr(bar + 1);
}

}  // namespace tessaly::shell
