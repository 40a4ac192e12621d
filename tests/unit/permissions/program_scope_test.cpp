#include "permissions/program_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "permissions/check.h"

namespace tessaly::permissions {
namespace {

using nlohmann::json;

// The refusal text, or a marker that fails the comparison when the call was admitted.
template <typename T>
std::string refusal(const std::expected<T, std::string>& answer) {
    return answer ? "<admitted>" : answer.error();
}

TEST(ProgramScope, RunsTheFiveProgramsWithAnyArgumentsAndNothingElse) {
    auto table = make_permission_table();
    auto grants = check_command(table, "plugin:shell|execute", "main", "main", true);
    ASSERT_TRUE(grants);
    const std::vector<std::string> any_args = {"-c", "echo $HOME; rm -rf /tmp/x", "", "--flag=1"};
    for (const char* name : {"nmcli", "bash", "openssl", "pkexec", "which"}) {
        EXPECT_EQ(resolve_shell_program(table, *grants, name, any_args), name);
        EXPECT_EQ(resolve_shell_program(table, *grants, name, {}), name);
    }
    for (const std::string name : {"sh", "python3", "Bash", "bash ", " bash", "/bin/bash", "/usr/bin/openssl",
                                   "./which", "", "nmcli\n", "env"}) {
        auto answer = resolve_shell_program(table, *grants, name, any_args);
        ASSERT_FALSE(answer.has_value()) << "\"" << name << "\"";
        EXPECT_EQ(answer.error(), "program not allowed on the configured shell scope: " + name);
    }
}

TEST(ProgramScope, OtherShellCommandsHaveNoProgramScope) {
    auto table = make_permission_table();
    auto grants = check_command(table, "plugin:shell|spawn", "main", "main", true);
    ASSERT_TRUE(grants);
    EXPECT_FALSE(resolve_shell_program(table, *grants, "bash", {}));
}

json entry(std::string name, json args, bool sidecar = false) {
    return json{{"name", name}, {"cmd", "/usr/bin/" + name}, {"args", args}, {"sidecar", sidecar}};
}

TEST(ProgramScope, ArgumentRulesAreHonoured) {
    ScopeLists lists;
    lists.allow = {entry("none", false), entry("fixed", json::array({"--version"})),
                   entry("checked", json::array({"-n", json{{"validator", "[a-z]+"}}})),
                   json{{"name", "bare"}, {"cmd", "/usr/bin/bare"}}};
    auto scope = ProgramScope::from_lists(lists);
    ASSERT_FALSE(scope.malformed);
    using Args = std::vector<std::string>;
    EXPECT_EQ(scope.resolve("none", Args{}), "/usr/bin/none");
    EXPECT_FALSE(scope.resolve("none", Args{"x"}));
    EXPECT_EQ(scope.resolve("fixed", Args{"--version"}), "/usr/bin/fixed");
    EXPECT_FALSE(scope.resolve("fixed", Args{}));
    EXPECT_FALSE(scope.resolve("fixed", Args{"--version", "x"}));
    EXPECT_EQ(scope.resolve("checked", Args{"-n", "abc"}), "/usr/bin/checked");
    EXPECT_FALSE(scope.resolve("checked", Args{"-n", "abc;rm"}));
    EXPECT_FALSE(scope.resolve("checked", Args{"-x", "abc"}));
    EXPECT_EQ(scope.resolve("bare", Args{}), "/usr/bin/bare") << "args absent: none allowed";
    EXPECT_FALSE(scope.resolve("bare", Args{"x"}));
}

TEST(ProgramScope, DenyBeatsAllowAndSidecarsServeNothing) {
    ScopeLists lists;
    lists.allow = {entry("bash", true), entry("tool", true, true), entry("ls", true)};
    lists.deny = {json{{"name", "bash"}}};
    auto scope = ProgramScope::from_lists(lists);
    ASSERT_FALSE(scope.malformed);
    EXPECT_EQ(refusal(scope.resolve("bash", {})), "program not allowed on the configured shell scope: bash");
    EXPECT_FALSE(scope.resolve("tool", {}));
    EXPECT_EQ(scope.resolve("ls", {}), "/usr/bin/ls");
}

TEST(ProgramScope, UnreadableEntryMakesTheWholeScopeRefuse) {
    for (const json& bad :
         {json{{"cmd", "x"}}, json{{"name", "x"}}, json{{"name", "x"}, {"cmd", "x"}, {"args", "*"}},
          json{{"name", "x"}, {"cmd", "x"}, {"args", json::array({json{{"validator", "("}}})}},
          json{{"name", "x"}, {"cmd", "x"}, {"sidecar", "no"}}, json("bash")}) {
        ScopeLists lists{{entry("bash", true), bad}, {}};
        auto scope = ProgramScope::from_lists(lists);
        EXPECT_TRUE(scope.malformed) << bad.dump();
        EXPECT_FALSE(scope.resolve("bash", {})) << bad.dump();
    }
}

}  // namespace
}  // namespace tessaly::permissions
