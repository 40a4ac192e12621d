#include "services/deep_link.h"

#include <glib.h>
#include <gtest/gtest.h>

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
