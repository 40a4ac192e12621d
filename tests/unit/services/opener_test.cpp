#include "services/opener.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "call_harness.h"

namespace tessaly::services {
namespace {

using testing::CallHarness;
using testing::json;
using namespace std::chrono_literals;

// Only refusals: an admitted address would reach the desktop's real opener.
TEST(OpenerService, AddressesOutsideItsScopeAreRefusedAndRevealIsUnsupported) {
    CallHarness harness;
    OpenerService opener;
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "tessalyclient://enroll", "--help", "",
          // No host, and "//" at the start of the path once "." segments are gone: no
          // serialisation, which once ended the program.
          "https:/.//x", "http:/.//x", "mailto:/.//x"}) {
        auto reply = harness.call(opener, "open_url", json{{"url", url}});
        ASSERT_TRUE(reply.err) << url;
        EXPECT_EQ(*reply.err, std::string("url not allowed on the configured scope: ") + url);
    }
    auto reveal = harness.call(opener, "reveal_item_in_dir", json{{"path", "/tmp"}});
    ASSERT_TRUE(reveal.err);
    EXPECT_EQ(*reveal.err, "plugin:opener|reveal_item_in_dir is not supported by this program");
}

// Children of this process, running or ended and not reaped: a reaped opener is none.
int children_left() {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        std::ifstream stat(it->path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        auto name_end = text.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream rest(text.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == getpid()) ++count;
    }
    return count;
}

// The desktop's opener replaced by a script on PATH that writes down its arguments.
class OpenerWithAFakeDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = g_dir_make_tmp("opener-XXXXXX", nullptr);
        const char* path = getenv("PATH");
        saved_path_ = path ? path : "";
        std::ofstream script(std::string(dir_) + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
        script.close();
        std::filesystem::permissions(std::string(dir_) + "/xdg-open", std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
        g_free(dir_);
    }
    void use_path(const std::string& path) { setenv("PATH", path.c_str(), 1); }

    char* dir_ = nullptr;
    std::string saved_path_;
};

TEST_F(OpenerWithAFakeDesktop, HandsTheAddressOverAsOneArgumentAndReapsTheOpener) {
    use_path(std::string(dir_) + ":" + saved_path_);
    CallHarness harness;
    OpenerService opener;
    const std::string url = "https://example.org/a?b=$(id)&c=;d#e";
    auto reply = harness.call(opener, "open_url", json{{"url", url}});
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    EXPECT_TRUE(reply.ok->is_null());

    const auto args = std::filesystem::path(dir_) / "xdg-open.args";
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Its arguments are written before it ends: wait for both, the end being its reaping.
    while ((!std::filesystem::exists(args) || children_left() > 0) &&
           std::chrono::steady_clock::now() < deadline)
        harness.pump(20ms);
    std::ifstream in(args);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), "1\n" + url + "\n");
    EXPECT_EQ(children_left(), 0);
}

TEST_F(OpenerWithAFakeDesktop, AnOpenerThatCannotStartIsAPlainError) {
    use_path(std::string(dir_) + "/none");
    CallHarness harness;
    OpenerService opener;
    auto reply = harness.call(opener, "open_url", json{{"url", "https://example.org/"}});
    ASSERT_TRUE(reply.err);
    EXPECT_EQ(
        *reply.err,
        "failed to open https://example.org/: Failed to execute child process \u201cxdg-open\u201d (No such "
        "file or directory)");
}

}  // namespace
}  // namespace tessaly::services
