#pragma once
// The process-execution scope: programs a call may name, with the arguments each admits.

#include <expected>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "permissions/permission_table.h"
#include "permissions/scope.h"

namespace tessaly::permissions {

struct ArgValidator {
    std::string source;
    std::regex regex;
};
// One fixed argument or one that must match a validator as a whole.
using ArgRule = std::variant<std::string, ArgValidator>;

struct ProgramEntry {
    std::string name;  // as a call names it
    std::string cmd;   // what is started
    // true: any argument list; false: none; rules: exactly these, one by one.
    std::variant<bool, std::vector<ArgRule>> args = false;
    bool sidecar = false;
};

struct ProgramScope : TypedScope<ProgramEntry> {
    // Entries are objects with `name`, `cmd`, `args` and `sidecar` members.
    static ProgramScope from_lists(const ScopeLists& lists);

    // The `cmd` of the entry named `program` whose arguments admit `args`, or
    // "program not allowed on the configured shell scope: {}" with the program name.
    std::expected<std::string, std::string> resolve(std::string_view program,
                                                    std::span<const std::string> args) const;
};

ProgramScope program_scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                                   std::string_view service = "shell");

// program_scope_of_call(...).resolve(program, args)
std::expected<std::string, std::string> resolve_shell_program(const PermissionTable& table,
                                                              std::span<const CommandGrant> grants,
                                                              std::string_view program,
                                                              std::span<const std::string> args);

}  // namespace tessaly::permissions
