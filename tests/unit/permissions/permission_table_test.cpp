// The deliberate second copy of a security allow-list: a change to the table must be made here too.
#include "permissions/permission_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::permissions {
namespace {

using nlohmann::json;

// Builds a grant with a default local context, the single entry "main", an empty second list and
// an optional command-scope id; grants built with the same scope compare equal, which is what the
// family comparisons rely on.
CommandGrant main_grant(std::optional<std::uint64_t> scope = std::nullopt) {
    return CommandGrant{LocalContext{}, {"main"}, {}, scope};
}

// A run of commands that share one key prefix and one expected grant list; a prefix can appear in
// several families when its commands carry different grants, as "plugin:fs|", "plugin:http|" and
// "plugin:shell|" do.
struct Family {
    std::string prefix;
    std::vector<std::string> commands;
    std::vector<CommandGrant> grants;
};

// The granted commands, written out independently of the table's own construction.
std::vector<Family> expected_families() {
    // `one` holds just the unscoped main grant and `two` holds it twice; grant lists are compared
    // as whole vectors, so a command granted once where two are expected fails the check.
    auto one = std::vector{main_grant()};
    auto two = std::vector{main_grant(), main_grant()};
    // Each http command pairs the unscoped grant with a scope of its own, fetch 2 through
    // fetch_send 5, and shell execute carries only the scope-1 grant; the command lists sum to 114
    // keys (7 app, 22 menu, 29 window and so on), matching the size test.
    return {
        {"plugin:app|",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
          "shell_version"},
         one},
        {"plugin:deep-link|", {"get_current"}, one},
        {"plugin:event|", {"emit", "emit_to", "listen", "unlisten"}, two},
        {"plugin:fs|", {"exists", "mkdir", "read_dir", "read_file", "read_text_file"}, two},
        {"plugin:fs|",
         {"open", "read_text_file_lines", "read_text_file_lines_next", "remove", "write", "write_file",
          "write_text_file"},
         one},
        {"plugin:http|", {"fetch"}, {main_grant(), main_grant(2)}},
        {"plugin:http|", {"fetch_cancel"}, {main_grant(), main_grant(3)}},
        {"plugin:http|", {"fetch_read_body"}, {main_grant(), main_grant(4)}},
        {"plugin:http|", {"fetch_send"}, {main_grant(), main_grant(5)}},
        {"plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}, one},
        {"plugin:log|", {"log"}, one},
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
         one},
        {"plugin:opener|", {"open_url", "reveal_item_in_dir"}, one},
        {"plugin:path|",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         one},
        {"plugin:resources|", {"close"}, one},
        {"plugin:shell|", {"execute"}, {main_grant(1)}},
        {"plugin:shell|", {"open", "spawn"}, one},
        {"plugin:tray|",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         one},
        {"plugin:webview|",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         one},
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
         one},
    };
}

// Pinning the count makes any added or dropped key fail here; the table must also start with no
// denied commands and app_commands_checked false.
TEST(PermissionTable, HoldsExactly114CommandKeys) {
    auto table = make_permission_table();
    EXPECT_EQ(table.allowed_commands.size(), 114u);
    EXPECT_TRUE(table.denied_commands.empty());
    EXPECT_FALSE(table.app_commands_checked);
}

// A lookup alone only proves that listed keys are present, so the number of listed keys is also
// compared with the table size to catch keys that no family mentions.
TEST(PermissionTable, GrantsEachCommandAsItsFamilyDoes) {
    auto table = make_permission_table();
    std::size_t listed = 0;
    for (const auto& family : expected_families()) {
        for (const auto& command : family.commands) {
            ++listed;
            auto key = family.prefix + command;
            auto it = table.allowed_commands.find(key);
            // ASSERT ends the test at the first missing key, because the next line dereferences
            // the iterator.
            ASSERT_NE(it, table.allowed_commands.end()) << key;
            EXPECT_EQ(it->second, family.grants) << key;
        }
    }
    EXPECT_EQ(listed, table.allowed_commands.size()) << "the table holds keys that no family lists";
}

// The application's own commands must not appear under their bare names, and every key must start
// with "plugin:" but not with "plugin:core:".
TEST(PermissionTable, OwnCommandsHaveNoKey) {
    auto table = make_permission_table();
    for (const char* own : {"get_wifi_status", "set_log_level", "log_system"}) {
        EXPECT_FALSE(table.allowed_commands.contains(own)) << own;
    }
    for (const auto& [key, grants] : table.allowed_commands) {
        EXPECT_TRUE(key.starts_with("plugin:")) << key;
        EXPECT_FALSE(key.starts_with("plugin:core:")) << key;
    }
}

// A scope id on a grant must name an entry in command_scopes; grants without an id are skipped.
TEST(PermissionTable, EveryScopeIdNamesAScope) {
    auto table = make_permission_table();
    for (const auto& [key, grants] : table.allowed_commands) {
        for (const auto& grant : grants) {
            if (grant.scope_id) {
                EXPECT_TRUE(table.command_scopes.contains(*grant.scope_id)) << key;
            }
        }
    }
}

// Scope 1, the one shell execute is granted with, must allow five programs in this exact order,
// each using its bare name as both name and cmd, with args true and no deny entries.
TEST(PermissionTable, ExecutionScopeListsTheFivePrograms) {
    auto table = make_permission_table();
    ASSERT_EQ(table.command_scopes.size(), 5u);
    const auto& scope = table.command_scopes.at(1);
    std::vector<json> expected;
    for (const char* name : {"nmcli", "bash", "openssl", "pkexec", "which"}) {
        expected.push_back(json{{"name", name}, {"cmd", name}, {"args", true}});
    }
    EXPECT_EQ(scope.allow, expected);
    EXPECT_TRUE(scope.deny.empty());
}

