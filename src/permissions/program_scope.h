#pragma once
// The process-execution scope: programs a call may name, and whether each takes arguments.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "permissions/permission_table.h"
#include "permissions/scope.h"

namespace tessaly::permissions {

struct ProgramEntry {
    std::string name;   // as a call names it
    std::string cmd;    // what is started
    bool args = false;  // true: any argument list; false: none
};

struct ProgramScope : TypedScope<ProgramEntry> {
    // Allow entries are objects with `name`, `cmd` and a boolean `args`. Nothing the table grants
    // needs more, so anything else (a deny entry, a list of argument rules) is an entry this scope
    // cannot read, and it refuses every program.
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
