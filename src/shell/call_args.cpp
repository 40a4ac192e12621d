/*
 * Reads a call's arguments from its Invoke and turns each missing or mistyped member into the
 * CallError the page receives. Every accessor looks its member up through find, which answers null
 * unless the arguments are a JSON object. Accessors given a why use that text for every failure;
 * string without one words its refusals the way the JSON reader would. CallArgs keeps a reference
 * to the Invoke, so it must not outlive the call.
 */
#include "shell/call_args.h"

#include <fmt/format.h>

#include "permissions/check.h"

namespace tessaly::shell {

// The JSON reader stores a non-negative integer read from text as unsigned, while a value built in
// code may be signed; both are taken when they are at least 0. A float such as 3.0 is refused,
// because it counts as neither kind of integer.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

namespace {

// A value above 4294967295 is refused rather than truncated: 4294967296 would otherwise become 0.
std::optional<std::uint32_t> as_id(const nlohmann::json& value) {
    auto number = whole_number(value);
    if (!number || *number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// The JSON reader's words for a value found where another type was expected: "null",
// "boolean `true`", "integer `3`", "floating point `1.5`", "sequence", "map".
std::string json_kind(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: {
            // fmt prints 2.0 as "2", so ".0" is appended unless the text already has a point or an
            // exponent, or is "nan" or "inf" (caught by the 'n'). So 2.0 gives "floating point
            // `2.0`", while 1e+20 is left as it is.
            std::string text = fmt::format("{}", value.get<double>());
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

}  // namespace

// A command that permissions::is_plugin_command accepts, such as "plugin:fs|mkdir", is named in
// refusals by the part after the bar ("mkdir"); any other command keeps its whole name.
CallArgs::CallArgs(const Invoke& call)
    : call_(call),
      command_(permissions::is_plugin_command(call.command) ? call.command_name() : call.command) {}

CallError CallArgs::invalid(std::string_view key, std::string_view why) const {
    return CallError::invalid_args(key, command_, why);
}

// A member holding JSON null is still found here; given is the accessor that treats null as
// absent.
const nlohmann::json* CallArgs::find(std::string_view key) const {
    if (!call_.args.is_object()) return nullptr;
    auto it = call_.args.find(std::string(key));
    return it == call_.args.end() ? nullptr : &*it;
}

const nlohmann::json* CallArgs::given(std::string_view key) const {
    const nlohmann::json* value = find(key);
    return value && !value->is_null() ? value : nullptr;
}

// The checks run in this order. A raw-bytes call is refused first, before any lookup. Then a
// missing key is refused. Then a wrong type is refused: {"path": 3} gives "invalid type: integer
// `3`, expected a string".
std::expected<std::string, CallError> CallArgs::string(std::string_view key) const {
    if (call_.raw_body)
        return std::unexpected(invalid(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command_, key)));
    const nlohmann::json* value = find(key);
    if (!value)
        return std::unexpected(
            invalid(key, fmt::format("command {} missing required key {}", command_, key)));
    if (!value->is_string())
        return std::unexpected(
            invalid(key, fmt::format("invalid type: {}, expected a string", json_kind(*value))));
    return value->get<std::string>();
}

// A raw-bytes call is not singled out here. parse_bridge_message sets its args to null, find then
// answers null, and the call gets the why.
std::expected<std::string, CallError> CallArgs::string(std::string_view key, std::string_view why) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_string()) return std::unexpected(invalid(key, why));
    return value->get<std::string>();
}

std::expected<std::int64_t, CallError> CallArgs::integer(std::string_view key, std::string_view why) const {
    const nlohmann::json* value = find(key);
    // is_number_integer also holds for unsigned values, so an unsigned value above INT64_MAX is
    // refused here rather than read back as a negative number.
    if (!value || !value->is_number_integer() ||
        (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX))
        return std::unexpected(invalid(key, why));
    return value->get<std::int64_t>();
}

// An absent, negative, fractional or non-numeric value, or one above 2^32 - 1, is refused with the
// same why.
std::expected<std::uint32_t, CallError> CallArgs::id(std::string_view key, std::string_view why) const {
    auto value = optional_id(key);
    if (!value) return std::unexpected(invalid(key, why));
    return *value;
}

std::expected<const nlohmann::json*, CallError> CallArgs::object(std::string_view key,
                                                                 std::string_view why) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_object()) return std::unexpected(invalid(key, why));
    // The pointer refers into the call's args, so it is valid only while that Invoke lives
    // unchanged.
    return value;
}

std::optional<std::string> CallArgs::optional_string(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::uint32_t> CallArgs::optional_id(std::string_view key) const {
    const nlohmann::json* value = find(key);
    return value ? as_id(*value) : std::nullopt;
}

std::expected<std::string, CallError> CallArgs::header(std::string_view name, std::string_view why) const {
    auto value = optional_header(name);
    if (!value) return std::unexpected(invalid(name, why));
    return *value;
}

std::optional<std::string> CallArgs::optional_header(std::string_view name) const {
    // Header names must match exactly, letter case included, because headers is a std::map keyed
    // by the names as sent.
    auto it = call_.headers.find(std::string(name));
    if (it == call_.headers.end()) return std::nullopt;
    return it->second;
}

}  // namespace tessaly::shell
