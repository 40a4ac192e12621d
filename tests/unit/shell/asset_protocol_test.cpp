/*
 * Tests the asset protocol. asset_request_name turns a request path into a stored name.
 * answer_asset_request looks that name up in an EmbeddedAssetStore, falls back to the .html name,
 * then /index.html, then index.html, and reports each miss through a line callback.
 * asset_content_type chooses a type from the content first and from the name second. The store
 * holds brotli-compressed entries, so every hit also proves that decompression works, and a
 * truncated entry shows how a broken one is handled.
 */
#include "shell/asset_protocol.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::shell {
namespace {

using namespace std::string_literals;
using context::EmbeddedAssetStore;

// Compresses at quality 5 into a buffer of worst-case size, then trims the buffer to the size the
// encoder writes back.
std::string brotli(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // When the bound function returns 0, the buffer is sized at the input plus 1024 bytes.
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

const std::string kIndex =
    "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
    "    <title>Tessaly Client</title>\n  </head>\n  <body><div id=\"root\"></div></body>\n</html>\n";
const std::string kAbout = "<html><body>about</body></html>";
const std::string kDocs = "<!DOCTYPE html><p>docs</p>";
const std::string kScript = "import{r as e}from\"./react-vendor-X.js\";console.log(e);\n";
const std::string kVersion = "{\n  \"version\": \"1.0.0\",\n  \"buildNumber\": 2\n}\n";
const std::string kStyle = "@font-face{font-family:Open Sans}body{margin:0}\n";
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x14\0\0\0\x14\x08\x06\0\0\0"s;
const std::string kWoff2 = "wOF2\0\x01\0\0\0\0\xe8\x10\0\x12"s;
// An SVG that begins like XML: its name, not its first bytes, decides the type.
const std::string kSvg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
// This is served for /assets/broken, whose truncated entry fails and sends the lookup on to
// broken.html.
const std::string kBrokenFallback = "<html>broken fallback</html>";

EmbeddedAssetStore make_store(bool with_index = true) {
    std::vector<EmbeddedAssetStore::Entry> entries = {
        {"/about.html", brotli(kAbout)},
        {"/docs/index.html", brotli(kDocs)},
        {"/assets/index-X.js", brotli(kScript)},
        {"/version.json", brotli(kVersion)},
        {"/assets/index-X.css", brotli(kStyle)},
        {"/assets/icon-X.png", brotli(kPng)},
        {"/assets/font-X.woff2", brotli(kWoff2)},
        {"/assets/logo-X.svg", brotli(kSvg)},
        {"/assets/broken", brotli(kScript).substr(0, 10)},
        {"/assets/broken.html", brotli(kBrokenFallback)},
        {"/caf\xc3\xa9.txt", brotli("coffee")},
        {"/bad\xef\xbf\xbd.txt", brotli("replaced")},
        {"/100%.txt", brotli("percent")},
    };
    // Without index.html, the last fallback has nothing to reach.
    if (with_index) entries.push_back({"/index.html", brotli(kIndex)});
    auto store = EmbeddedAssetStore::from_entries(std::move(entries), {});
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
}

std::vector<std::string> missing(const std::string& name, int fallbacks) {
    const std::vector<std::string> all = {
        "Asset `" + name + "` not found; fallback to " + name + ".html",
        "Asset `" + name + "` not found; fallback to " + name + "/index.html",
        "Asset `" + name + "` not found; fallback to index.html",
    };
    return {all.begin(), all.begin() + fallbacks};
}

TEST(AssetRequest, AnswersEachPathWithItsContentTypeAndFallbackLines) {
    struct Case {
        std::string path;
        std::string content;
        std::string type;
        std::vector<std::string> debug;
    };
    // Paths are percent-decoded first, so ind%65x finds index-X.js. A trailing slash on
    // /index.html/ is dropped. 100% is not a valid escape and stays as it is. %FF becomes U+FFFD
    // and so matches the entry stored with it. The truncated /assets/broken counts as a miss and
    // is answered from broken.html after one line.
    const std::vector<Case> cases = {
        {"/", kIndex, "text/html", {}},
        {"", kIndex, "text/html", {}},
        {"/index.html", kIndex, "text/html", {}},
        {"/index.html/", kIndex, "text/html", {}},
        {"/assets/ind%65x-X.js", kScript, "text/javascript", {}},
        {"/assets/index-X.js", kScript, "text/javascript", {}},
        {"/version.json", kVersion, "application/json", {}},
        {"/assets/index-X.css", kStyle, "text/css", {}},
        {"/assets/icon-X.png", kPng, "image/png", {}},
        {"/assets/font-X.woff2", kWoff2, "application/font-woff", {}},
        {"/assets/logo-X.svg", kSvg, "image/svg+xml", {}},
        {"/about", kAbout, "text/html", missing("about", 1)},
        {"/docs/", kDocs, "text/html", missing("docs", 2)},
        {"/nowhere", kIndex, "text/html", missing("nowhere", 3)},
        {"/assets/gone.js", kIndex, "text/html", missing("assets/gone.js", 3)},
        {"/assets/broken", kBrokenFallback, "text/html", missing("assets/broken", 1)},
        {"/caf%C3%A9.txt", "coffee", "text/plain", {}},
        {"/bad%FF.txt", "replaced", "text/plain", {}},
        {"/100%.txt", "percent", "text/plain", {}},
    };
    const EmbeddedAssetStore store = make_store();
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        auto answer =
            answer_asset_request(store, c.path, [&](std::string_view line) { lines.emplace_back(line); });
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->content, c.content) << c.path;
        EXPECT_EQ(answer->content_type, c.type) << c.path;
        EXPECT_EQ(lines, c.debug) << c.path;
    }
}

