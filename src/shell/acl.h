#pragma once
// The permission check of a bridge call, before any service sees it, and the scopes that the
// admitting grants give the service.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/permission_table.h"

namespace tessaly::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Begins with "plugin:" exactly (letter case counts).
bool is_plugin_command(std::string_view command);

struct CommandName {
    std::string_view service;  // between "plugin:" and the first "|"
    std::string_view command;  // everything after that "|"
};
// No value without the prefix, without a "|" or with an empty service.
std::optional<CommandName> split_command(std::string_view command);

// The grants that serve a call, in table order, or "Command {} not allowed by ACL" with the name
// as sent. A name without the "plugin:" prefix is the program's own command: it is not checked
// (no grants) and belongs to the command dispatcher.
std::expected<std::vector<context::CommandGrant>, std::string> check_command(
    const context::PermissionTable& table, std::string_view command, std::string_view window_label,
    std::string_view webview_label, bool page_is_local);

// The allow lists, then the deny lists, of the scopes that the grants name, in grant order.
context::ScopeLists command_scope(const context::PermissionTable& table,
                                  std::span<const context::CommandGrant> grants);
// The global scope of a service key; two empty lists when it has none.
context::ScopeLists global_scope(const context::PermissionTable& table, std::string_view service);

}  // namespace tessaly::shell
