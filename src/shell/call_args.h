#pragma once
// The one reader of a call's arguments. Each accessor answers the value or the CallError that
// refuses the call, so a command reads its arguments as
//
//   shell::CallArgs args(call);
//   auto path = args.string("path", "expected a string");
//   if (!path) return call.responder->reject(path.error());
//
// Without a `why`, a failure is worded by the bridge's argument rule (raw bytes, a missing key,
// the JSON reader's type error), as the program's own commands answer; with one, every failure
// of that argument gives "invalid args `{key}` for command `{command}`: {why}".

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/call_error.h"
#include "shell/invoke.h"

namespace tessaly::shell {

// A JSON number that is a whole number of at least 0, however the reader stored it.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

class CallArgs {
  public:
    explicit CallArgs(const Invoke& call);

    // The name the texts give: what follows "plugin:<service>|", or the whole name of one of
    // the program's own commands.
    const std::string& command() const { return command_; }

    // The string member `key`.
    std::expected<std::string, CallError> string(std::string_view key) const;
    std::expected<std::string, CallError> string(std::string_view key, std::string_view why) const;
    // An integer member that fits in 64 bits with its sign.
    std::expected<std::int64_t, CallError> integer(std::string_view key, std::string_view why) const;
    // A whole number from 0 to 2^32 - 1: the ids of requests, channels and callbacks.
    std::expected<std::uint32_t, CallError> id(std::string_view key, std::string_view why) const;
    // An object member.
    std::expected<const nlohmann::json*, CallError> object(std::string_view key, std::string_view why) const;

    // The member, or null when it is absent (or the arguments are no object); its type is the
    // caller's to judge.
    const nlohmann::json* find(std::string_view key) const;
    // The member when it is there and not JSON null: an optional argument that was given.
    const nlohmann::json* given(std::string_view key) const;
    // The string member, or none when it is absent or not a string.
    std::optional<std::string> optional_string(std::string_view key) const;
    // A whole number member from 0 to 2^32 - 1, or none.
    std::optional<std::uint32_t> optional_id(std::string_view key) const;

    // A header of the call: calls that carry raw bytes carry their other arguments there.
    std::expected<std::string, CallError> header(std::string_view name, std::string_view why) const;
    std::optional<std::string> optional_header(std::string_view name) const;

    // The refusal of argument `key` for the reason given.
    CallError invalid(std::string_view key, std::string_view why) const;

  private:
    const Invoke& call_;
    std::string command_;
};

}  // namespace tessaly::shell
