/*
 * Tests the command check against the permission table the program builds and against small tables
 * made here. check_command takes the table, the command name, the window and webview labels and
 * whether the page is local, and answers either the grants serving the call or the refusal text.
 * Names starting with "plugin:" are looked up; the program's own commands only when the table
 * asks. The name splitting the check rests on is tested last.
 */
#include "permissions/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "permissions/refusal.h"

namespace tessaly::permissions {
namespace {

using testing::refusal;

// Built once and shared by every test in this file, which only read it.
const PermissionTable& built_table() {
    static const PermissionTable table = make_permission_table();
    return table;
}

// One call and its expected answer; the defaults describe a local call from the main window
// admitted with one grant.
struct Call {
    std::string command;
    std::string window = "main";
    bool local = true;
    // Empty: admitted; otherwise the exact refusal text.
    std::string refusal = {};
    // The number of grants an admitted call returns; 0 for names the check never looks up.
    std::size_t grants = 1;
};

// Plugin names are matched exactly, so other case, extra parts, a trailing space, another window
// or a remote page are refused, and the refusal quotes the name as given, which shows a trailing
// space as two spaces. Anything not starting with "plugin:", a leading space, other case or the
// empty name included, passes with no grants.
TEST(AclCheck, AnswersEachCallOfTheBuiltSet) {
    const std::vector<Call> calls = {
        {"plugin:fs|mkdir", "main", true, "", 2},
        {"plugin:fs|write_text_file"},
        {"plugin:fs|read_text_file", "main", true, "", 2},
        {"plugin:fs|exists", "main", true, "", 2},
        {"plugin:fs|remove"},
        {"plugin:http|fetch", "main", true, "", 2},
        {"plugin:shell|execute"},
        {"plugin:event|listen", "main", true, "", 2},
        {"plugin:window|start_dragging"},
        {"plugin:app|version"},
        {"plugin:app|shell_version"},
        {"plugin:path|resolve_directory"},
        {"plugin:deep-link|get_current"},
        {"plugin:log|log"},
        // Passes here; the router answers that no tray service runs.
        {"plugin:tray|new"},
        {"plugin:fs|copy_file", "main", true, "Command plugin:fs|copy_file not allowed by ACL"},
        {"plugin:shell|kill", "main", true, "Command plugin:shell|kill not allowed by ACL"},
        {"plugin:shell|stdin_write", "main", true, "Command plugin:shell|stdin_write not allowed by ACL"},
        {"plugin:FS|mkdir", "main", true, "Command plugin:FS|mkdir not allowed by ACL"},
        {"plugin:fs|Mkdir", "main", true, "Command plugin:fs|Mkdir not allowed by ACL"},
        {"plugin:fs|mkdir|x", "main", true, "Command plugin:fs|mkdir|x not allowed by ACL"},
        {"plugin:fs|mkdir ", "main", true, "Command plugin:fs|mkdir  not allowed by ACL"},
        {" plugin:fs|mkdir", "main", true, "", 0},  // no prefix: the dispatcher's
        {"plugin:fs", "main", true, "Command plugin:fs not allowed by ACL"},
        {"plugin:", "main", true, "Command plugin: not allowed by ACL"},
        {"plugin:core:window|close", "main", true, "Command plugin:core:window|close not allowed by ACL"},
        {"plugin:fs|mkdir", "other", true, "Command plugin:fs|mkdir not allowed by ACL"},
        {"plugin:fs|mkdir", "Main", true, "Command plugin:fs|mkdir not allowed by ACL"},
        {"plugin:fs|mkdir", "", true, "Command plugin:fs|mkdir not allowed by ACL"},
        {"plugin:fs|mkdir", "main", false, "Command plugin:fs|mkdir not allowed by ACL"},
        {"plugin:shell|execute", "main", false, "Command plugin:shell|execute not allowed by ACL"},
        {"plugin:tray|new", "other", true, "Command plugin:tray|new not allowed by ACL"},
        // The program's own commands are not checked, from anywhere.
        {"get_wifi_status", "main", true, "", 0},
        {"set_log_level", "other", false, "", 0},
        {"log_system", "main", false, "", 0},
        {"PLUGIN:fs|mkdir", "main", true, "", 0},
        {"Plugin:fs|mkdir", "other", false, "", 0},
        {"", "main", true, "", 0},
    };
    for (const auto& call : calls) {
        // The webview is always "main" here, so only the window and locality vary.
        auto answer = check_command(built_table(), call.command, call.window, "main", call.local);
        SCOPED_TRACE("\"" + call.command + "\" window \"" + call.window +
                     (call.local ? "\" local" : "\" remote"));
        if (call.refusal.empty()) {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(answer->size(), call.grants);
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), call.refusal);
        }
    }
}

// Grants keep table order: for fetch the grant with no scope comes before the one with scope 2.
TEST(AclCheck, KeepsTheGrantsInTableOrder) {
    auto fetch = check_command(built_table(), "plugin:http|fetch", "main", "main", true);
    ASSERT_TRUE(fetch);
    ASSERT_EQ(fetch->size(), 2u);
    EXPECT_FALSE((*fetch)[0].scope_id);
    EXPECT_EQ((*fetch)[1].scope_id, 2u);

    auto execute = check_command(built_table(), "plugin:shell|execute", "main", "main", true);
    ASSERT_TRUE(execute);
    ASSERT_EQ(execute->size(), 1u);
    EXPECT_EQ((*execute)[0].scope_id, 1u);
}

