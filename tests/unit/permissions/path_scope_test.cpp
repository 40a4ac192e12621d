/*
 * Tests the file path scope: patterns based on $HOME, $APPDATA or $CONFIG are parsed, bound to
 * base directories and asked about a path, either lexically with check or by walking the file
 * system with resolve. check normalises the text and lets deny entries beat allow entries. resolve
 * also runs resolve_path, which walks the path as the kernel would and returns the real path, a
 * descriptor of the directory holding its last part and the remaining tail. Further tests cover
 * malformed entries, links, a directory swapped mid-walk, and a seccomp count of file calls.
 */
#include "permissions/path_scope.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
    // mkdtemp turns the Xs into a unique name in place and creates the directory, which TearDown
    // removes with all placed in it.
    void SetUp() override {
        char name[] = "/tmp/tessaly-home-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        home_ = name;
        // Home, application data and configuration directories, in the order BaseDirectories takes
        // them; the last two need not exist.
        dirs_ = {home_, home_ + "/.local/share/com.quenby.tessalyclient", home_ + "/.config"};
        // The grants of a local read from the main window select the command scopes every check
        // here is made against.
        auto grants = check_command(table_, "plugin:fs|read_text_file", "main", "main", true);
        ASSERT_TRUE(grants);
        grants_ = *grants;
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    // The scope is rebuilt on each call, so a test may change dirs_ before checking.
    std::expected<std::string, std::string> check(const std::string& path) const {
        return BoundPathScope(path_scope_of_call(table_, grants_), dirs_).check(path);
    }

    PermissionTable table_ = make_permission_table();
    std::vector<CommandGrant> grants_;
    std::string home_;
    BaseDirectories dirs_;
};

// The program's configuration directory is admitted itself and beneath, app data only beneath.
// Each path is normalised first, so dots and doubled slashes go and ".." above the root stays at
// the root; relative paths, "~" and the empty path are refused. An admitted path comes back
// normalised, a refused one is quoted as given.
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
            // The message reads *answer only when the assertion fails, that is when a value is
            // present.
            ASSERT_FALSE(answer.has_value()) << c.path << " admitted as " << *answer;
            EXPECT_EQ(answer.error(), "forbidden path: " + c.path);
        }
    }
}

// The configuration directory is normalised too, so "xdg/../elsewhere" means elsewhere, and the
// default location is then no longer admitted.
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

// The trailing slash is dropped before the program directory is joined to the configuration
// directory.
TEST_F(FileSystemScope, ConfigurationDirectoryGivenWithATrailingSlashMeansTheSameDirectory) {
    dirs_.config = home_ + "/.config/";
    EXPECT_TRUE(check(home_ + "/.config/tessalyclient/config.json"));
    EXPECT_FALSE(check(home_ + "/.config/other"));
}

// An empty or relative configuration directory is taken as neither the root nor the working
// directory; every $CONFIG entry then matches nothing.
TEST_F(FileSystemScope, UnknownConfigurationDirectoryAdmitsNothingBeneathIt) {
    for (const char* config : {"", "relative/config"}) {
        dirs_.config = config;
        EXPECT_FALSE(check("/tessalyclient/config.json")) << "config \"" << config << "\"";
        EXPECT_FALSE(check("/tessalyclient")) << "config \"" << config << "\"";
        EXPECT_FALSE(check(home_ + "/.config/tessalyclient")) << "config \"" << config << "\"";
    }
}

// A base directory is compared as text, so its '*' matches only a literal star.
TEST_F(FileSystemScope, TheConfigurationDirectoryIsMatchedLiterallyNotAsAGlob) {
    dirs_.config = "/tmp/a*b";
    EXPECT_TRUE(check("/tmp/a*b/tessalyclient/config.json"));
    EXPECT_FALSE(check("/tmp/aXb/tessalyclient/config.json"));
}

// $HOME follows the same rules: taken literally, a trailing slash ignored, and an empty or
// relative home admits nothing.
TEST(PathScope, HomeIsMatchedLiterallyAndAnUnknownHomeAdmitsNothing) {
    auto scope = PathScope::from_lists(ScopeLists{{nlohmann::json{{"path", "$HOME/.config/x/**"}}}, {}});
    auto at_home = [&](std::string home) { return BoundPathScope(scope, BaseDirectories{home, "", ""}); };
    EXPECT_TRUE(at_home("/tmp/a*b").check("/tmp/a*b/.config/x/y"));
    EXPECT_FALSE(at_home("/tmp/a*b").check("/tmp/aXb/.config/x/y"));
    EXPECT_TRUE(at_home("/home/u/").check("/home/u/.config/x/y"));
    for (const char* home : {"", "relative/home"}) {
        EXPECT_FALSE(at_home(home).check("/.config/x/y")) << home;
        EXPECT_FALSE(at_home(home).check("relative/home/.config/x/y")) << home;
    }
}

