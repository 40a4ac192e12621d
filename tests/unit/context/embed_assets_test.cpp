// Runs the real embedder on a small site and reads its generated source back: the store it
// describes must answer every file, and the source must compile without warnings.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "context/embedded_asset_store.h"

namespace tessaly::context {
namespace {

namespace fs = std::filesystem;

// kSource, two levels above the test data, is the tree whose src folder the compile test includes.
const fs::path kData = TESSALY_TEST_DATA_DIR;
const fs::path kSite = kData / "assets" / "site";
const fs::path kSource = kData.parent_path().parent_path();
// The window icon as the build renders it.
const fs::path kIcon = TESSALY_WINDOW_ICON;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks first at the path fixed at build time, then at the TESSALY_EMBED_ASSETS variable, then
// beside the test binary; nullopt makes the fixture skip every test.
std::optional<fs::path> embedder() {
#ifdef TESSALY_EMBED_ASSETS_BIN
    if (fs::exists(TESSALY_EMBED_ASSETS_BIN)) return fs::path(TESSALY_EMBED_ASSETS_BIN);
#endif
    if (const char* env = g_getenv("TESSALY_EMBED_ASSETS"); env && fs::exists(env)) return fs::path(env);
    // The build tree puts the tests beside the tools folder.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path().parent_path() / "tools" / "embed_assets";
        if (fs::exists(beside)) return beside;
    }
    return std::nullopt;
}

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end, searching PATH, and captures both streams. status is -1 when it did
// not start or did not exit normally; a start failure's message goes into err.
ProcessResult run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    ProcessResult r;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait,
                      &error)) {
        r.err = error->message;
        g_error_free(error);
        return r;
    }
    r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    r.out = out ? out : "";
    r.err = err ? err : "";
    g_free(out);
    g_free(err);
    return r;
}

// The embedder writes keys and digests as literals with octal escapes only.
std::string unescape(std::string_view literal) {
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 3 < literal.size()) {
            out += static_cast<char>((literal[i + 1] - '0') * 64 + (literal[i + 2] - '0') * 8 +
                                     (literal[i + 3] - '0'));
            i += 3;
        } else {
            out += literal[i];
        }
    }
    return out;
}

// Every run of decimal digits in the initializer list becomes one byte, in order.
std::vector<std::uint8_t> parse_bytes(const std::string& list) {
    std::vector<std::uint8_t> bytes;
    static const std::regex number(R"(\d+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), number); it != std::sregex_iterator(); ++it)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(it->str())));
    return bytes;
}

// What the generated source declares, read back into plain values.
struct Generated {
    std::map<std::string, std::vector<std::uint8_t>> arrays;
    std::vector<std::pair<std::string, std::string>> slots;  // key, array name
    std::vector<Displacement> displacements;
    std::uint64_t seed = 0;
    std::vector<std::string> digests;
    bool icon_accessor_is_null = false;
};

// Reads each kind of declaration with its own pattern, so the order of declarations in the file
// does not matter here; slots and displacements keep the order they were written in.
Generated parse(const std::string& text) {
    Generated g;
    static const std::regex array(R"(constexpr std::uint8_t (\w+)\[\] = \{([^}]*)\};)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), array); it != std::sregex_iterator(); ++it)
        g.arrays[(*it)[1]] = parse_bytes((*it)[2]);
    // A key literal holds plain characters or three-digit octal escapes, which are undone so the
    // key matches the file path.
    static const std::regex slot(R"re(\{"((?:[^"\\]|\\[0-7]{3})*)", (kAsset\d+)\},)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), slot); it != std::sregex_iterator(); ++it)
        g.slots.emplace_back(unescape((*it)[1].str()), (*it)[2]);
    static const std::regex displacement(R"(\{(\d+)u, (\d+)u\},)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), displacement); it != std::sregex_iterator();
         ++it)
        g.displacements.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1])),
                                   static_cast<std::uint32_t>(std::stoul((*it)[2]))});
    // The seed is the first argument of the store's constructor in the generated source.
    static const std::regex seed(R"(EmbeddedAssetStore store\((\d+)ULL)");
    if (std::smatch m; std::regex_search(text, m, seed)) g.seed = std::stoull(m[1]);
    // The quotes around each digest are kept, as sha256_source writes them too.
    static const std::regex digest(R"re("('sha256-[A-Za-z0-9+/=]+')",)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), digest); it != std::sregex_iterator(); ++it)
        g.digests.push_back((*it)[1]);
    // Without --icon the generated icon accessor returns null instead of an array.
    g.icon_accessor_is_null =
        text.find("default_window_icon_rgba() { return nullptr; }") != std::string::npos;
    return g;
}

