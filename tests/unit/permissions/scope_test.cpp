#include "permissions/scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "permissions/check.h"
#include "permissions/path_scope.h"
#include "permissions/url_scope.h"

namespace tessaly::permissions {
namespace {

using nlohmann::json;

CommandGrant grant(std::optional<std::uint64_t> scope = std::nullopt) {
    return CommandGrant{LocalContext{}, {"main"}, {}, scope};
}

// A scope that keeps its entries as they are, to see what a call's scope is made of.
struct Recorded : TypedScope<json> {
    static Recorded from_lists(const ScopeLists& lists) {
        Recorded scope;
        scope.allow = lists.allow;
        scope.deny = lists.deny;
        return scope;
    }
};

TEST(ScopeOfCall, JoinsTheGrantsScopesInGrantOrderThenTheGlobalScope) {
    PermissionTable table;
    table.command_scopes[1] = ScopeLists{{json{{"a", 1}}, json{{"a", 2}}}, {json{{"d", 1}}}};
    table.command_scopes[2] = ScopeLists{{json{{"a", 3}}}, {json{{"d", 2}}}};
    table.global_scopes["x"] = ScopeLists{{json{{"g", 1}}}, {}};
    std::vector<CommandGrant> grants = {grant(2), grant(), grant(1), grant(77)};
    auto scope = scope_of_call<Recorded>(table, grants, "x");
    EXPECT_EQ(scope.allow,
              (std::vector<json>{json{{"a", 3}}, json{{"a", 1}}, json{{"a", 2}}, json{{"g", 1}}}));
    EXPECT_EQ(scope.deny, (std::vector<json>{json{{"d", 2}}, json{{"d", 1}}}));
    EXPECT_TRUE(scope_of_call<Recorded>(table, {}, "y").allow.empty()) << "no global scope for that key";
}

TEST(ScopeOfCall, ScopesOfTheBuiltSet) {
    const auto table = make_permission_table();
    auto granted = [&](const char* command) {
        auto grants = check_command(table, command, "main", "main", true);
        EXPECT_TRUE(grants) << command;
        return grants.value_or(std::vector<CommandGrant>{});
    };
    // The file-system commands carry no scope of their own: the global one is all.
    EXPECT_EQ(path_scope_of_call(table, granted("plugin:fs|mkdir")).allow.size(), 3u);
    EXPECT_TRUE(path_scope_of_call(table, granted("plugin:fs|mkdir"), "FS").allow.empty());
    // The HTTP commands' scope comes from their scoped grant; there is no global one.
    EXPECT_EQ(url_scope_of_call(table, granted("plugin:http|fetch_send")).allow.size(), 2u);
    EXPECT_TRUE(url_scope_of_call(table, {}, "http").allow.empty());
    EXPECT_EQ(url_scope_of_call(table, {}, "opener").allow.size(), 4u);
}

}  // namespace
}  // namespace tessaly::permissions
