#pragma once
// Why a bridge call was refused: the text the page receives, exactly as it is. Every refusal of
// the shell, the command dispatcher and the services is one of these, made by one of the
// functions below.

#include <string>
#include <string_view>

namespace tessaly::shell {

struct CallError {
    std::string text;

    bool operator==(const CallError&) const = default;

    // "invalid args `{key}` for command `{command}`: {why}"
    static CallError invalid_args(std::string_view key, std::string_view command, std::string_view why);
    // "Command {} not allowed by ACL", with the name as sent.
    static CallError not_allowed(std::string_view command);
    // "Command {} not found", with the name as sent.
    static CallError command_not_found(std::string_view command);
    // "plugin {} not found", with the service name.
    static CallError plugin_not_found(std::string_view service);
    // "{} is not supported by this program", with the name as sent.
    static CallError unsupported(std::string_view command);
    // An argument refused with a text of its own rather than the "invalid args" form.
    static CallError invalid(std::string text) { return {std::move(text)}; }
    // A scope's own refusal text ("forbidden path: {}" and the like).
    static CallError out_of_scope(std::string text) { return {std::move(text)}; }
    // The command's own failure text.
    static CallError failed(std::string text) { return {std::move(text)}; }
};

}  // namespace tessaly::shell
