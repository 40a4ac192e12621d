#include "services/deep_link.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "call_harness.h"
#include "logger/test_util.h"

namespace tessaly::services {
namespace {

TEST(TheLaunchLink, IsTheOnlyArgumentKeptInTheStandardsSerialisation) {
    const std::vector<std::string> schemes{"tessalyclient"};
    const std::string program = "/usr/bin/tessalyclient";
    const std::string link = "tessalyclient://enroll.tessaly.cloud/api/v1/mobile/enroll/abc.def.ghi";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> current;
    } cases[] = {
        {{program, link}, link},
        {{program, "TessalyClient://h/api/v1/mobile/enroll/T"}, "tessalyclient://h/api/v1/mobile/enroll/T"},
        {{program, link + "?q=1#f"}, link + "?q=1#f"},
        // escapes stay as written, valid or not; what the path set holds is encoded
        {{program, "tessalyclient://h/api/v1/mobile/enroll/T%4FK"},
         "tessalyclient://h/api/v1/mobile/enroll/T%4FK"},
        {{program, "tessalyclient://h/api/v1/mobile/enroll/T%zz"},
         "tessalyclient://h/api/v1/mobile/enroll/T%zz"},
        {{program, "tessalyclient://h/a\"b{c}d"}, "tessalyclient://h/a%22b%7Bc%7Dd"},
        // a path that reads back as a host without its "/."
        {{program, "tessalyclient:/.//x"}, "tessalyclient:/.//x"},
        {{program, " tessalyclient://h/x\n"}, "tessalyclient://h/x"},
        {{program, link, "--more"}, std::nullopt},
        {{program}, std::nullopt},
        {{program, "https://enroll.tessaly.cloud/api/v1/mobile/enroll/x"}, std::nullopt},
        {{program, "mailto:x@y"}, std::nullopt},
        {{program, "not a url"}, std::nullopt},
        {{program, "tessalyclient"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto current = DeepLinkService::launch_link(c.args, schemes);
        ASSERT_TRUE(current) << c.args.back() << ": " << current.error();
        EXPECT_EQ(*current, c.current) << c.args.back();
    }
}

TEST(TheLaunchLink, IsRefusedWithAReasonWhenALinkOfTheSchemeDoesNotParse) {
    const std::vector<std::string> schemes{"tessalyclient"};
    for (std::string arg : {"tessalyclient://h.tessaly.cloud\\api\\v1\\mobile\\enroll\\SECRET",
                            "TESSALYCLIENT://a b/api/v1/mobile/enroll/SECRET",
                            "tessalyclient://h:99999/SECRET", "\ttessalyclient://[::1/SECRET"}) {
        auto current = DeepLinkService::launch_link({"/usr/bin/tessalyclient", arg}, schemes);
        ASSERT_FALSE(current) << arg;
        EXPECT_FALSE(current.error().empty());
        EXPECT_EQ(current.error().find("SECRET"), std::string::npos);
    }
}

// The page asks for the launch link as its document starts; the window numbers its documents.
testing::Reply ask_current(testing::CallHarness& harness, DeepLinkService& service, const std::string& window,
                           unsigned document) {
    auto pending = std::make_shared<testing::PendingCall>();
    auto call = testing::make_call("plugin:deep-link|get_current", testing::json::object(), pending);
    call.window_label = window;
    call.document = document;
    service.handle(harness.app(), call);
    return harness.wait(*pending);
}

TEST(TheLaunchLink, IsAnsweredOnlyToTheDocumentThatFirstAskedForIt) {
    const std::string link = "tessalyclient://enroll.tessaly.cloud/api/v1/mobile/enroll/abc.def.ghi";
    testing::CallHarness harness;
    DeepLinkService service(link);
    struct Ask {
        std::string window;
        unsigned document;
        bool answered;
    } asks[] = {
        {"main", 1, true},
        {"main", 1, true},  // the same document asking again
        // The page loaded again after its web process ended, or reloaded: its enrollment ran.
        {"main", 2, false},
        {"main", 3, false},
        {"other", 1, false},
        {"main", 1, true},
    };
    for (const auto& ask : asks) {
        auto reply = ask_current(harness, service, ask.window, ask.document);
        ASSERT_TRUE(reply.ok) << ask.window << " " << ask.document << ": " << reply.err.value_or("no answer");
        EXPECT_EQ(*reply.ok, ask.answered ? testing::json::array({link}) : testing::json())
            << ask.window << " " << ask.document;
    }
    // The link stays the program's own: start-up still knows an enrollment is coming.
    EXPECT_EQ(service.current(), link);
}

TEST(TheLaunchLink, IsNullForEveryDocumentWhenThereIsNone) {
    testing::CallHarness harness;
    DeepLinkService service(std::nullopt);
    for (unsigned document : {1u, 2u}) {
        auto reply = ask_current(harness, service, "main", document);
        ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
        EXPECT_TRUE(reply.ok->is_null()) << document;
    }
}

}  // namespace
}  // namespace tessaly::services

namespace tessaly::services {
namespace {

// Reads an Exec line back as the desktop does: the key file's string escapes, then the
// argument quoting, then "%%" as a literal "%".
std::vector<std::string> exec_arguments(const std::string& exec_value) {
    std::string text = "[Desktop Entry]\nExec=" + exec_value + "\n";
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) return {};
    g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    if (!exec) return {};
    int argc = 0;
    char** argv = nullptr;
    if (!g_shell_parse_argv(exec, &argc, &argv, nullptr)) return {};
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        for (auto at = a.find("%%"); at != std::string::npos; at = a.find("%%", at + 1)) a.erase(at, 1);
        args.push_back(a);
    }
    g_strfreev(argv);
    return args;
}

// How xdg-open's generic mode takes the program from Exec: its first word, as written.
std::string first_word(const std::string& exec_value) { return exec_value.substr(0, exec_value.find(' ')); }

TEST(TheDesktopEntry, QuotesTheExecutableOnlyWhereTheRulesNeedIt) {
    for (std::string path : {"/usr/bin/tessalyclient", "/opt/tessaly-client_2.0/bin/tessalyclient",
                             "/home/ana/caf\xC3\xA9/tessalyclient", "/a=b,c+d@e:f/x"}) {
        EXPECT_EQ(DeepLinkService::exec_quote(path), path);
        EXPECT_EQ(first_word(DeepLinkService::exec_quote(path) + " %u"), path);
    }
    EXPECT_EQ(DeepLinkService::exec_quote("/opt/100%/x"), "/opt/100%%/x");
    for (std::string path : {"/opt/Tessaly Client/x", "/a;b", "/a'b", "/a~b", "/a#b", "/a(b)", "/a*b", "/a?b",
                             "/a&b", "/a|b", "/a<b>", "/a\\b", "/a$b", "/a`b", "/a\"b", "/a\x01b", ""}) {
        std::string exec = DeepLinkService::exec_quote(path);
        EXPECT_TRUE(exec.starts_with('"') && exec.ends_with('"')) << path << " -> " << exec;
    }
}

TEST(TheDesktopEntry, NamesTheExecutableAsOneArgumentWhateverItsCharacters) {
    for (std::string path : {"/usr/bin/tessalyclient", "/opt/Tessaly Client/bin/tessalyclient", "/a\\b/c",
                             "/a$HOME/b", "/a\"b/c", "/a`id`/b", "/100%/x", "/x\nExec=/usr/bin/evil",
                             "/t\tab", "/usr/bin/tessalyclient", "/a=b/c", "/a\rb", ""}) {
        std::string exec = DeepLinkService::exec_quote(path) + " %u";
        EXPECT_EQ(exec.find('\n'), std::string::npos) << "a line break would start a new key";
        EXPECT_EQ(exec_arguments(exec), (std::vector<std::string>{path, "%u"})) << path;
    }
}

}  // namespace
}  // namespace tessaly::services