// Gives the base64 SHA-256 digest of content wrapped as 'sha256-...', the form the generated
// source lists for scripts.
std::string sha256_source(const std::string& content) {
    GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(c, reinterpret_cast<const guchar*>(content.data()),
                      static_cast<gssize>(content.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(c, digest, &length);
    g_checksum_free(c);
    gchar* base64 = g_base64_encode(digest, length);
    std::string expression = std::string("'sha256-") + base64 + "'";
    g_free(base64);
    return expression;
}

// Each test gets a fresh temporary directory, removed afterwards; SetUp skips the test when no
// embedder is found.
class TheAssetEmbedder : public ::testing::Test {
  protected:
    void SetUp() override {
        auto bin = embedder();
        if (!bin) GTEST_SKIP() << "embed_assets is not built";
        bin_ = bin->string();
        gchar* dir = g_dir_make_tmp("embed-assets-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        tmp_ = dir;
        g_free(dir);
    }
    void TearDown() override {
        if (!tmp_.empty()) fs::remove_all(tmp_);
    }
    std::string bin_;
    fs::path tmp_;
};

// Rebuilds the store from the parsed seed, displacements and slots, so a lookup checks the
// generated tables themselves rather than the build's own store.
TEST_F(TheAssetEmbedder, WritesAStoreThatAnswersEveryFileOfTheSite) {
    const fs::path output = tmp_ / "generated" / "embedded_assets.cpp";
    const ProcessResult r = run({bin_, "--icon", kIcon.string(), kSite.string(), output.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Generated g = parse(read_file(output));

    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kSite))
        if (entry.is_regular_file())
            files["/" + fs::relative(entry.path(), kSite).generic_string()] = read_file(entry.path());
    // One slot per regular file, no more and no fewer.
    ASSERT_EQ(g.slots.size(), files.size());
    // A key with a non-ASCII character and a space must survive the octal escaping.
    ASSERT_TRUE(files.contains("/assets/caf\xc3\xa9 menu.txt"));
    ASSERT_TRUE(files.contains("/assets/nested/deep/file.txt"));

    std::vector<EmbeddedAsset> slots;
    for (const auto& [key, array] : g.slots) {
        ASSERT_TRUE(g.arrays.contains(array)) << array;
        const auto& stored = g.arrays.at(array);
        slots.push_back({key, {stored.data(), stored.size()}});
    }
    const EmbeddedAssetStore store(g.seed, g.displacements, slots, {});
    for (const auto& [key, content] : files) {
        auto found = store.lookup(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(*found, content) << key;
    }
    // A key that is not in the site gives no result.
    EXPECT_FALSE(store.lookup("/assets/missing.js"));
    // Stored compressed: the start page shrinks.
    const auto index =
        std::ranges::find(g.slots, std::string("/index.html"), &std::pair<std::string, std::string>::first);
    ASSERT_NE(index, g.slots.end());
    // The stored array is shorter than the file, while the lookup above still gave back the file's
    // exact bytes.
    EXPECT_LT(g.arrays.at(index->second).size(), files.at("/index.html").size());
}

// Digests come for the start page's script first, then for the other scripts by key: chunk-a
// before vendor-b.
TEST_F(TheAssetEmbedder, ListsTheStartPagesScriptFirstThenTheOthersByKey) {
    const fs::path output = tmp_ / "out.cpp";
    ASSERT_EQ(run({bin_, kSite.string(), output.string()}).status, 0);
    const Generated g = parse(read_file(output));
    const std::vector<std::string> expected = {
        sha256_source(read_file(kSite / "assets" / "main-Zz9.js")),
        sha256_source(read_file(kSite / "assets" / "chunk-a.js")),
        sha256_source(read_file(kSite / "assets" / "vendor-b.js")),
    };
    EXPECT_EQ(g.digests, expected);
    // Run without --icon, so the accessor must be null.
    EXPECT_TRUE(g.icon_accessor_is_null);
}

TEST_F(TheAssetEmbedder, EmbedsTheIconAsRawRgbaRowsFromTheTop) {
    const fs::path output = tmp_ / "out.cpp";
    ASSERT_EQ(run({bin_, "--icon", kIcon.string(), kSite.string(), output.string()}).status, 0);
    const Generated g = parse(read_file(output));
    ASSERT_TRUE(g.arrays.contains("kWindowIcon"));
    const auto& rgba = g.arrays.at("kWindowIcon");
    // 32 x 32 pixels times 4 bytes of RGBA gives 4096.
    ASSERT_EQ(rgba.size(), 4096u);
    EXPECT_FALSE(g.icon_accessor_is_null);
    // Another decoder must see the same pixels.
    if (fs::exists("/usr/bin/convert")) {
        const fs::path raw = tmp_ / "icon.rgba";
        const ProcessResult r =
            run({"/usr/bin/convert", kIcon.string(), "-depth", "8", "RGBA:" + raw.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::string(rgba.begin(), rgba.end()) == read_file(raw));
    }
    // Byte 3 is the alpha of the top-left pixel, so this checks the rows start from the top.
    EXPECT_EQ(rgba[3], 0) << "the corner is transparent";
}

// Two runs on the same site must give byte-identical source.
TEST_F(TheAssetEmbedder, WritesTheSameSourceOnEveryRun) {
    ASSERT_EQ(run({bin_, kSite.string(), (tmp_ / "a.cpp").string()}).status, 0);
    ASSERT_EQ(run({bin_, kSite.string(), (tmp_ / "b.cpp").string()}).status, 0);
    EXPECT_EQ(read_file(tmp_ / "a.cpp"), read_file(tmp_ / "b.cpp"));
}

// Only parses the output, with every warning made an error; skipped without a compiler on PATH.
TEST_F(TheAssetEmbedder, WritesSourceThatCompilesWithoutWarnings) {
    const fs::path output = tmp_ / "out.cpp";
    ASSERT_EQ(run({bin_, "--icon", kIcon.string(), kSite.string(), output.string()}).status, 0);
    gchar* compiler = g_find_program_in_path("c++");
    if (!compiler) GTEST_SKIP() << "no C++ compiler on PATH";
    const std::string cxx = compiler;
    g_free(compiler);
    // -I src lets the generated source find the store's header.
    const ProcessResult r = run({cxx, "-std=c++23", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic",
                                 "-Werror", "-I" + (kSource / "src").string(), output.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Each bad input must end with the expected status and a message naming the problem, and leave no
// output file.
TEST_F(TheAssetEmbedder, FailsWithoutWritingOutputOnBadInput) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const fs::path output = tmp_ / "out.cpp";
    // Missing arguments exit with 2; bad input exits with 1.
    const std::vector<Case> cases = {
        {"no start page", {(kData / "assets" / "no-index").string(), output.string()}, 1, "index.html"},
        {"icon of the wrong size",
         {"--icon", (kSite / "assets" / "pixel.png").string(), kSite.string(), output.string()},
         1,
         "32x32"},
        {"icon that is not an image",
         {"--icon", (kSite / "index.html").string(), kSite.string(), output.string()},
         1,
         "icon"},
        {"missing site", {(tmp_ / "none").string(), output.string()}, 1, "not a directory"},
        {"no arguments", {}, 2, "usage"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {bin_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(output)) << c.name;
        // No temporary file may be left behind either.
        EXPECT_FALSE(fs::exists(output.string() + ".tmp")) << c.name;
    }
}

}  // namespace
}  // namespace tessaly::context
