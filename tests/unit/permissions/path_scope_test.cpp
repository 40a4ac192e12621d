#include "permissions/path_scope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "permissions/check.h"
#include "permissions/refusal.h"

namespace tessaly::permissions {
namespace {

using nlohmann::json;
using testing::refusal;

// A home directory of the test's own, so nothing depends on the account running it; the
// configuration directory is the one the host takes when XDG_CONFIG_HOME is not set.
class FileSystemScope : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/tessaly-home-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        home_ = name;
        dirs_ = {home_, home_ + "/.local/share/com.quenby.tessalyclient", home_ + "/.config"};
        auto grants = check_command(table_, "plugin:fs|read_text_file", "main", "main", true);
        ASSERT_TRUE(grants);
        grants_ = *grants;
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    std::expected<std::string, std::string> check(const std::string& path) const {
        return check_fs_path(table_, grants_, dirs_, path);
    }

    PermissionTable table_ = make_permission_table();
    std::vector<CommandGrant> grants_;
    std::string home_;
    BaseDirectories dirs_;
};

TEST_F(FileSystemScope, AdmitsTheProgramDirectoryAndRefusesEverythingElse) {
    const std::string base = home_ + "/.config/tessalyclient";
    const std::string app = dirs_.app_data;
    struct Case {
        std::string path;
        std::optional<std::string> admitted_as;  // none: refused
    };
    const std::vector<Case> cases = {
        {base, base},
        {base + "/", base},
        {base + "/config.json", base + "/config.json"},
        {base + "/certs/private.key", base + "/certs/private.key"},
        {base + "/logs/2024-01-01.log", base + "/logs/2024-01-01.log"},
        {base + "/.hidden", base + "/.hidden"},
        {base + "/certs/../config.json", base + "/config.json"},
        {base + "/./config.json", base + "/config.json"},
        {home_ + "//.config//tessalyclient///config.json", base + "/config.json"},
        {"/../../.." + base + "/config.json", base + "/config.json"},
        {base + "/../../x", std::nullopt},
        {base + "/../../../../../../etc/passwd", std::nullopt},
        {base + "/..", std::nullopt},
        {base + "/../tessalyclientX/a", std::nullopt},
        {home_ + "/.config/tessalyclientX", std::nullopt},
        {home_ + "/.config/tessalyclientX/config.json", std::nullopt},
        {home_ + "/.config/tessalyclien", std::nullopt},
        {home_ + "/.config", std::nullopt},
        {home_, std::nullopt},
        {home_ + "/.ssh/id_rsa", std::nullopt},
        {"/", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"/.config/tessalyclient/config.json", std::nullopt},
        {".config/tessalyclient/config.json", std::nullopt},
        {"./config.json", std::nullopt},
        {"~/.config/tessalyclient/config.json", std::nullopt},
        {"", std::nullopt},
        {app + "/x", app + "/x"},
        {app + "/a/b/c.json", app + "/a/b/c.json"},
        {app, std::nullopt},  // "$APPDATA/**" is what lies beneath, not the directory itself
        {app + "/../x", std::nullopt},
        {app + "X/x", std::nullopt},
        // Lexically inside, but a C string of it names /etc/passwd.
        {"/etc/passwd" + std::string(1, '\0') + "/../.." + base + "/x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = check(c.path);
        if (c.admitted_as) {
            ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error();
            EXPECT_EQ(*answer, *c.admitted_as) << c.path;
        } else {
            ASSERT_FALSE(answer.has_value()) << c.path << " admitted as " << *answer;
            EXPECT_EQ(answer.error(), "forbidden path: " + c.path);
        }
    }
}

TEST_F(FileSystemScope, TheProgramDirectoryFollowsTheConfigurationDirectory) {
    // XDG_CONFIG_HOME elsewhere: the host keeps config.json and the logs there, and so may the page.
    dirs_.config = home_ + "/xdg/../elsewhere";
    const std::string base = home_ + "/elsewhere/tessalyclient";
    EXPECT_EQ(check(base), base);
    EXPECT_EQ(check(home_ + "/xdg/../elsewhere/tessalyclient/config.json"), base + "/config.json");
    EXPECT_EQ(check(base + "/logs/logs_20260101.txt"), base + "/logs/logs_20260101.txt");
    EXPECT_FALSE(check(home_ + "/elsewhere"));
    EXPECT_FALSE(check(home_ + "/elsewhere/other"));
    EXPECT_FALSE(check(home_ + "/.config/tessalyclient/config.json"));
}

TEST_F(FileSystemScope, ConfigurationDirectoryGivenWithATrailingSlashMeansTheSameDirectory) {
    dirs_.config = home_ + "/.config/";
    EXPECT_TRUE(check(home_ + "/.config/tessalyclient/config.json"));
    EXPECT_FALSE(check(home_ + "/.config/other"));
}

TEST_F(FileSystemScope, UnknownConfigurationDirectoryAdmitsNothingBeneathIt) {
    for (const char* config : {"", "relative/config"}) {
        dirs_.config = config;
        EXPECT_FALSE(check("/tessalyclient/config.json")) << "config \"" << config << "\"";
        EXPECT_FALSE(check("/tessalyclient")) << "config \"" << config << "\"";
        EXPECT_FALSE(check(home_ + "/.config/tessalyclient")) << "config \"" << config << "\"";
    }
}

TEST_F(FileSystemScope, TheConfigurationDirectoryIsMatchedLiterallyNotAsAGlob) {
    dirs_.config = "/tmp/a*b";
    EXPECT_TRUE(check("/tmp/a*b/tessalyclient/config.json"));
    EXPECT_FALSE(check("/tmp/aXb/tessalyclient/config.json"));
}

TEST(PathScope, HomeIsMatchedLiterallyAndAnUnknownHomeAdmitsNothing) {
    auto scope = PathScope::from_lists(ScopeLists{{nlohmann::json{{"path", "$HOME/.config/x/**"}}}, {}});
    EXPECT_TRUE(scope.check("/tmp/a*b/.config/x/y", BaseDirectories{"/tmp/a*b", "", ""}));
    EXPECT_FALSE(scope.check("/tmp/aXb/.config/x/y", BaseDirectories{"/tmp/a*b", "", ""}));
    EXPECT_TRUE(scope.check("/home/u/.config/x/y", BaseDirectories{"/home/u/", "", ""}));
    for (const char* home : {"", "relative/home"}) {
        EXPECT_FALSE(scope.check("/.config/x/y", BaseDirectories{home, "", ""})) << home;
        EXPECT_FALSE(scope.check("relative/home/.config/x/y", BaseDirectories{home, "", ""})) << home;
    }
}

PathScope scope_of(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
    ScopeLists lists;
    for (auto& p : allow) lists.allow.push_back(json{{"path", p}});
    for (auto& p : deny) lists.deny.push_back(json{{"path", p}});
    return PathScope::from_lists(lists);
}

TEST(PathScope, DenyBeatsAllow) {
    BaseDirectories dirs{"/home/u", "/home/u/.local/share/app"};
    auto scope = scope_of({"$HOME/**"}, {"$HOME/.ssh", "$HOME/.ssh/**"});
    EXPECT_TRUE(scope.check("/home/u/notes.txt", dirs));
    EXPECT_FALSE(scope.check("/home/u/.ssh", dirs));
    EXPECT_FALSE(scope.check("/home/u/.ssh/id_rsa", dirs));
    EXPECT_FALSE(scope.check("/home/u/docs/../.ssh/id_rsa", dirs));
}

TEST(PathScope, StarStaysWithinOneComponentAndInnerDoubleStarMayMatchNone) {
    BaseDirectories dirs{"/home/u", ""};
    auto scope = scope_of({"$HOME/docs/*.txt", "$HOME/**/logs", "/srv/data-?"});
    EXPECT_TRUE(scope.check("/home/u/docs/a.txt", dirs));
    EXPECT_TRUE(scope.check("/home/u/docs/.txt", dirs));
    EXPECT_FALSE(scope.check("/home/u/docs/sub/a.txt", dirs));
    EXPECT_FALSE(scope.check("/home/u/docs/a.txt.bak", dirs));
    EXPECT_TRUE(scope.check("/home/u/logs", dirs));
    EXPECT_TRUE(scope.check("/home/u/a/b/logs", dirs));
    EXPECT_FALSE(scope.check("/home/u/a/b/logs/x", dirs));
    EXPECT_TRUE(scope.check("/srv/data-1", dirs));
    EXPECT_FALSE(scope.check("/srv/data-10", dirs));
}

TEST(PathScope, EmptyAllowListAdmitsNothing) {
    EXPECT_FALSE(PathScope{}.check("/home/u/x", BaseDirectories{"/home/u", ""}));
}

TEST(PathScope, UnreadableEntryMakesTheWholeScopeRefuse) {
    BaseDirectories dirs{"/home/u", ""};
    for (const json& bad :
         {json{{"path", "$FOO/x"}}, json{{"path", "relative/**"}}, json{{"path", "$HOME/../x"}},
          json{{"url", "$HOME/**"}}, json{{"path", 5}}, json("$HOME/**")}) {
        ScopeLists lists{{json{{"path", "$HOME/**"}}}, {bad}};
        auto scope = PathScope::from_lists(lists);
        EXPECT_TRUE(scope.malformed) << bad.dump();
        EXPECT_FALSE(scope.check("/home/u/x", dirs)) << bad.dump();
    }
}

TEST(PathPatterns, ParseVariablesAndComponents) {
    auto home = parse_path_pattern("$HOME/.config/./tessalyclient/**");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->base, PathPattern::Base::home);
    EXPECT_EQ(home->components, (std::vector<std::string>{".config", "tessalyclient", "**"}));
    auto app = parse_path_pattern("$APPDATA");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->base, PathPattern::Base::app_data);
    EXPECT_TRUE(app->components.empty());
    auto config = parse_path_pattern("$CONFIG/tessalyclient");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->base, PathPattern::Base::config);
    EXPECT_EQ(config->components, (std::vector<std::string>{"tessalyclient"}));
    EXPECT_FALSE(parse_path_pattern("$CONFIGX/a"));
    EXPECT_FALSE(parse_path_pattern("$HOMEX/a"));
    EXPECT_FALSE(parse_path_pattern("$HOME/a/../b"));
    EXPECT_FALSE(parse_path_pattern("a/b"));
}

