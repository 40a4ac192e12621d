/*
 * Checks the shell's program and path scopes. check_command on the built-in permission table gives
 * the grants a command has, and resolve_shell_program uses them to admit a program by name.
 * ProgramScope reads allow and deny lists of JSON entries into name, path and argument rules.
 * path_scope_of_call joins the path scopes of a call's grants with the global one, and glob_match
 * matches star and question-mark patterns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/acl.h"
#include "shell/scope.h"

namespace tessaly::shell {
namespace {

using context::ScopeLists;
using nlohmann::json;

// The refusal text, or a marker that fails the comparison when the call was admitted.
template <typename T>
std::string refusal(const std::expected<T, std::string>& answer) {
    return answer ? "<admitted>" : answer.error();
}

TEST(ProgramScope, RunsTheFiveProgramsWithAnyArgumentsAndNothingElse) {
    auto table = context::make_permission_table();
    auto grants = check_command(table, "plugin:shell|execute", "main", "main", true);
    ASSERT_TRUE(grants);
    // Arguments go unchecked for these five programs: shell text, empty strings and flags all
    // pass.
    const std::vector<std::string> any_args = {"-c", "echo $HOME; rm -rf /tmp/x", "", "--flag=1"};
    for (const char* name : {"nmcli", "bash", "openssl", "pkexec", "which"}) {
        EXPECT_EQ(resolve_shell_program(table, *grants, name, any_args), name);
        EXPECT_EQ(resolve_shell_program(table, *grants, name, {}), name);
    }
    // Names match exactly, so another case, surrounding space, a path, a newline or another
    // program is refused, and the error repeats the name as given.
    for (const std::string name : {"sh", "python3", "Bash", "bash ", " bash", "/bin/bash", "/usr/bin/openssl",
                                   "./which", "", "nmcli\n", "env"}) {
        auto answer = resolve_shell_program(table, *grants, name, any_args);
        ASSERT_FALSE(answer.has_value()) << "\"" << name << "\"";
        EXPECT_EQ(answer.error(), "program not allowed on the configured shell scope: " + name);
    }
}

TEST(ProgramScope, OtherShellCommandsHaveNoProgramScope) {
    auto table = context::make_permission_table();
    auto grants = check_command(table, "plugin:shell|spawn", "main", "main", true);
    ASSERT_TRUE(grants);
    // spawn's grants carry no program scope, so even an allowed name gets no answer.
    EXPECT_FALSE(resolve_shell_program(table, *grants, "bash", {}));
}

// An entry as the scope reads it: the name, the path it resolves to under /usr/bin, the argument
// rule and the sidecar flag.
json entry(std::string name, json args, bool sidecar = false) {
    return json{{"name", name}, {"cmd", "/usr/bin/" + name}, {"args", args}, {"sidecar", sidecar}};
}

TEST(ProgramScope, ArgumentRulesAreHonoured) {
    ScopeLists lists;
    // An args of false allows no arguments. A list fixes their number and each position, either as
    // literal text or as a validator pattern. An entry with no args allows none.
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
    // The validator must match the whole argument: "abc;rm" is refused though it starts with a
    // match.
    EXPECT_FALSE(scope.resolve("checked", Args{"-n", "abc;rm"}));
    EXPECT_FALSE(scope.resolve("checked", Args{"-x", "abc"}));
    EXPECT_EQ(scope.resolve("bare", Args{}), "/usr/bin/bare") << "args absent: none allowed";
    EXPECT_FALSE(scope.resolve("bare", Args{"x"}));
}

TEST(ProgramScope, DenyBeatsAllowAndSidecarsServeNothing) {
    ScopeLists lists;
    lists.allow = {entry("bash", true), entry("tool", true, true), entry("ls", true)};
    // A deny entry needs only the name.
    lists.deny = {json{{"name", "bash"}}};
    auto scope = ProgramScope::from_lists(lists);
    ASSERT_FALSE(scope.malformed);
    EXPECT_EQ(refusal(scope.resolve("bash", {})), "program not allowed on the configured shell scope: bash");
    // A sidecar entry is refused even though it is in the allow list.
    EXPECT_FALSE(scope.resolve("tool", {}));
    EXPECT_EQ(scope.resolve("ls", {}), "/usr/bin/ls");
}

TEST(ProgramScope, UnreadableEntryMakesTheWholeScopeRefuse) {
    // The bad entries are: no name, no cmd, args as text, a validator that is no valid pattern, a
    // sidecar flag as text, and a bare string.
    for (const json& bad :
         {json{{"cmd", "x"}}, json{{"name", "x"}}, json{{"name", "x"}, {"cmd", "x"}, {"args", "*"}},
          json{{"name", "x"}, {"cmd", "x"}, {"args", json::array({json{{"validator", "("}}})}},
          json{{"name", "x"}, {"cmd", "x"}, {"sidecar", "no"}}, json("bash")}) {
        ScopeLists lists{{entry("bash", true), bad}, {}};
        auto scope = ProgramScope::from_lists(lists);
        EXPECT_TRUE(scope.malformed) << bad.dump();
        // One bad entry is enough for even the good bash entry to be refused.
        EXPECT_FALSE(scope.resolve("bash", {})) << bad.dump();
    }
}

TEST(ScopeOfCall, JoinsCommandScopesInGrantOrderWithTheGlobalScope) {
    context::PermissionTable table;
    table.command_scopes[1].allow = {json{{"path", "/one/**"}}};
    table.command_scopes[2].deny = {json{{"path", "/one/secret/**"}}};
    table.global_scopes["fs"].allow = {json{{"path", "/global/**"}}};
    std::vector<context::CommandGrant> grants(3);
    grants[0].scope_id = 1;
    grants[2].scope_id = 2;
    auto scope = path_scope_of_call(table, grants);
    ASSERT_EQ(scope.allow.size(), 2u);
    EXPECT_EQ(scope.allow[0].components.front(), "one");
    EXPECT_EQ(scope.allow[1].components.front(), "global");
    ASSERT_EQ(scope.deny.size(), 1u);
    BaseDirectories dirs;
    EXPECT_TRUE(scope.check("/one/a", dirs));
    EXPECT_TRUE(scope.check("/global/a", dirs));
    EXPECT_FALSE(scope.check("/one/secret/a", dirs));
    EXPECT_FALSE(scope.check("/other", dirs));
}

TEST(GlobMatch, MatchesStarsAndQuestionMarks) {
    // A star matches any run, empty and slashes included; a question mark matches exactly one
    // character. Matching is case-sensitive and covers the whole text, so "*.txt" fails on
    // "a.txt.bak".
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"main", "main", true},   {"main", "mains", false},
        {"main", "Main", false},  {"*", "", true},
        {"*", "anything", true},  {"ma*", "main", true},
        {"*in", "main", true},    {"m*n", "mn", true},
        {"m?in", "main", true},   {"m?in", "min", false},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
        {"", "", true},           {"", "x", false},
        {"**", "a/b", true},      {"*.txt", "a.txt.bak", false},
    };
    for (const auto& [pattern, text, expected] : cases) {
        EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " vs " << text;
    }
}

}  // namespace
}  // namespace tessaly::shell