// Wraps each plain pattern string as a {"path": ...} entry and binds the scope to dirs.
BoundPathScope scope_of(const BaseDirectories& dirs, std::vector<std::string> allow,
                        std::vector<std::string> deny = {}) {
    ScopeLists lists;
    for (auto& p : allow) lists.allow.push_back(json{{"path", p}});
    for (auto& p : deny) lists.deny.push_back(json{{"path", p}});
    return BoundPathScope(PathScope::from_lists(lists), dirs);
}

// A deny match refuses whatever allows it; the path is normalised first, so the ".." detour
// through docs is denied too.
TEST(PathScope, DenyBeatsAllow) {
    BaseDirectories dirs{"/home/u", "/home/u/.local/share/app"};
    auto scope = scope_of(dirs, {"$HOME/**"}, {"$HOME/.ssh", "$HOME/.ssh/**"});
    EXPECT_TRUE(scope.check("/home/u/notes.txt"));
    EXPECT_FALSE(scope.check("/home/u/.ssh"));
    EXPECT_FALSE(scope.check("/home/u/.ssh/id_rsa"));
    EXPECT_FALSE(scope.check("/home/u/docs/../.ssh/id_rsa"));
}

// '*' stays inside one component and may match none of it, as ".txt" shows; an inner "**" may
// match no components, yet the pattern still ends at logs; '?' is exactly one character.
TEST(PathScope, StarStaysWithinOneComponentAndInnerDoubleStarMayMatchNone) {
    BaseDirectories dirs{"/home/u", ""};
    auto scope = scope_of(dirs, {"$HOME/docs/*.txt", "$HOME/**/logs", "/srv/data-?"});
    EXPECT_TRUE(scope.check("/home/u/docs/a.txt"));
    EXPECT_TRUE(scope.check("/home/u/docs/.txt"));
    EXPECT_FALSE(scope.check("/home/u/docs/sub/a.txt"));
    EXPECT_FALSE(scope.check("/home/u/docs/a.txt.bak"));
    EXPECT_TRUE(scope.check("/home/u/logs"));
    EXPECT_TRUE(scope.check("/home/u/a/b/logs"));
    EXPECT_FALSE(scope.check("/home/u/a/b/logs/x"));
    EXPECT_TRUE(scope.check("/srv/data-1"));
    EXPECT_FALSE(scope.check("/srv/data-10"));
}

// A default scope has no allow entries, so every path is refused.
TEST(PathScope, EmptyAllowListAdmitsNothing) {
    EXPECT_FALSE(BoundPathScope(PathScope{}, BaseDirectories{"/home/u", ""}).check("/home/u/x"));
}

// Unknown variables, relative patterns, "..", a key other than path, a non-string path and a bare
// string all mark the scope malformed; one such entry, here in the deny list, makes it refuse even
// what its allow list admits.
TEST(PathScope, UnreadableEntryMakesTheWholeScopeRefuse) {
    BaseDirectories dirs{"/home/u", ""};
    for (const json& bad :
         {json{{"path", "$FOO/x"}}, json{{"path", "relative/**"}}, json{{"path", "$HOME/../x"}},
          json{{"url", "$HOME/**"}}, json{{"path", 5}}, json("$HOME/**")}) {
        ScopeLists lists{{json{{"path", "$HOME/**"}}}, {bad}};
        auto scope = PathScope::from_lists(lists);
        EXPECT_TRUE(scope.malformed) << bad.dump();
        EXPECT_FALSE(BoundPathScope(scope, dirs).check("/home/u/x")) << bad.dump();
    }
}

// A pattern splits into a base and components with "." dropped; the variable must end at a slash
// or the end of the text, and ".." or a relative start gives no pattern.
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

// Only absolute paths without NUL bytes get an answer; ".." at the root is dropped, a trailing
// slash removed, and "..." or "..b" kept as ordinary names.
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