TEST(PathNormalisation, MakesAbsolutePathsLexicallyClean) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/", "/"},
        {"//", "/"},
        {"/a/b/", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/a//b", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/..", "/"},
        {"/../..", "/"},
        {"/../a", "/a"},
        {"/a/.../b", "/a/.../b"},
        {"/a/..b", "/a/..b"},
        {"", std::nullopt},
        {"a/b", std::nullopt},
        {".", std::nullopt},
        {"../a", std::nullopt},
        {std::string("/a\0b", 4), std::nullopt},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_path(path), normal) << path;
}

TEST_F(FileSystemScope, APathIsResolvedAsTheKernelWouldWalkIt) {
    namespace stdfs = std::filesystem;
    const std::string& h = home_;
    stdfs::create_directories(h + "/d/sub");
    std::ofstream(h + "/d/f") << "f";
    stdfs::create_symlink("d/f", h + "/l-rel");
    stdfs::create_directory_symlink(h + "/d", h + "/l-abs");
    stdfs::create_symlink("d/sub/..", h + "/l-dotdot");
    stdfs::create_directory_symlink(h + "/d/sub", h + "/l-deep");
    // ".." of a link's target climbs from where the link leads, not from where it lies.
    stdfs::create_symlink("l-deep/..", h + "/l-climb");
    stdfs::create_symlink("loop-b", h + "/loop-a");
    stdfs::create_symlink("loop-a", h + "/loop-b");
    struct Case {
        std::string path;
        bool follow_last;
        std::string real;
        std::vector<std::string> rest;
        int error = 0;
    };
    const std::vector<Case> cases = {
        {h + "/d/f", true, h + "/d/f", {"f"}},
        {h + "/l-rel", true, h + "/d/f", {"f"}},
        {h + "/l-rel", false, h + "/l-rel", {"l-rel"}},
        {h + "/l-abs/f", false, h + "/d/f", {"f"}},
        {h + "/l-abs", true, h + "/d", {"d"}},
        {h + "/l-abs/missing/x", true, h + "/d/missing/x", {"missing", "x"}},
        {h + "/l-dotdot/f", true, h + "/d/f", {"f"}},
        {h + "/l-climb", true, h + "/d", {"d"}},
        {h + "/l-climb/f", true, h + "/d/f", {"f"}},
        {h + "/d/sub/..", true, h + "/d", {"d"}},
        {"/", true, "/", {"."}},
        {h + "/d/f/x", true, h + "/d/f/x", {}, ENOTDIR},
        {h + "/missing/../x", true, h + "/x", {}, ENOENT},
        {h + "/loop-a", true, h + "/loop-a", {}, ELOOP},
        {h + "/loop-a", false, h + "/loop-a", {"loop-a"}},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_path(c.path, c.follow_last);
        EXPECT_EQ(resolved.real, c.real) << c.path;
        EXPECT_EQ(resolved.error, c.error) << c.path;
        if (c.error) continue;
        EXPECT_EQ(resolved.rest, c.rest) << c.path;
        ASSERT_TRUE(resolved.dir) << c.path;
        // The descriptor is the directory that `real` names, less `rest`.
        auto parent = stdfs::path(c.real);
        for (std::size_t i = 0; i < c.rest.size() && c.real != "/"; ++i) parent = parent.parent_path();
        struct stat by_fd, by_name;
        ASSERT_EQ(fstat(resolved.dir.get(), &by_fd), 0);
        ASSERT_EQ(stat(parent.c_str(), &by_name), 0) << c.path;
        EXPECT_EQ(by_fd.st_ino, by_name.st_ino) << c.path;
    }
}