namespace tessaly::services {
namespace {

TEST(TheDesktopEntry, GoesUnderTheHomeThatTheConfigurationDirectoryUses) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;  // a variable absent here is unset
        std::optional<std::string> passwd_home;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"HOME", {{"HOME", "/home/ann"}}, "/home/pw", "/home/ann/.local/share/applications"},
        // an empty HOME would put it under the working directory
        {"empty HOME", {{"HOME", ""}}, "/home/pw", "/home/pw/.local/share/applications"},
        {"unset HOME", {}, "/home/pw", "/home/pw/.local/share/applications"},
        {"absolute XDG_DATA_HOME",
         {{"XDG_DATA_HOME", "/srv/data"}, {"HOME", ""}},
         "/home/pw",
         "/srv/data/applications"},
        {"relative XDG_DATA_HOME",
         {{"XDG_DATA_HOME", "data"}, {"HOME", ""}},
         "/home/pw",
         "/home/pw/.local/share/applications"},
        {"empty XDG_DATA_HOME",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/home/ann"}},
         std::nullopt,
         "/home/ann/.local/share/applications"},
        {"no home at all", {{"HOME", ""}}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        logger::ConfigDirSources sources{
            logger::testing::env_of(c.env),
            [&] { return c.passwd_home; },
        };
        auto dir = DeepLinkService::applications_directory(sources);
        if (c.expected) {
            EXPECT_EQ(dir.value_or("(none)"), *c.expected) << c.name;
            // The same home as the configuration directory's, unless XDG_DATA_HOME names another.
            if (!c.env.contains("XDG_DATA_HOME") || !c.env.at("XDG_DATA_HOME").starts_with('/')) {
                EXPECT_EQ(dir->parent_path().parent_path().parent_path() / ".config",
                          logger::config_directory(sources))
                    << c.name;
            }
        } else {
            ASSERT_FALSE(dir) << c.name;
            EXPECT_EQ(dir.error(), "cannot find the user's home directory");
        }
    }
}

TEST(TheDesktopTools, RunWithTheirStatusTheHomeGivenAndATimeLimit) {
    auto status = DeepLinkService::run_tool({"sh", "-c", "test \"$HOME\" = /home/given && exit 4"},
                                            {{"HOME", "/home/given"}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 4);

    auto killed = DeepLinkService::run_tool({"sh", "-c", "kill -TERM $$"}, {});
    ASSERT_TRUE(killed) << killed.error();
    EXPECT_EQ(*killed, -1);

    auto missing = DeepLinkService::run_tool({"tessaly-no-such-tool"}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Failed to execute child process \u201ctessaly-no-such-tool\u201d (No such file or directory)");

    auto started = std::chrono::steady_clock::now();
    auto stuck = DeepLinkService::run_tool({"sleep", "30"}, {}, std::chrono::seconds(1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), "sleep did not finish within 1 s");
}

}  // namespace
}  // namespace tessaly::services