// resolve_path reports where the path really leads, whether it exists, the errno that stopped the
// walk, the tail below a descriptor of the last directory reached, and as_written, which these
// cases show as the number of components from the root taken as written before the first link.
TEST_F(FileSystemScope, APathIsResolvedAsTheKernelWouldWalkIt) {
    namespace stdfs = std::filesystem;
    const std::string& h = home_;
    stdfs::create_directories(h + "/d/sub");
    std::ofstream(h + "/d/f") << "f";
    stdfs::create_symlink("d/f", h + "/l-rel");
    stdfs::create_directory_symlink(h + "/d", h + "/l-abs");
    stdfs::create_symlink("d/sub/..", h + "/l-dotdot");
    stdfs::create_symlink("f", h + "/d/l-up");
    stdfs::create_directory_symlink(h + "/d/sub", h + "/l-deep");
    // ".." of a link's target climbs from where the link leads, not from where it lies.
    stdfs::create_symlink("l-deep/..", h + "/l-climb");
    stdfs::create_symlink("loop-b", h + "/loop-a");
    stdfs::create_symlink("loop-a", h + "/loop-b");
    // The home's own components, which no case's count of components taken as written includes.
    const auto home = static_cast<std::size_t>(std::ranges::count(h, '/'));
    struct Case {
        std::string path;
        bool follow_last;
        std::string real;
        std::vector<std::string> rest;
        bool found;
        std::size_t as_written;  // beneath the home; ".." anywhere, or no component, makes it none
        int error = 0;
    };
    // Marks the cases expected to report 0, to which the home's count is not added.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // A missing name still resolves with found false, and rest holds every name from the last
    // existing directory down, as with missing/x; "/" has no last name, so its rest is ".". A
    // followed loop stops with ELOOP, while the unfollowed link is the answer itself.
    const std::vector<Case> cases = {
        {h + "/d/f", true, h + "/d/f", {"f"}, true, 2},
        {h + "/d/missing", true, h + "/d/missing", {"missing"}, false, 2},
        {h + "/missing/x", true, h + "/missing/x", {"missing", "x"}, false, 2},
        {h + "/l-rel", true, h + "/d/f", {"f"}, true, 0},
        {h + "/l-rel", false, h + "/l-rel", {"l-rel"}, true, 0},
        {h + "/l-abs/f", false, h + "/d/f", {"f"}, true, 0},
        {h + "/l-abs", true, h + "/d", {"d"}, true, 0},
        {h + "/l-abs/missing/x", true, h + "/d/missing/x", {"missing", "x"}, false, 0},
        {h + "/d/l-up", true, h + "/d/f", {"f"}, true, 1},
        {h + "/l-dotdot/f", true, h + "/d/f", {"f"}, true, 0},
        {h + "/l-climb", true, h + "/d", {"d"}, true, 0},
        {h + "/l-climb/f", true, h + "/d/f", {"f"}, true, 0},
        {h + "/d/sub/..", true, h + "/d", {"d"}, true, none},
        {"/", true, "/", {"."}, true, none},
        {h + "/d/f/x", true, h + "/d/f/x", {}, false, 3, ENOTDIR},
        {h + "/missing/../x", true, h + "/x", {}, false, none, ENOENT},
        {h + "/loop-a", true, h + "/loop-a", {}, false, 0, ELOOP},
        {h + "/loop-a", false, h + "/loop-a", {"loop-a"}, true, 0},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_path(c.path, c.follow_last);
        EXPECT_EQ(resolved.real, c.real) << c.path;
        EXPECT_EQ(resolved.error, c.error) << c.path;
        EXPECT_EQ(resolved.found, c.found) << c.path;
        EXPECT_EQ(resolved.as_written, c.as_written == none ? 0 : home + c.as_written) << c.path;
        // After an error real, found and as_written are still compared, but rest and the
        // descriptor are not.
        if (c.error) continue;
        EXPECT_EQ(resolved.rest, c.rest) << c.path;
        ASSERT_TRUE(resolved.dir) << c.path;
        // The descriptor is the directory that `real` names, less `rest`.
        auto parent = stdfs::path(c.real);
        // Climbing once per name in rest gives the directory the descriptor should name; "/" stays
        // itself, since its rest is ".".
        for (std::size_t i = 0; i < c.rest.size() && c.real != "/"; ++i) parent = parent.parent_path();
        struct stat by_fd, by_name;
        ASSERT_EQ(fstat(resolved.dir.get(), &by_fd), 0);
        ASSERT_EQ(stat(parent.c_str(), &by_name), 0) << c.path;
        // Matching inode numbers tie the descriptor to that very directory.
        EXPECT_EQ(by_fd.st_ino, by_name.st_ino) << c.path;
    }
}