TEST(AclCheck, WebviewLabelDoesNotMatterWhenNoGrantNamesOne) {
    EXPECT_TRUE(check_command(built_table(), "plugin:fs|mkdir", "main", "other", true));
    EXPECT_TRUE(check_command(built_table(), "plugin:fs|mkdir", "main", "", true));
}

// Builds a grant for a local page with the given window and webview patterns and an optional scope
// id.
CommandGrant grant(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                   std::optional<std::uint64_t> scope = std::nullopt) {
    return CommandGrant{LocalContext{}, std::move(windows), std::move(webviews), scope};
}

// A grant serves when its context fits and the window matches one of its window patterns or the
// webview one of its webview patterns: "side-" meets "side-*", as '*' matches nothing, and
// "inspector" meets grant 3 in the same call, giving 2 then 3.
TEST(AclCheck, KeepsOnlyTheGrantsThatServeTheCaller) {
    PermissionTable table;
    table.allowed_commands["plugin:x|run"] = {
        grant({"main"}, {}, 1),
        grant({"side-*"}, {}, 2),
        grant({}, {"inspector"}, 3),
        CommandGrant{RemoteContext{"https://*.tessaly.cloud"}, {"main"}, {}, 4},
    };
    // A refusal and an admission with no grants both come out as an empty list; every grant here
    // has a scope id, so the dereference holds.
    auto scopes_of = [&](std::string_view window, std::string_view webview, bool local) {
        std::vector<std::uint64_t> ids;
        auto answer = check_command(table, "plugin:x|run", window, webview, local);
        if (answer) {
            for (const auto& g : *answer) ids.push_back(*g.scope_id);
        }
        return ids;
    };
    EXPECT_EQ(scopes_of("main", "main", true), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(scopes_of("side-1", "x", true), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(scopes_of("side-", "inspector", true), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(scopes_of("other", "inspector", true), (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(scopes_of("other", "main", true), (std::vector<std::uint64_t>{}));
    // A remote page is served by no grant: the check knows no page address to match.
    EXPECT_EQ(scopes_of("main", "main", false), (std::vector<std::uint64_t>{}));
}

// The denied entry refuses run though its own grant names a window that never calls; walk, with no
// denied entry, still passes.
TEST(AclCheck, DeniedNameBeatsItsGrants) {
    PermissionTable table;
    table.allowed_commands["plugin:x|run"] = {grant({"main"})};
    table.allowed_commands["plugin:x|walk"] = {grant({"main"})};
    table.denied_commands["plugin:x|run"] = {grant({"nobody"})};
    EXPECT_EQ(refusal(check_command(table, "plugin:x|run", "main", "main", true)),
              "Command plugin:x|run not allowed by ACL");
    EXPECT_TRUE(check_command(table, "plugin:x|walk", "main", "main", true));
}

// A fresh table leaves own commands unchecked, so set_log_level passes with no entry; once the
// flag is on, such a command needs an allowed entry.
TEST(AclCheck, ChecksOwnCommandsOnlyWhenTheTableSaysSo) {
    PermissionTable table;
    table.allowed_commands["get_wifi_status"] = {grant({"main"})};
    EXPECT_TRUE(check_command(table, "set_log_level", "main", "main", true));
    table.app_commands_checked = true;
    EXPECT_TRUE(check_command(table, "get_wifi_status", "main", "main", true));
    EXPECT_EQ(refusal(check_command(table, "set_log_level", "main", "main", true)),
              "Command set_log_level not allowed by ACL");
}

// The service runs from after "plugin:" to the first '|', and all after it, further bars included,
// is the command; an empty command is kept, but an empty service or no bar gives nothing.
TEST(AclCommandName, SplitsServiceAndCommand) {
    struct Case {
        std::string name;
        std::optional<std::pair<std::string, std::string>> parts;
    };
    const std::vector<Case> cases = {
        {"plugin:fs|mkdir", {{"fs", "mkdir"}}},
        {"plugin:deep-link|get_current", {{"deep-link", "get_current"}}},
        {"plugin:fs|mkdir|x", {{"fs", "mkdir|x"}}},
        {"plugin:fs|", {{"fs", ""}}},
        {"plugin:fs", std::nullopt},
        {"plugin:|mkdir", std::nullopt},
        {"PLUGIN:fs|mkdir", std::nullopt},
        {"get_wifi_status", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parts = split_command(c.name);
        ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.name;
        if (parts) {
            EXPECT_EQ(parts->service, c.parts->first) << c.name;
            EXPECT_EQ(parts->command, c.parts->second) << c.name;
        }
    }
    // is_plugin_command looks only at the case-sensitive prefix, so "plugin:x" counts though it
    // cannot be split.
    EXPECT_TRUE(is_plugin_command("plugin:x"));
    EXPECT_FALSE(is_plugin_command("plugin"));
    EXPECT_FALSE(is_plugin_command("Plugin:x|y"));
}

}  // namespace
}  // namespace tessaly::permissions