TEST_F(FileSystemScope, WhereALinkLeadsIsCheckedAgainstTheScopeAsWell) {
    namespace stdfs = std::filesystem;
    const std::string base = home_ + "/.config/tessalyclient";
    stdfs::create_directories(base);
    stdfs::create_directories(home_ + "/outside");
    stdfs::create_directory_symlink(home_ + "/outside", base + "/out");
    stdfs::create_symlink(dirs_.app_data + "/x", base + "/to-app-data");
    auto scope = path_scope_of_call(table_, grants_);
    EXPECT_EQ(refusal(scope.resolve(base + "/out/x", dirs_, true)), "forbidden path: " + base + "/out/x");
    EXPECT_EQ(refusal(scope.resolve(base + "/out", dirs_, true)), "forbidden path: " + base + "/out");
    // Not followed, the link itself is the program's own entry.
    auto link = scope.resolve(base + "/out", dirs_, false);
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->real, base + "/out");
    // From one part of the scope into another is still within it.
    auto across = scope.resolve(base + "/to-app-data", dirs_, true);
    ASSERT_TRUE(across) << across.error();
    EXPECT_EQ(across->real, dirs_.app_data + "/x");
    // The text is checked first: a path outside is refused even where it leads inside.
    stdfs::create_directory_symlink(base, home_ + "/in");
    EXPECT_EQ(refusal(scope.resolve(home_ + "/in/config.json", dirs_, true)),
              "forbidden path: " + home_ + "/in/config.json");
}