TEST_F(FileSystemScope, WhereALinkLeadsIsCheckedAgainstTheScopeAsWell) {
    namespace stdfs = std::filesystem;
    const std::string base = home_ + "/.config/tessalyclient";
    stdfs::create_directories(base);
    stdfs::create_directories(home_ + "/outside");
    stdfs::create_directory_symlink(home_ + "/outside", base + "/out");
    // Neither app data nor x exists, so this link leads to a missing name inside the scope.
    stdfs::create_symlink(dirs_.app_data + "/x", base + "/to-app-data");
    BoundPathScope scope(path_scope_of_call(table_, grants_), dirs_);
    // The path through the link and the link followed as the last name are both refused, each
    // quoted as given.
    EXPECT_EQ(refusal(scope.resolve(base + "/out/x", true)), "forbidden path: " + base + "/out/x");
    EXPECT_EQ(refusal(scope.resolve(base + "/out", true)), "forbidden path: " + base + "/out");
    // Not followed, the link itself is the program's own entry.
    auto link = scope.resolve(base + "/out", false);
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->real, base + "/out");
    // From one part of the scope into another is still within it.
    auto across = scope.resolve(base + "/to-app-data", true);
    ASSERT_TRUE(across) << across.error();
    EXPECT_EQ(across->real, dirs_.app_data + "/x");
    // The text is checked first: a path outside is refused even where it leads inside.
    stdfs::create_directory_symlink(base, home_ + "/in");
    EXPECT_EQ(refusal(scope.resolve(home_ + "/in/config.json", true)),
              "forbidden path: " + home_ + "/in/config.json");
}

// Real paths lie under real-home, yet x is admitted and notes, leading into .ssh, is refused when
// followed, so the scope's directories are matched by where they lead as well as by their text.
TEST_F(FileSystemScope, AHomeThatIsALinkStillHoldsItsScopeAndItsDenials) {
    namespace stdfs = std::filesystem;
    stdfs::create_directories(home_ + "/real-home/.ssh");
    stdfs::create_directory_symlink(home_ + "/real-home", home_ + "/home-link");
    stdfs::create_symlink(".ssh/id", home_ + "/real-home/notes");
    const BaseDirectories dirs{home_ + "/home-link", "", ""};
    auto scope = scope_of(dirs, {"$HOME/**"}, {"$HOME/.ssh", "$HOME/.ssh/**"});
    auto admitted = scope.resolve(home_ + "/home-link/x", true);
    ASSERT_TRUE(admitted) << admitted.error();
    EXPECT_EQ(admitted->real, home_ + "/real-home/x");
    EXPECT_FALSE(scope.resolve(home_ + "/home-link/notes", true));
    EXPECT_TRUE(scope.resolve(home_ + "/home-link/notes", false));
}

// RENAME_EXCHANGE swaps the directory and the link in one step, so "swapped" is always either the
// inside directory or the link out. Each admitted walk must yield a descriptor whose file reads
// "inside", and walks meeting the link must be refused; 200 of each within 20 s are required.
TEST_F(FileSystemScope, ALinkSwappedInWhileTheWalksRunNeverLeadsOut) {
    namespace stdfs = std::filesystem;
    using namespace std::chrono_literals;
    const std::string base = home_ + "/.config/tessalyclient";
    stdfs::create_directories(base + "/swapped");
    stdfs::create_directories(home_ + "/outside");
    std::ofstream(base + "/swapped/f") << "inside";
    std::ofstream(home_ + "/outside/f") << "outside";
    stdfs::create_directory_symlink(home_ + "/outside", base + "/other");
    const BoundPathScope scope(path_scope_of_call(table_, grants_), dirs_);
    // The directory and the link trade places, each at once, as fast as the thread can.
    std::atomic<bool> done = false;
    std::thread swapper([&] {
        while (!done) {
            renameat2(AT_FDCWD, (base + "/swapped").c_str(), AT_FDCWD, (base + "/other").c_str(),
                      RENAME_EXCHANGE);
        }
    });
    int admitted = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((admitted < 200 || refused < 200) && std::chrono::steady_clock::now() < deadline) {
        const std::string path = base + "/swapped/f";
        auto resolved = scope.resolve(path, true);
        if (!resolved) {
            ++refused;
            continue;
        }
        if (resolved->error || !resolved->found) continue;  // caught between the two names
        ++admitted;
        tessaly::base::UniqueFd file(
            openat(resolved->dir.get(), resolved->rest.front().c_str(), O_RDONLY | O_NOFOLLOW));
        char text[16] = {};
        ASSERT_TRUE(file);
        ASSERT_GT(read(file.get(), text, sizeof text - 1), 0);
        ASSERT_STREQ(text, "inside") << "after " << admitted << " admitted walks";
    }
    done = true;
    swapper.join();
    // Both sides were met, or the test proved nothing.
    EXPECT_GE(admitted, 200);
    EXPECT_GE(refused, 200);
}

