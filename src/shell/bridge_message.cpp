#include "shell/bridge_message.h"

#include <fmt/format.h>
#include <glib.h>

#include <nlohmann/json.hpp>

namespace tessaly::shell {

namespace {

// Constant time, so that a page cannot learn the key a byte at a time.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Whether arrays and objects in a JSON text nest deeper than `limit`, counted over the text
// alone: the parser and everything after it then never see such a value.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

CallError refused(std::string text) { return {std::move(text)}; }

}  // namespace

bool is_local_page(std::string_view uri) { return uri.starts_with(kPageOrigin); }

std::expected<Invoke, CallError> parse_bridge_message(std::string_view text, std::string_view key,
                                                      std::string_view page_uri) {
    using nlohmann::json;
    constexpr std::size_t kMiB = 1024 * 1024;
    static_assert(kMaxMessageBytes % kMiB == 0, "the refusal names the bound in whole MiB");
    if (text.size() > kMaxMessageBytes)
        return std::unexpected(refused(
            fmt::format("the call is refused: its message is larger than {} MiB", kMaxMessageBytes / kMiB)));
    if (nested_deeper_than(text, kMaxMessageDepth))
        return std::unexpected(refused(fmt::format(
            "the call is refused: its arguments are nested deeper than {} levels", kMaxMessageDepth)));

    json message = json::parse(text, nullptr, false);
    auto member = [&](const char* name) -> const json* {
        auto it = message.find(name);
        return it == message.end() ? nullptr : &*it;
    };
    const json* given_key = message.is_object() ? member("key") : nullptr;
    if (!given_key || !given_key->is_string() || !same_key(given_key->get<std::string>(), key))
        return std::unexpected(refused("the call is not from this program's page"));

    Invoke call;
    if (const json* cmd = member("cmd"); cmd && cmd->is_string()) call.command = cmd->get<std::string>();
    // A page of any other origin gets the same injected script; it may call nothing at all,
    // not even the program's own commands, which the permission set does not cover.
    if (!is_local_page(page_uri)) return std::unexpected(CallError::not_allowed(call.command));
    if (const json* raw = member("raw"); raw && raw->is_string()) {
        gsize length = 0;
        g_autofree guchar* bytes = g_base64_decode(raw->get_ref<const std::string&>().c_str(), &length);
        call.raw_body = bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
        call.args = nullptr;
    } else if (const json* args = member("args")) {
        call.args = *args;
    }
    if (const json* headers = member("headers"); headers && headers->is_object()) {
        for (const auto& [name, value] : headers->items())
            if (value.is_string()) call.headers[name] = value.get<std::string>();
    }
    return call;
}

}  // namespace tessaly::shell
