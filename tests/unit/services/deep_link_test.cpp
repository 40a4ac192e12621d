#include "services/deep_link.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace tessaly::services {
namespace {

TEST(TheLaunchLink, IsTheOnlyArgumentWhenItParsesAsALinkOfTheScheme) {
    const std::vector<std::string> schemes{"tessalyclient"};
    const std::string link = "tessalyclient://enroll.tessaly.cloud/api/v1/mobile/enroll/abc.def.ghi";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> current;
    } cases[] = {
        {{"/usr/bin/tessalyclient", link}, link},
        {{"/usr/bin/tessalyclient", "TessalyClient://h/api/v1/mobile/enroll/T"},
         "tessalyclient://h/api/v1/mobile/enroll/T"},
        {{"/usr/bin/tessalyclient", link + "?q=1#f"}, link + "?q=1#f"},
        {{"/usr/bin/tessalyclient", link, "--more"}, std::nullopt},
        {{"/usr/bin/tessalyclient"}, std::nullopt},
        {{"/usr/bin/tessalyclient", "https://enroll.tessaly.cloud/api/v1/mobile/enroll/x"}, std::nullopt},
        {{"/usr/bin/tessalyclient", "not a url"}, std::nullopt},
        {{"/usr/bin/tessalyclient", "tessalyclient"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeepLinkService::launch_link(c.args, schemes), c.current) << c.args.back();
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

TEST(TheDesktopEntry, NamesTheExecutableAsOneArgumentWhateverItsCharacters) {
    for (std::string path : {"/usr/bin/tessalyclient", "/opt/Tessaly Client/bin/tessalyclient", "/a\\b/c",
                             "/a$HOME/b", "/a\"b/c", "/a`id`/b", "/100%/x", "/x\nExec=/usr/bin/evil", "/t\tab"}) {
        std::string exec = DeepLinkService::exec_quote(path) + " %u";
        EXPECT_EQ(exec.find('\n'), std::string::npos) << "a line break would start a new key";
        EXPECT_EQ(exec_arguments(exec), (std::vector<std::string>{path, "%u"})) << path;
    }
}

}  // namespace
}  // namespace tessaly::services