TEST(AssetRequest, WritesTheRequestedNameWithItsControlCharactersEscaped) {
    const EmbeddedAssetStore store = make_store();
    std::vector<std::string> lines;
    // Without escaping, %0D%0A would start a new log line that looks like a separate error. CR,
    // LF, NUL, tab and backslash are written as escapes instead.
    auto answer = answer_asset_request(store, "/x%0D%0A[09:05:03][ERROR] forged%00%09\\end",
                                       [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->content, kIndex);
    EXPECT_EQ(lines, missing("x\\r\\n[09:05:03][ERROR] forged\\u{0}\\t\\\\end", 3));
    // The search set is built with length 3, so it includes the NUL as well as CR and LF.
    for (const auto& line : lines) EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
}

TEST(AssetRequest, AnswersTheSameBytesOnEveryRequest) {
    const EmbeddedAssetStore store = make_store();
    // An empty line callback is accepted.
    auto first = answer_asset_request(store, "/assets/index-X.js", {});
    auto second = answer_asset_request(store, "/assets/index-X.js", {});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->content, second->content);
}

TEST(AssetRequest, AnswersNothingWhenTheStoreHasNoStartPage) {
    const EmbeddedAssetStore store = make_store(false);
    std::vector<std::string> lines;
    // All three fallbacks miss, so there is no answer, yet each miss is still reported. Other
    // names still resolve.
    EXPECT_FALSE(answer_asset_request(store, "/nowhere", [&](std::string_view l) { lines.emplace_back(l); }));
    EXPECT_EQ(lines, missing("nowhere", 3));
    EXPECT_TRUE(answer_asset_request(store, "/about", {}));
}

TEST(AssetRequestName, DecodesThePathIntoTheNameItAsksFor) {
    // The trailing slash is cut before decoding and the leading one after, so /a// keeps one slash
    // and /%2F keeps the decoded one. Invalid or unfinished escapes stay literal, a byte that
    // breaks UTF-8 becomes U+FFFD, and %00 gives a real NUL inside the name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "index.html"},
        {"", "index.html"},
        {"/a/", "a"},
        {"/a//", "a/"},
        {"//", ""},
        {"a", "a"},
        {"/%41%2f", "A/"},
        {"/%2F", "/"},  // the trailing "/" goes before decoding, the leading one after
        {"/x%e9y", "x\xef\xbf\xbdy"},
        {"/%C3%A9", "\xc3\xa9"},
        {"/%zz", "%zz"},
        {"/x%2", "x%2"},
        {"/x%", "x%"},
        {"/a%00b%ff", "a\0b\xef\xbf\xbd"s},
        {"/assets/x.js%00.png", "assets/x.js\0.png"s},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(asset_request_name(path), name) << path;
}

