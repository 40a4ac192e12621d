/*
 * Tests config_directory, which picks the base configuration directory: an absolute
 * XDG_CONFIG_HOME as it stands, else HOME with .config appended, else the password database home
 * with .config appended, else none. The table test injects the environment and the password lookup
 * through ConfigDirSources and checks that the password database is consulted only when nothing
 * earlier answers. The second test uses the real environment and password entry, saving and
 * restoring both variables around its calls. The last checks the config file and log directory
 * paths built below a base.
 */
#include "logger/config_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logger/test_util.h"

namespace tessaly::logger {
namespace {

namespace fs = std::filesystem;

struct EnvCase {
    const char* name;
    std::map<std::string, std::string> env;  // a variable absent here is unset
    // nullopt means no password entry at all; an empty string means an entry whose home is empty,
    // which also yields none.
    std::optional<std::string> passwd_home;
    std::optional<fs::path> expected;
};

TEST(ConfigDirectory, FollowsXdgThenHomeThenThePasswordDatabase) {
    const std::vector<EnvCase> cases = {
        {"absolute XDG wins",
         {{"XDG_CONFIG_HOME", "/srv/cfg"}, {"HOME", "/home/ann"}},
         "/home/pw",
         "/srv/cfg"},
        {"XDG root", {{"XDG_CONFIG_HOME", "/"}, {"HOME", "/home/ann"}}, std::nullopt, "/"},
        {"relative XDG ignored",
         {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/ann"}},
         "/home/pw",
         "/home/ann/.config"},
        {"dot-relative XDG ignored",
         {{"XDG_CONFIG_HOME", "./cfg"}, {"HOME", "/home/ann"}},
         std::nullopt,
         "/home/ann/.config"},
        {"empty XDG ignored",
         {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ann"}},
         "/home/pw",
         "/home/ann/.config"},
        {"XDG with a leading blank ignored",
         {{"XDG_CONFIG_HOME", " /srv"}, {"HOME", "/home/ann"}},
         std::nullopt,
         "/home/ann/.config"},
        {"HOME need not be absolute", {{"HOME", "ann"}}, "/home/pw", "ann/.config"},
        {"HOME with a trailing slash", {{"HOME", "/home/ann/"}}, std::nullopt, "/home/ann/.config"},
        {"empty HOME falls to passwd", {{"HOME", ""}}, "/home/pw", "/home/pw/.config"},
        {"unset HOME falls to passwd", {}, "/home/pw", "/home/pw/.config"},
        {"relative XDG and no HOME fall to passwd",
         {{"XDG_CONFIG_HOME", "cfg"}},
         "/home/pw",
         "/home/pw/.config"},
        {"empty passwd home is none", {{"HOME", ""}}, "", std::nullopt},
        {"no passwd entry is none", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        bool passwd_asked = false;
        ConfigDirSources sources{
            testing::env_of(c.env),
            [&] {
                passwd_asked = true;
                return c.passwd_home;
            },
        };
        EXPECT_EQ(config_directory(sources), c.expected) << c.name;
        // The expected result is none or lies under the password home only when the callback had
        // to be used; for example, "relative XDG ignored" expects /home/ann/.config, so the
        // callback must not run even though it has an answer.
        bool needs_passwd = !c.expected || c.expected->string().starts_with("/home/pw");
        if (!needs_passwd) {
            EXPECT_FALSE(passwd_asked) << c.name << ": the password database is the last resort";
        }
    }
}

// The real environment and the real password database, with HOME taken away.
TEST(ConfigDirectory, UsesTheRealUsersPasswordEntryWithoutHome) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    // Saved so the real variables can be put back, with an unset variable unset again rather than
    // set empty.
    std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;

    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    // The password entry for the real user gives the home expected when neither variable is set.
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    std::optional<fs::path> got = config_directory();
    // Adding HOME and then XDG_CONFIG_HOME shows each higher source taking over from the one
    // below.
    setenv("HOME", "/somewhere/else", 1);
    std::optional<fs::path> with_home = config_directory();
    setenv("XDG_CONFIG_HOME", "/xdg/place", 1);
    std::optional<fs::path> with_xdg = config_directory();

    if (saved_xdg)
        setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (saved_home)
        setenv("HOME", saved_home->c_str(), 1);
    else
        unsetenv("HOME");

    // The checks come after the restore, so they compare the saved results while the real
    // environment is already back.
    EXPECT_EQ(got, fs::path(entry->pw_dir) / ".config");
    EXPECT_EQ(with_home, fs::path("/somewhere/else/.config"));
    EXPECT_EQ(with_xdg, fs::path("/xdg/place"));
}

TEST(ConfigDirectory, NamesTheConfigFileAndLogDirectoryBelowTessalyclient) {
    EXPECT_EQ(user_config_file("/home/ann/.config"), fs::path("/home/ann/.config/tessalyclient/config.json"));
    EXPECT_EQ(log_directory("/home/ann/.config"), fs::path("/home/ann/.config/tessalyclient/logs"));
    EXPECT_STREQ(kFallbackLogDirectory, "/tmp/tessalyclient_logs");
}

}  // namespace
}  // namespace tessaly::logger
