/*
 * Tests how a shell program name is resolved against a program scope. The first two tests go
 * through the built table: check_command returns the grants for a shell command, and
 * resolve_shell_program uses them to accept or refuse a name. The remaining tests build ScopeLists
 * by hand, turn them into a ProgramScope with from_lists and call resolve directly, covering the
 * forms "args" may take and the entries that spoil the whole scope. Every refusal carries the
 * fixed message followed by the name asked for.
 */
#include "permissions/program_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "permissions/check.h"
#include "permissions/refusal.h"

namespace tessaly::permissions {
namespace {

using nlohmann::json;
using testing::refusal;

TEST(ProgramScope, RunsTheFiveProgramsWithAnyArgumentsAndNothingElse) {
    auto table = make_permission_table();
    // The execute grant is needed first, since resolve_shell_program decides from these grants
    // which program scope applies.
    auto grants = check_command(table, "plugin:shell|execute", "main", "main", true);
    ASSERT_TRUE(grants);
    // The arguments include shell syntax and an empty string to show that args true places no
    // limit on their content.
    const std::vector<std::string> any_args = {"-c", "echo $HOME; rm -rf /tmp/x", "", "--flag=1"};
    for (const char* name : {"nmcli", "bash", "openssl", "pkexec", "which"}) {
        EXPECT_EQ(resolve_shell_program(table, *grants, name, any_args), name);
        EXPECT_EQ(resolve_shell_program(table, *grants, name, {}), name);
    }
    // Names must match exactly, so different case, surrounding spaces, paths, a trailing newline,
    // an empty name and unlisted programs are all refused.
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
    // spawn is granted only the unscoped main grant, so no program scope applies and even bash is
    // refused.
    EXPECT_FALSE(resolve_shell_program(table, *grants, "bash", {}));
}

// Puts cmd under /usr/bin, so a successful resolve can be told apart from the bare name by the
// path it returns.
json entry(std::string name, json args) {
    return json{{"name", name}, {"cmd", "/usr/bin/" + name}, {"args", args}};
}

// args true admits any arguments or none, while args false or no args at all admits only an empty
// argument list; a match returns the entry's cmd.
TEST(ProgramScope, AdmitsAnyArgumentsOrNone) {
    ScopeLists lists;
    lists.allow = {entry("any", true), entry("none", false),
                   json{{"name", "bare"}, {"cmd", "/usr/bin/bare"}}};
    auto scope = ProgramScope::from_lists(lists);
    ASSERT_FALSE(scope.malformed);
    using Args = std::vector<std::string>;
    EXPECT_EQ(scope.resolve("any", Args{}), "/usr/bin/any");
    EXPECT_EQ(scope.resolve("any", Args{"-n", "x"}), "/usr/bin/any");
    EXPECT_EQ(scope.resolve("none", Args{}), "/usr/bin/none");
    EXPECT_EQ(refusal(scope.resolve("none", Args{"x"})),
              "program not allowed on the configured shell scope: none");
    EXPECT_EQ(scope.resolve("bare", Args{}), "/usr/bin/bare") << "args absent: none allowed";
    EXPECT_FALSE(scope.resolve("bare", Args{"x"}));
}

// Any entry from_lists cannot read, and any deny entry at all, marks the scope malformed, and
// after that even the valid bash entry is refused; args must be a boolean, so argument lists and
// validators count as unreadable.
TEST(ProgramScope, UnreadableEntryMakesTheWholeScopeRefuse) {
    struct Case {
        const char* what;
        ScopeLists lists;
    };
    const json bash = entry("bash", true);
    const Case cases[] = {
        {"no name", {{bash, json{{"cmd", "x"}}}, {}}},
        {"no cmd", {{bash, json{{"name", "x"}}}, {}}},
        {"args a text", {{bash, json{{"name", "x"}, {"cmd", "x"}, {"args", "*"}}}, {}}},
        {"args a list of rules", {{bash, entry("x", json::array({"--version"}))}, {}}},
        {"args a validator", {{bash, entry("x", json::array({json{{"validator", "[a-z]+"}}}))}, {}}},
        {"not an object", {{bash, json("bash")}, {}}},
        {"a deny entry", {{bash}, {json{{"name", "bash"}}}}},
        {"a deny entry of another program", {{bash}, {json{{"name", "sh"}}}}},
    };
    for (const auto& c : cases) {
        auto scope = ProgramScope::from_lists(c.lists);
        EXPECT_TRUE(scope.malformed) << c.what;
        EXPECT_EQ(refusal(scope.resolve("bash", {})),
                  "program not allowed on the configured shell scope: bash")
            << c.what;
    }
}

}  // namespace
}  // namespace tessaly::permissions
