#include "services/builtin.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "call_harness.h"

namespace tessaly::services {
namespace {

using testing::CallHarness;
using testing::json;

// An environment and a password database of the test's own.
logger::ConfigDirSources sources(std::map<std::string, std::string> env,
                                 std::optional<std::string> passwd_home = std::nullopt) {
    return {[env](const char* name) -> std::optional<std::string> {
                auto it = env.find(name);
                return it == env.end() ? std::nullopt : std::optional(it->second);
            },
            [passwd_home] { return passwd_home; }};
}

TEST(ThePathService, AnswersTheHostsConfigurationDirectoryAsBaseDirectory3) {
    struct Case {
        std::string name;
        logger::ConfigDirSources sources;
        std::optional<std::string> answer;  // none: refused
    } cases[] = {
        {"XDG_CONFIG_HOME absolute", sources({{"XDG_CONFIG_HOME", "/srv/cfg"}, {"HOME", "/home/u"}}),
         "/srv/cfg"},
        {"XDG_CONFIG_HOME unset", sources({{"HOME", "/home/u"}}), "/home/u/.config"},
        {"XDG_CONFIG_HOME empty", sources({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}), "/home/u/.config"},
        {"XDG_CONFIG_HOME relative", sources({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}}),
         "/home/u/.config"},
        {"XDG_CONFIG_HOME equal to ~/.config",
         sources({{"XDG_CONFIG_HOME", "/home/u/.config"}, {"HOME", "/home/u"}}), "/home/u/.config"},
        {"no HOME: the password database", sources({}, "/home/pw"), "/home/pw/.config"},
        {"no configuration directory at all", sources({{"HOME", ""}}, ""), std::nullopt},
    };
    for (auto& c : cases) {
        CallHarness harness;
        PathService path(c.sources);
        auto reply = harness.call(path, "resolve_directory", json{{"directory", 3}, {"path", nullptr}});
        if (c.answer) {
            ASSERT_TRUE(reply.ok) << c.name << ": " << reply.err.value_or("no answer");
            EXPECT_EQ(*reply.ok, *c.answer) << c.name;
            auto joined =
                harness.call(path, "resolve_directory", json{{"directory", 3}, {"path", "tessalyclient"}});
            ASSERT_TRUE(joined.ok) << c.name;
            EXPECT_EQ(*joined.ok, *c.answer + "/tessalyclient") << c.name;
        } else {
            ASSERT_TRUE(reply.err) << c.name;
            EXPECT_EQ(
                *reply.err,
                "no configuration directory: XDG_CONFIG_HOME is not an absolute path and no home directory "
                "is known");
        }
    }
}

TEST(ThePathService, AnswersHomeAndRefusesOtherNumbersAndArguments) {
    CallHarness harness;
    PathService path(sources({{"HOME", "/home/u"}}));
    auto home = harness.call(path, "resolve_directory", json{{"directory", 21}, {"path", nullptr}});
    ASSERT_TRUE(home.ok) << home.err.value_or("no answer");
    EXPECT_EQ(*home.ok, "/home/u");
    // The same home as the configuration directory's: an empty HOME gives way to the password
    // database, and with neither there is none.
    PathService empty_home(sources({{"HOME", ""}}, "/home/from-passwd"));
    auto fallback = harness.call(empty_home, "resolve_directory", json{{"directory", 21}, {"path", nullptr}});
    ASSERT_TRUE(fallback.ok) << fallback.err.value_or("no answer");
    EXPECT_EQ(*fallback.ok, "/home/from-passwd");
    PathService homeless(sources({{"HOME", ""}}, std::nullopt));
    auto none = harness.call(homeless, "resolve_directory", json{{"directory", 21}, {"path", nullptr}});
    EXPECT_EQ(none.err, "no home directory is known");

    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {json{{"directory", 99}}, "unknown base directory: 99"},
        {json{{"directory", -1}}, "unknown base directory: -1"},
        {json{{"directory", 4294967317u}}, "unknown base directory: 4294967317"},
        {json{{"directory", "21"}},
         "invalid args `directory` for command `resolve_directory`: expected a number"},
        {json{{"directory", 21.0}},
         "invalid args `directory` for command `resolve_directory`: expected a number"},
        {json::object(), "invalid args `directory` for command `resolve_directory`: expected a number"},
    };
    for (const auto& c : cases) {
        auto reply = harness.call(path, "resolve_directory", c.args);
        ASSERT_TRUE(reply.err) << c.args.dump();
        EXPECT_EQ(*reply.err, c.error);
    }
    auto other = harness.call(path, "join", json{{"paths", {"a", "b"}}});
    ASSERT_TRUE(other.err);
    EXPECT_EQ(*other.err, "plugin:path|join is not supported by this program");
}

}  // namespace
}  // namespace tessaly::services