TEST(AssetContentType, SniffsTheContentBeforeTheExtension) {
    struct Case {
        std::string name;
        std::string content;
        std::string type;
    };
    // A sniffed type wins over the extension, but sniffed plain text gives way to it. A name with
    // an unknown extension or none at all ends as text/html. A leading "BM" alone does not make a
    // file a bitmap.
    const std::vector<Case> cases = {
        // markup, after an optional byte order mark and white space, case-insensitive
        {"index.html", "<!doctype html><html>", "text/html"},
        {"page", "  \r\n\t<HTML lang=en>", "text/html"},
        {"x.json", "\xef\xbb\xbf<head>", "text/html"},
        {"x.js", "<script>", "text/html"},
        {"x.txt", "<!-- note -->", "text/html"},
        {"x.txt", "<abbr>", "text/plain"},
        {"x.txt", "<pre>", "text/plain"},
        {"feed.rss", "<?xml version=\"1.0\"?><rss/>", "text/xml"},
        {"run", "#!/bin/sh\necho", "text/x-shellscript"},
        // a byte order mark alone means plain text, which gives way to the extension
        {"main.js",
         "\xef\xbb\xbf"
         "export {}",
         "text/javascript"},
        {"style.css", "@charset \"UTF-8\";", "text/css"},
        {"data.json", "{\"a\": 1}", "application/json"},
        // binary kinds
        {"a.png", "\x89PNG\r\n\x1A\n\0\0"s, "image/png"},
        {"a", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"a", "GIF89a", "image/gif"},
        {"a", "RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
        {"a", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0"s, "image/bmp"},
        {"notes.txt", "BMW is a car maker, not a bitmap", "text/plain"},
        {"a", "\0\0\x01\0\x01\0"s, "image/vnd.microsoft.icon"},
        {"f.woff", "wOFF\0\x01\0\0"s, "application/font-woff"},
        {"f.woff2", "wOF2\0\x01\0\0"s, "application/font-woff"},
        {"f.ttf", "\0\x01\0\0\0\x10"s, "application/font-sfnt"},
        {"f.otf", "OTTO\0\x10"s, "application/font-sfnt"},
        {"a.pdf", "%PDF-1.7", "application/pdf"},
        {"a.zip", "PK\x03\x04\x14\0"s, "application/zip"},
        {"a.gz", "\x1f\x8b\x08\0"s, "application/gzip"},
        {"a.mp3", "ID3\x04\0", "audio/mpeg"},
        {"a", "\xff\xfb\x90\x64", "audio/mpeg"},
        {"a.mp4",
         "\0\0\0\x18"
         "ftypisom"s,
         "video/mp4"},
        {"a.ogg", "OggS\0\x02", "audio/ogg"},
        {"a.wav", "RIFF\0\0\0\0WAVEfmt "s, "audio/x-wav"},
        {"a.bin",
         "\x7f"
         "ELF\x02\x01",
         "application/x-executable"},
        {"a.bin", "\0asm\x01\0\0\0"s, "application/wasm"},
        // an SVG is typed by its name, even when it starts like XML
        {"logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
        {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        // by extension
        {"a.bin", "\x01\x02", "application/octet-stream"},
        {"a.csv", "a,b\n", "text/csv"},
        {"a.ico", "x", "image/vnd.microsoft.icon"},
        {"a.mjs", "export {}", "text/javascript"},
        {"a.jsonld", "{}", "application/ld+json"},
        {"a.mp4", "", "video/mp4"},
        {"a.rtf", "plain", "application/rtf"},
        {"a.txt", "hello", "text/plain"},
        {"a.html", "hello", "text/html"},
        {"a.webmanifest", "{}", "text/html"},
        {"README", "hello", "text/html"},
        {"archive.tar.xyz", "hello", "text/html"},
        {"", "", "text/html"},
    };
    for (const Case& c : cases) EXPECT_EQ(asset_content_type(c.name, c.content), c.type) << c.name;
}

}  // namespace
}  // namespace tessaly::shell
