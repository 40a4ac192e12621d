/*
 * Turns the shell's JSON scope lists into program entries and maps a program name plus its
 * argument list to the command to start. from_lists converts each entry with parse_program.
 * program_scope_of_call joins the scopes of the grants that admitted the call with the global
 * scope of the service, which is "shell" by default. resolve then walks that joined allow list.
 */
#include "permissions/program_scope.h"

namespace tessaly::permissions {

namespace {

std::expected<ProgramEntry, std::string> parse_program(const nlohmann::json& entry, bool is_allow) {
    // Any deny entry fails here, which marks the whole scope malformed, so resolve then refuses
    // every program.
    if (!is_allow) return std::unexpected("a program scope has no deny entries");
    auto name = string_member(entry, "name");
    if (!name || name->empty()) return std::unexpected("program entry without a name");
    ProgramEntry program;
    program.name = *name;
    auto cmd = string_member(entry, "cmd");
    if (!cmd) return std::unexpected("program entry without a cmd: " + *name);
    program.cmd = *cmd;
    auto args = entry.find("args");
    // An entry without args keeps args false and admits only calls with no arguments.
    if (args == entry.end()) return program;
    if (!args->is_boolean()) return std::unexpected("args is not a boolean: " + *name);
    program.args = args->get<bool>();
    return program;
}

}  // namespace

ProgramScope ProgramScope::from_lists(const ScopeLists& lists) {
    return scope_from_lists<ProgramScope>(lists, parse_program);
}

std::expected<std::string, std::string> ProgramScope::resolve(std::string_view program,
                                                              std::span<const std::string> args) const {
    auto refuse = [&] {
        return std::unexpected("program not allowed on the configured shell scope: " + std::string(program));
    };
    if (malformed) return refuse();
    for (const auto& entry : allow) {
        // The first entry by name whose args rule fits wins, in grant order and then the global
        // scope. With "git" listed first without args and then with args, a call passing
        // ["status"] takes the second entry's cmd.
        if (entry.name == program && (entry.args || args.empty())) return entry.cmd;
    }
    return refuse();
}

ProgramScope program_scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                                   std::string_view service) {
    return scope_of_call<ProgramScope>(table, grants, service);
}

std::expected<std::string, std::string> resolve_shell_program(const PermissionTable& table,
                                                              std::span<const CommandGrant> grants,
                                                              std::string_view program,
                                                              std::span<const std::string> args) {
    return program_scope_of_call(table, grants).resolve(program, args);
}

}  // namespace tessaly::permissions
