#include "permissions/program_scope.h"

namespace tessaly::permissions {

namespace {

std::expected<ProgramEntry, std::string> parse_program(const nlohmann::json& entry, bool is_allow) {
    auto name = string_member(entry, "name");
    if (!name || name->empty()) return std::unexpected("program entry without a name");
    ProgramEntry program;
    program.name = *name;
    auto cmd = string_member(entry, "cmd");
    if (is_allow && !cmd) return std::unexpected("program entry without a cmd: " + *name);
    program.cmd = cmd.value_or("");
    if (auto it = entry.find("sidecar"); it != entry.end()) {
        if (!it->is_boolean()) return std::unexpected("sidecar is not a boolean: " + *name);
        program.sidecar = it->get<bool>();
    }
    auto args = entry.find("args");
    if (args == entry.end()) return program;
    if (args->is_boolean()) {
        program.args = args->get<bool>();
        return program;
    }
    if (!args->is_array()) return std::unexpected("args is neither a boolean nor a list: " + *name);
    std::vector<ArgRule> rules;
    for (const auto& arg : *args) {
        if (arg.is_string()) {
            rules.emplace_back(arg.get<std::string>());
            continue;
        }
        auto validator = string_member(arg, "validator");
        if (!validator) return std::unexpected("argument rule is neither a text nor a validator: " + *name);
        try {
            rules.emplace_back(ArgValidator{*validator, std::regex(*validator, std::regex::ECMAScript)});
        } catch (const std::regex_error&) {
            return std::unexpected("invalid validator for " + *name + ": " + *validator);
        }
    }
    program.args = std::move(rules);
    return program;
}

bool args_admitted(const ProgramEntry& entry, std::span<const std::string> args) {
    if (const bool* any = std::get_if<bool>(&entry.args)) return *any || args.empty();
    const auto& rules = std::get<std::vector<ArgRule>>(entry.args);
    if (rules.size() != args.size()) return false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (const auto* fixed = std::get_if<std::string>(&rules[i])) {
            if (*fixed != args[i]) return false;
        } else if (!std::regex_match(args[i], std::get<ArgValidator>(rules[i]).regex)) {
            return false;
        }
    }
    return true;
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
    for (const auto& entry : deny) {
        if (entry.name == program) return refuse();
    }
    for (const auto& entry : allow) {
        // No program ships beside the executable, so a sidecar entry serves nothing.
        if (entry.name == program && !entry.sidecar && args_admitted(entry, args)) return entry.cmd;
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
