/*
 * Builds the fixed permission table and fills its typed-scope caches on demand.
 * make_permission_table expands each Family into one key per prefix and command, each given that
 * many unscoped grants for window "main" from local pages. It then appends the scoped commands'
 * grants and fills the command scopes by id and the global scopes by service key.
 * PermissionTable::cached converts a scope's JSON lists into a typed value the first time a type
 * and id (or type and service) pair is asked for, and returns the stored pointer after that. The
 * build must define both cloud domain macros, or compilation stops.
 */
#include "permissions/permission_table.h"

#include <initializer_list>

#if !defined(TESSALY_CLOUD_DOMAIN_1) || !defined(TESSALY_CLOUD_DOMAIN_2)
#error "TESSALY_CLOUD_DOMAIN_1 and TESSALY_CLOUD_DOMAIN_2 must be defined by the build"
#endif

namespace tessaly::permissions {

namespace {

using nlohmann::json;

struct Family {
    std::string_view prefix;
    std::initializer_list<std::string_view> commands;
    // For example, 2 for the event commands gives each of their keys a vector holding two
    // identical grants.
    unsigned grants;  // the number of grants that name each command
};

// Commands whose last grant carries a scope; the HTTP ones are granted once more without one,
// before it.
struct ScopedCommand {
    std::string_view key;
    bool unscoped_grant_first;
    // The id whose lists make_permission_table puts into command_scopes: 1 for the shell programs,
    // 2 to 5 for the cloud URLs.
    std::uint64_t scope_id;
};

// No web-view patterns; with no scope_id the grant carries no scope.
CommandGrant main_window_grant(std::optional<std::uint64_t> scope_id = std::nullopt) {
    return CommandGrant{LocalContext{}, {"main"}, {}, scope_id};
}

// An entry whose name and command are the same string.
json program(std::string_view name) { return json{{"name", name}, {"cmd", name}, {"args", true}}; }

std::vector<json> cloud_url_entries() {
    auto [first, second] = cloud_domains();
    return {json{{"url", "https://*." + std::string(first)}},
            json{{"url", "https://*." + std::string(second)}}};
}

}  // namespace

std::pair<std::string_view, std::string_view> cloud_domains() {
    return {TESSALY_CLOUD_DOMAIN_1, TESSALY_CLOUD_DOMAIN_2};
}

PermissionTable make_permission_table() {
    const Family families[] = {
        {"plugin:app|",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
          "shell_version"},
         1},
        {"plugin:deep-link|", {"get_current"}, 1},
        {"plugin:event|", {"emit", "emit_to", "listen", "unlisten"}, 2},
        {"plugin:fs|", {"exists", "mkdir", "read_dir", "read_file", "read_text_file"}, 2},
        {"plugin:fs|",
         {"open", "read_text_file_lines", "read_text_file_lines_next", "remove", "write", "write_file",
          "write_text_file"},
         1},
        {"plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}, 1},
        {"plugin:log|", {"log"}, 1},
        {"plugin:menu|",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         1},
        {"plugin:opener|", {"open_url", "reveal_item_in_dir"}, 1},
        {"plugin:path|",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         1},
        {"plugin:resources|", {"close"}, 1},
        {"plugin:shell|", {"open", "spawn"}, 1},
        {"plugin:tray|",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         1},
        {"plugin:webview|",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         1},
        {"plugin:window|",
         {"available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "start_dragging",
          "theme",
          "title"},
         1},
    };
    const ScopedCommand scoped[] = {
        {"plugin:shell|execute", false, 1},    {"plugin:http|fetch", true, 2},
        {"plugin:http|fetch_cancel", true, 3}, {"plugin:http|fetch_read_body", true, 4},
        {"plugin:http|fetch_send", true, 5},
    };

    PermissionTable table;
    for (const auto& family : families) {
        for (auto command : family.commands) {
            std::string key = std::string(family.prefix) + std::string(command);
            // Assignment replaces what a key held, so a key named by two families would keep only
            // the later family's grants; the two fs families name different commands.
            table.allowed_commands[key] = std::vector<CommandGrant>(family.grants, main_window_grant());
        }
    }
    for (const auto& command : scoped) {
        // operator[] creates the key when no family named it; otherwise the scoped grant goes
        // after the family's grants. For plugin:http|fetch this gives two grants: one unscoped,
        // then one with scope 2.
        auto& grants = table.allowed_commands[std::string(command.key)];
        if (command.unscoped_grant_first) grants.push_back(main_window_grant());
        grants.push_back(main_window_grant(command.scope_id));
    }

    table.command_scopes[1].allow = {program("nmcli"), program("bash"), program("openssl"), program("pkexec"),
                                     program("which")};
    // Ids 2 to 5 are the HTTP commands' scope ids, so each gets its own copy of the same two URL
    // entries.
    for (std::uint64_t id = 2; id <= 5; ++id) table.command_scopes[id].allow = cloud_url_entries();

    // The program's directory lies in the host's configuration directory ("$CONFIG"), which
    // follows XDG_CONFIG_HOME as the host does for config.json and the logs; without it (or
    // with it relative) that is "$HOME/.config".
    table.global_scopes["fs"].allow = {json{{"path", "$APPDATA/**"}}, json{{"path", "$CONFIG/tessalyclient"}},
                                       json{{"path", "$CONFIG/tessalyclient/**"}}};
    table.global_scopes["opener"].allow = {json{{"url", "mailto:*"}}, json{{"url", "tel:*"}},
                                           json{{"url", "http://*"}}, json{{"url", "https://*"}}};
    table.app_commands_checked = false;
    return table;
}

std::shared_ptr<const void> PermissionTable::cached(std::type_index type, std::uint64_t id,
                                                    std::string_view service, bool global,
                                                    const Erased& convert) const {
    // Static, so the reference passed to convert stays valid when the id or service has no lists.
    static const ScopeLists empty;
    // The lookup and the conversion both run under the lock, so two threads asking for the same
    // pair convert it once and both receive the stored pointer.
    std::lock_guard lock(lock_.mutex);
    if (global) {
        // A global key ignores id and a command key ignores service; the type index keeps two
        // typed forms of the same lists apart.
        auto key = std::make_pair(type, std::string(service));
        if (auto it = global_cache_.find(key); it != global_cache_.end()) return it->second;
        auto lists = global_scopes.find(service);
        auto value = convert(lists == global_scopes.end() ? empty : lists->second);
        // Stored only after a miss, so later calls return this same pointer and never call convert
        // again.
        global_cache_.emplace(std::move(key), value);
        return value;
    }
    auto key = std::make_pair(type, id);
    if (auto it = command_cache_.find(key); it != command_cache_.end()) return it->second;
    // An unknown id converts the empty lists, and that result is cached like any other.
    auto lists = command_scopes.find(id);
    auto value = convert(lists == command_scopes.end() ? empty : lists->second);
    command_cache_.emplace(key, value);
    return value;
}

}  // namespace tessaly::permissions
