/*
 * Decides whether a bridge call may go ahead. It looks the full name up in a shared
 * PermissionTable under the table's mutex and keeps each grant whose local context and window or
 * webview label patterns fit the caller. A name in denied_commands fails whatever grants exist.
 * Plugin commands are always checked; the program's own commands are checked only when
 * app_commands_checked is set.
 */
#include "permissions/check.h"

#include <algorithm>
#include <mutex>

#include "permissions/glob.h"

namespace tessaly::permissions {

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns,
                               [&](const std::string& pattern) { return glob_match(pattern, label); });
}

bool serves(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
            bool page_is_local) {
    // A remote grant would need the page's address, which the check is not given; the built set
    // has none, so a remote grant serves nothing rather than everything.
    if (!std::holds_alternative<LocalContext>(grant.context) || !page_is_local) return false;
    // Either list matching is enough; the webview patterns are tried first.
    return any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label);
}

}  // namespace

bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginPrefix); }

// Example: "plugin:shell|open" gives service "shell" and command "open", while "plugin:|open"
// gives none. Both views point into command, which must outlive the result.
std::optional<CommandName> split_command(std::string_view command) {
    if (!is_plugin_command(command)) return std::nullopt;
    auto rest = command.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0) return std::nullopt;
    return CommandName{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::expected<std::vector<CommandGrant>, std::string> check_command(const PermissionTable& table,
                                                                    std::string_view command,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    bool page_is_local) {
    std::vector<CommandGrant> kept;
    // Unchecked own commands get an empty success; an empty list of serving grants for a checked
    // name becomes the error below instead.
    if (!is_plugin_command(command) && !table.app_commands_checked) return kept;
    kept.reserve(4);
    {
        // Grants are copied into kept while the lock is held, so the result does not depend on the
        // table after unlocking.
        std::lock_guard lock(table.mutex());
        if (!table.denied_commands.contains(command)) {
            if (auto it = table.allowed_commands.find(command); it != table.allowed_commands.end()) {
                for (const auto& grant : it->second) {
                    if (serves(grant, window_label, webview_label, page_is_local)) kept.push_back(grant);
                }
            }
        }
    }
    // Denied, unlisted, or listed with no serving grant all give the same text, e.g. "Command
    // plugin:shell|open not allowed by ACL".
    if (kept.empty()) return std::unexpected(not_allowed_text(command));
    return kept;
}

}  // namespace tessaly::permissions