// How many calls of the system's file interface (open, stat, read a link, close) `run` makes,
// counted in a child process: a seccomp filter hands each such call to a thread of the child,
// which counts it and lets it go on. No value where the kernel will not.
std::optional<int> file_calls_of(const std::function<void()>& run) {
    int out[2];
    // The child reports its count through this pipe; if the pipe or the fork cannot be made, there
    // is no value.
    if (pipe(out) != 0) return std::nullopt;
    pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        close(out[0]);
        int count = -1;
        // The filter loads the call number, then for each listed call falls to the next statement,
        // a user notification, on a match and skips it otherwise; a call not listed reaches the
        // final allow.
        std::vector<sock_filter> program = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        };
        for (long call : {SYS_open, SYS_openat, SYS_openat2, SYS_stat, SYS_lstat, SYS_fstat, SYS_newfstatat,
                          SYS_statx, SYS_readlink, SYS_readlinkat, SYS_close}) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
        int listener = -1;
        // The kernel takes an unprivileged filter only with no_new_privs set; NEW_LISTENER returns
        // the notification descriptor, or -1 where unsupported, which leaves count at -1.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
            listener = static_cast<int>(
                syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
        if (listener >= 0) {
            std::atomic<int> seen = 0;
            // Each call waits for the answer, so all of run's are counted once it returns.
            std::thread([&] {
                for (;;) {
                    seccomp_notif request{};
                    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                        // EINTR and ENOENT, an interrupted wait or a caller gone, are retried; any
                        // other error ends the loop.
                        if (errno == EINTR || errno == ENOENT) continue;
                        return;
                    }
                    ++seen;
                    seccomp_notif_resp answer{};
                    answer.id = request.id;
                    // CONTINUE lets the kernel carry out the call as made, so run behaves as it
                    // would without the filter.
                    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
                }
            }).detach();
            run();
            // The detached thread is still waiting; _exit ends it with the process, skipping the
            // parent's exit handlers.
            count = seen;
        }
        (void)!write(out[1], &count, sizeof count);
        _exit(0);
    }
    close(out[1]);
    int count = -1;
    // A short read or a count of -1 from the child means nothing was counted.
    bool read_all = read(out[0], &count, sizeof count) == sizeof count;
    close(out[0]);
    waitpid(child, nullptr, 0);
    if (!read_all || count < 0) return std::nullopt;
    return count;
}

// Counts the file calls of resolve through the scope and of resolve_path alone: equal counts mean
// the scope's own checks touch no file. Paths without a link need at most the three calls the case
// comment names; the path through current has no bound.
TEST_F(FileSystemScope, TheScopeAddsNoWalkOfItsOwnForItsDirectoryOnTheWay) {
    namespace stdfs = std::filesystem;
    const std::string base = home_ + "/.config/tessalyclient";
    stdfs::create_directories(base + "/certs");
    std::ofstream(base + "/config.json") << "{}";
    std::ofstream(base + "/certs/key") << "key";
    stdfs::create_directory_symlink("certs", base + "/current");
    const BoundPathScope scope(path_scope_of_call(table_, grants_), dirs_);
    struct Case {
        std::string path;
        std::optional<int> at_most;  // none: walked by hand, a component at a time
    };
    const Case cases[] = {
        // The kernel's walk to the directory, a look at the name, the directory closed.
        {base + "/config.json", 3},
        {base + "/profile.json", 3},
        {base, 3},
        {base + "/current/key", std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(scope.resolve(c.path, true)) << c.path;
        auto through_scope = file_calls_of([&] { (void)scope.resolve(c.path, true); });
        // Skips the whole test where the counting filter cannot be installed.
        if (!through_scope) GTEST_SKIP() << "the kernel counts no calls for this test";
        auto walk_alone = file_calls_of([&] { resolve_path(c.path, true); });
        EXPECT_EQ(*through_scope, walk_alone) << c.path;
        if (c.at_most) {
            EXPECT_LE(*through_scope, *c.at_most) << c.path;
        }
    }
}

// Scopes are gathered from the grants in grant order, then the global scope kept under "fs" is
// added; a grant without a scope id adds nothing. The patterns are absolute, so empty base
// directories suffice.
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
    BoundPathScope bound(scope, BaseDirectories{});
    EXPECT_TRUE(bound.check("/one/a"));
    EXPECT_TRUE(bound.check("/global/a"));
    EXPECT_FALSE(bound.check("/one/secret/a"));
    EXPECT_FALSE(bound.check("/other"));
}

}  // namespace
}  // namespace tessaly::permissions