TEST_F(FileSystemScope, AHomeThatIsALinkStillHoldsItsScopeAndItsDenials) {
    namespace stdfs = std::filesystem;
    stdfs::create_directories(home_ + "/real-home/.ssh");
    stdfs::create_directory_symlink(home_ + "/real-home", home_ + "/home-link");
    stdfs::create_symlink(".ssh/id", home_ + "/real-home/notes");
    const BaseDirectories dirs{home_ + "/home-link", "", ""};
    auto scope = scope_of({"$HOME/**"}, {"$HOME/.ssh", "$HOME/.ssh/**"});
    auto admitted = scope.resolve(home_ + "/home-link/x", dirs, true);
    ASSERT_TRUE(admitted) << admitted.error();
    EXPECT_EQ(admitted->real, home_ + "/real-home/x");
    EXPECT_FALSE(scope.resolve(home_ + "/home-link/notes", dirs, true));
    EXPECT_TRUE(scope.resolve(home_ + "/home-link/notes", dirs, false));
}

TEST(PathScopeOfCall, JoinsCommandScopesInGrantOrderWithTheGlobalScope) {
    PermissionTable table;
    table.command_scopes[1].allow = {json{{"path", "/one/**"}}};
    table.command_scopes[2].deny = {json{{"path", "/one/secret/**"}}};
    table.global_scopes["fs"].allow = {json{{"path", "/global/**"}}};
    std::vector<CommandGrant> grants(3);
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

}  // namespace
}  // namespace tessaly::permissions
