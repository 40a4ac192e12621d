/*
 * Builds the refusal texts. not_allowed takes its wording from permissions::not_allowed_text;
 * every other function formats its text here, with the name it receives inserted unchanged.
 */
#include "shell/call_error.h"

#include <fmt/format.h>

#include "permissions/check.h"

namespace tessaly::shell {

CallError CallError::invalid_args(std::string_view key, std::string_view command, std::string_view why) {
    return {fmt::format("invalid args `{}` for command `{}`: {}", key, command, why)};
}

CallError CallError::not_allowed(std::string_view command) {
    return {permissions::not_allowed_text(command)};
}

CallError CallError::command_not_found(std::string_view command) {
    return {fmt::format("Command {} not found", command)};
}

CallError CallError::plugin_not_found(std::string_view service) {
    return {fmt::format("plugin {} not found", service)};
}

CallError CallError::unsupported(std::string_view command) {
    return {fmt::format("{} is not supported by this program", command)};
}

}  // namespace tessaly::shell
