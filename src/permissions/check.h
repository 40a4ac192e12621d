#pragma once
// The permission check of a bridge call, before any service sees it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission_table.h"

namespace tessaly::permissions {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Begins with "plugin:" exactly (letter case counts).
bool is_plugin_command(std::string_view command);

struct CommandName {
    std::string_view service;  // between "plugin:" and the first "|"
    std::string_view command;  // everything after that "|"
};
// No value without the prefix, without a "|" or with an empty service.
std::optional<CommandName> split_command(std::string_view command);

// "Command {} not allowed by ACL" with the name as sent.
std::string not_allowed_text(std::string_view command);

// The grants that serve a call, in table order, or not_allowed_text. A name without the
// "plugin:" prefix is the program's own command: it is not checked (no grants) and belongs to
// the command dispatcher.
std::expected<std::vector<CommandGrant>, std::string> check_command(const PermissionTable& table,
                                                                    std::string_view command,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    bool page_is_local);

}  // namespace tessaly::permissions
