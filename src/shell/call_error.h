#pragma once
// Why a bridge call was refused: a kind for the host, and the text the page receives exactly as
// it is. Every refusal of the shell, the command dispatcher and the services is one of these.

#include <string>
#include <string_view>

namespace tessaly::shell {

struct CallError {
    enum class Kind {
        bad_message,   // the message is not a call of this run's page, or is too large to read
        not_allowed,   // the permission set grants it to no window and page of this call
        not_found,     // no command, or no service, of that name
        unsupported,   // granted, but nothing in this program serves it
        invalid_args,  // an argument is missing, of the wrong type or of a wrong value
        out_of_scope,  // a path, address or program outside the command's scope
        failed,        // the command ran and failed
        dropped,       // nobody answered the call
    };

    Kind kind;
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
    // A scope's own refusal text ("forbidden path: {}" and the like).
    static CallError out_of_scope(std::string text) { return {Kind::out_of_scope, std::move(text)}; }
    // The command's own failure text.
    static CallError failed(std::string text) { return {Kind::failed, std::move(text)}; }
};

}  // namespace tessaly::shell