// Ids 2 through 5 are the http scopes; each must allow exactly two wildcard-subdomain https
// patterns built from cloud_domains(), whose parts are checked non-empty first so that each
// expected pattern names a domain.
TEST(PermissionTable, HttpScopesAdmitTheTwoCloudDomains) {
    auto table = make_permission_table();
    auto [first, second] = cloud_domains();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    std::vector<json> expected = {json{{"url", "https://*." + std::string(first)}},
                                  json{{"url", "https://*." + std::string(second)}}};
    for (std::uint64_t id = 2; id <= 5; ++id) {
        ASSERT_TRUE(table.command_scopes.contains(id)) << id;
        EXPECT_EQ(table.command_scopes.at(id).allow, expected) << id;
        EXPECT_TRUE(table.command_scopes.at(id).deny.empty()) << id;
    }
}

// Only "fs" and "opener" have global scopes: fs allows the app-data subtree plus the client config
// directory and its subtree, and opener allows four URL schemes.
TEST(PermissionTable, GlobalScopesCoverFileSystemAndOpener) {
    auto table = make_permission_table();
    ASSERT_EQ(table.global_scopes.size(), 2u);
    EXPECT_EQ(table.global_scopes.at("fs").allow,
              (std::vector<json>{json{{"path", "$APPDATA/**"}}, json{{"path", "$CONFIG/tessalyclient"}},
                                 json{{"path", "$CONFIG/tessalyclient/**"}}}));
    EXPECT_TRUE(table.global_scopes.at("fs").deny.empty());
    EXPECT_EQ(table.global_scopes.at("opener").allow,
              (std::vector<json>{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}}, json{{"url", "http://*"}},
                                 json{{"url", "https://*"}}}));
    EXPECT_TRUE(table.global_scopes.at("opener").deny.empty());
}

// Result type for the conversion cache; entries records how many list items the converter saw, so
// a cached value can be traced back to its scope.
struct Counted {
    std::size_t entries;
};

// Eight threads each ask for scope 1 a hundred times with a converter that counts its calls and
// yields to widen the race; one conversion in total and a single shared pointer across all threads
// show that the cache converts once and hands everyone the same object.
TEST(PermissionTableCache, ConvertsEachScopeOnceAcrossThreads) {
    auto table = make_permission_table();
    std::atomic<int> conversions{0};
    const std::function<Counted(const ScopeLists&)> convert = [&](const ScopeLists& lists) {
        ++conversions;
        std::this_thread::yield();
        return Counted{lists.allow.size() + lists.deny.size()};
    };
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<const Counted>> seen(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 100; ++round) seen[i] = table.command_scope_as<Counted>(1, convert);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(conversions.load(), 1);
    for (const auto& value : seen) {
        ASSERT_TRUE(value);
        EXPECT_EQ(value, seen.front()) << "every caller shares the one cached value";
        // Scope 1 has five allow entries and no deny entries, so 5 + 0 = 5.
        EXPECT_EQ(value->entries, 5u);
    }
}

// Cached values must be kept apart by result type, by scope id and by service name; unknown ids
// and services still yield a value, converted from empty lists.
TEST(PermissionTableCache, KeepsTypesIdsAndServicesApart) {
    auto table = make_permission_table();
    // Other has the same shape as Counted, so only its type can keep its cache entry apart from
    // Counted's.
    struct Other {
        std::size_t entries;
    };
    const std::function<Counted(const ScopeLists&)> count = [](const ScopeLists& l) {
        return Counted{l.allow.size()};
    };
    const std::function<Other(const ScopeLists&)> other = [](const ScopeLists& l) {
        return Other{l.allow.size() + 100};
    };

    EXPECT_EQ(table.command_scope_as<Counted>(1, count)->entries, 5u);
    // Scope 2 allows the two cloud-domain patterns, hence 2.
    EXPECT_EQ(table.command_scope_as<Counted>(2, count)->entries, 2u);
    // The same id under a different type converts again: 5 allow entries + 100 = 105.
    EXPECT_EQ(table.command_scope_as<Other>(1, other)->entries, 105u);
    EXPECT_EQ(table.command_scope_as<Counted>(99, count)->entries, 0u) << "an unknown id has empty lists";
    // The fs global scope has three allow entries and opener has four.
    EXPECT_EQ(table.global_scope_as<Counted>("fs", count)->entries, 3u);
    EXPECT_EQ(table.global_scope_as<Counted>("opener", count)->entries, 4u);
    EXPECT_EQ(table.global_scope_as<Counted>("http", count)->entries, 0u)
        << "a service without a global scope";
    EXPECT_EQ(table.global_scope_as<Other>("fs", other)->entries, 103u);
}

// Moving the table must keep its keys and its scopes convertible, and the moved-to table must hand
// out a mutex that can still be locked.
TEST(PermissionTableCache, MovedTableKeepsWorkingWithItsOwnLock) {
    auto built = make_permission_table();
    const std::function<Counted(const ScopeLists&)> count = [](const ScopeLists& l) {
        return Counted{l.allow.size()};
    };
    auto before = built.command_scope_as<Counted>(1, count);
    PermissionTable moved = std::move(built);
    EXPECT_EQ(moved.allowed_commands.size(), 114u);
    EXPECT_EQ(moved.command_scope_as<Counted>(1, count)->entries, before->entries);
    // The guard locks at once and unlocks when the test ends, so the test only passes if the moved
    // table's mutex can be taken.
    std::lock_guard lock(moved.mutex());  // lockable after the move
}

}  // namespace
}  // namespace tessaly::permissions
