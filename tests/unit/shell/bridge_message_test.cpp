/*
 * Checks parse_bridge_message, which takes the text a page posted, this run's key and the posting
 * page's address, and gives either the parsed call or an error whose text the cases compare. The
 * refusals show the order of checks. A wrong key, or a text that is not a JSON object, gets the
 * one forged text whatever the page. The right key from a page outside the program's origin gets
 * the access text naming the command. Admitted calls show how absent or mistyped fields fall back,
 * and size and nesting are bounded before any parse.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::shell {
namespace {

using nlohmann::json;

// This run's key, as the shell draws it: 16 random bytes in hexadecimal.
const std::string kKey = "3f9c0a7be21d45c8a0f1e2d3c4b5a697";
// Every case posts from this address unless it names another; is_local_page accepts it.
const std::string kPage = "tessaly://localhost/index.html";
// The one text for every refusal on the key or the message's shape, so the sender cannot tell
// which of those checks failed.
const std::string kForged = "the call is not from this program's page";

// The key may be any JSON value, so cases can try numbers, null, lists and objects; update
// overwrites only the fields named in rest, so {"cmd", "get_wifi_status"} changes the command and
// keeps the arguments and headers.
std::string message(const json& key, json rest = json::object()) {
    json m = {
        {"key", key}, {"cmd", "plugin:fs|exists"}, {"args", {{"path", "/x"}}}, {"headers", json::object()}};
    m.update(rest);
    return m.dump();
}

std::string without_key() {
    return json{{"cmd", "plugin:fs|exists"}, {"args", {{"path", "/x"}}}, {"headers", json::object()}}.dump();
}

// page and expected default to the own page and the forged text, so only cases that pass the key
// check set them.
struct Refusal {
    std::string name;
    std::string text;
    std::string page = kPage;
    std::string expected = kForged;
};

TEST(ABridgeMessage, IsRefusedWithoutThisRunsKeyOrFromAnotherPage) {
    // With a matching key only the page refuses: a host that merely starts with localhost, another
    // scheme or an empty address all get the access text.
    std::vector<Refusal> cases = {
        {"no key", without_key()},
        {"an empty key", message("")},
        {"a key of zeros", message(std::string(kKey.size(), '0'))},
        {"a number as key", message(0)},
        {"a large number as key", message(3.9e31)},
        {"null as key", message(nullptr)},
        {"true as key", message(true)},
        {"the key in a list", message(json::array({kKey}))},
        {"the key in an object", message(json{{"key", kKey}})},
        {"the key in capitals", message("3F9C0A7BE21D45C8A0F1E2D3C4B5A697")},
        {"the key and one more character", message(kKey + "0")},
        {"a key of half the length", message(kKey.substr(16))},
        {"the key twice", message(kKey + kKey)},
        {"another key of the same length", message("3f9c0a7be21d45c8a0f1e2d3c4b5a698")},
        // The script that holds the key goes to the top frame only: a subframe, whatever its
        // origin, can post only what it can make up.
        {"a subframe's message (no key) on our own page", without_key()},
        {"a subframe's guess on our own page", message("00000000000000000000000000000000")},
        {"not JSON", "plugin:fs|exists"},
        {"an empty text", ""},
        {"a JSON list", json::array({kKey, "plugin:fs|exists"}).dump()},
        {"a JSON text", json(kKey).dump()},
        {"JSON null", "null"},
        {"a message cut short", message(kKey).substr(0, 60)},
        // The key is checked first: a stranger learns nothing about the page.
        {"a wrong key from another origin", message("x"), "https://evil.example/"},
        {"this run's key from another origin", message(kKey), "https://evil.example/",
         "Command plugin:fs|exists not allowed by ACL"},
        {"a look-alike origin", message(kKey), "tessaly://localhost.evil.example/",
         "Command plugin:fs|exists not allowed by ACL"},
        {"another scheme on our host", message(kKey), "http://localhost/index.html",
         "Command plugin:fs|exists not allowed by ACL"},
        {"no page at all", message(kKey), "", "Command plugin:fs|exists not allowed by ACL"},
        {"an own command from another origin", message(kKey, {{"cmd", "get_wifi_status"}}),
         "https://evil.example/", "Command get_wifi_status not allowed by ACL"},
    };
    // Every prefix of the key, the empty one included.
    for (std::size_t n = 0; n < kKey.size(); ++n)
        cases.push_back({"a prefix of " + std::to_string(n) + " characters", message(kKey.substr(0, n))});

    // The streamed text is built only when the assertion fails, that is when call holds a call, so
    // call->command is read only then.
    for (const auto& c : cases) {
        auto call = parse_bridge_message(c.text, kKey, c.page);
        ASSERT_FALSE(call) << c.name << ": admitted as " << call->command;
        EXPECT_EQ(call.error().text, c.expected) << c.name;
    }
}

// The cases show the fallbacks. A text "raw", even an empty one, sets the arguments to null, and a
// "raw" of another type is ignored. Missing arguments become an empty object, while non-object
// arguments are kept. Header values that are not strings are dropped, and a missing or non-text
// command becomes the empty name.
TEST(ABridgeMessage, CarriesTheCommandArgumentsAndStringHeaders) {
    struct Case {
        std::string name;
        std::string text;
        std::string command;
        json args;
        // std::nullopt means no raw text was carried and an empty string means an empty one was;
        // they compare unequal. The encoded "aGkA/w==" must yield four bytes with a NUL and 0xff
        // among them, hence the explicit length.
        std::optional<std::string> raw;
        std::map<std::string, std::string> headers;
    } cases[] = {
        {"a call", message(kKey), "plugin:fs|exists", {{"path", "/x"}}, std::nullopt, {}},
        {"an own command",
         message(kKey, {{"cmd", "set_log_level"}, {"args", {{"level", "info"}}}}),
         "set_log_level",
         {{"level", "info"}},
         std::nullopt,
         {}},
        {"raw bytes in place of arguments",
         message(kKey,
                 {{"cmd", "plugin:fs|write_file"}, {"raw", "aGkA/w=="}, {"headers", {{"path", "%2Fx"}}}}),
         "plugin:fs|write_file",
         nullptr,
         std::string("hi\0\xff", 4),
         {{"path", "%2Fx"}}},
        {"empty raw bytes", message(kKey, {{"raw", ""}}), "plugin:fs|exists", nullptr, std::string(), {}},
        {"raw bytes that are not a text count as none",
         message(kKey, {{"raw", 5}}),
         "plugin:fs|exists",
         {{"path", "/x"}},
         std::nullopt,
         {}},
        {"headers that are not strings are left out",
         message(kKey, {{"headers",
                         {{"path", "/x"},
                          {"n", 5},
                          {"o", json::object()},
                          {"b", true},
                          {"z", nullptr},
                          {"l", json::array({"/y"})}}}}),
         "plugin:fs|exists",
         {{"path", "/x"}},
         std::nullopt,
         {{"path", "/x"}}},
        {"headers that are no object count as none",
         message(kKey, {{"headers", json::array({"path", "/x"})}}),
         "plugin:fs|exists",
         {{"path", "/x"}},
         std::nullopt,
         {}},
        {"no arguments: an empty object",
         json{{"key", kKey}, {"cmd", "plugin:app|version"}}.dump(),
         "plugin:app|version",
         json::object(),
         std::nullopt,
         {}},
        {"arguments that are no object stay as they are",
         message(kKey, {{"args", json::array({1, 2})}}),
         "plugin:fs|exists",
         json::array({1, 2}),
         std::nullopt,
         {}},
        {"no command: an empty name", json{{"key", kKey}}.dump(), "", json::object(), std::nullopt, {}},
        {"a command that is no text: an empty name",
         message(kKey, {{"cmd", 7}}),
         "",
         {{"path", "/x"}},
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        auto call = parse_bridge_message(c.text, kKey, kPage);
        ASSERT_TRUE(call) << c.name << ": " << call.error().text;
        EXPECT_EQ(call->command, c.command) << c.name;
        EXPECT_EQ(call->args, c.args) << c.name;
        EXPECT_EQ(call->raw_body, c.raw) << c.name;
        EXPECT_EQ(call->headers, c.headers) << c.name;
        // Parsing attaches no responder to the call.
        EXPECT_FALSE(call->responder) << c.name;
    }
}

// The nesting that overflowed the stack: about 300,000 levels in 600 KB of arguments.
TEST(ABridgeMessage, DeeplyNestedArgumentsAreRefusedBeforeTheyAreParsed) {
    // 300,000 of each bracket make 600,000 bytes of nesting alone, so the whole text passes
    // 600,000 bytes, as the next assertion checks.
    const std::size_t levels = 300'000;
    std::string deep = std::string(levels, '[') + std::string(levels, ']');
    std::string text =
        R"({"key":")" + kKey + R"(","cmd":"plugin:event|emit","args":{"event":"x","payload":)" + deep + "}}";
    ASSERT_GT(text.size(), 600'000u);
    auto call = parse_bridge_message(text, kKey, kPage);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().text, "the call is refused: its arguments are nested deeper than 128 levels");

    // The message itself is one level of the bound.
    auto nested = [&](std::size_t inner) {
        return R"({"key":")" + kKey + R"(","cmd":"plugin:event|emit","args":)" + std::string(inner, '[') +
               std::string(inner, ']') + "}";
    };
    // nested(n) wraps n arrays in the message object, so its depth is n + 1. With the bound the
    // error names as 128, 127 arrays give exactly 128 levels and pass, while 128 arrays give 129
    // and are refused.
    EXPECT_TRUE(parse_bridge_message(nested(kMaxMessageDepth - 1), kKey, kPage));
    EXPECT_FALSE(parse_bridge_message(nested(kMaxMessageDepth), kKey, kPage));

    // Brackets inside texts are no nesting, escaped quotes included.
    std::string brackets = std::string(1000, '[') + "\\\"" + std::string(1000, '{');
    auto text_call = parse_bridge_message(message(kKey, {{"args", {{"s", brackets}}}}), kKey, kPage);
    ASSERT_TRUE(text_call) << text_call.error().text;
    EXPECT_EQ(text_call->args["s"], brackets);
}

TEST(ABridgeMessage, LargerThanTheBoundIsRefusedBeforeItIsParsed) {
    // The padding alone equals kMaxMessageBytes, so the whole message is over the bound.
    std::string padding(kMaxMessageBytes, 'a');
    auto call = parse_bridge_message(message(kKey, {{"args", {{"data", padding}}}}), kKey, kPage);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().text, "the call is refused: its message is larger than 16 MiB");

    // The default fields and punctuation take fewer than 200 bytes, so this message just fits.
    std::string fits(kMaxMessageBytes - 200, 'a');
    EXPECT_TRUE(parse_bridge_message(message(kKey, {{"args", {{"data", fits}}}}), kKey, kPage));
}

TEST(TheLocalPage, IsOneOfTheProgramsOwnOrigin) {
    EXPECT_TRUE(is_local_page("tessaly://localhost/"));
    EXPECT_TRUE(is_local_page("tessaly://localhost/index.html#/about"));
    // Only the exact lower-case scheme with host localhost and a path counts. An origin with no
    // slash, a host that only begins with localhost, a capitalised scheme, another scheme or host,
    // and the empty address do not.
    for (const char* uri : {"", "tessaly://localhost", "tessaly://localhost.evil/", "TESSALY://localhost/",
                            "https://localhost/", "about:blank", "tessaly://other/"})
        EXPECT_FALSE(is_local_page(uri)) << uri;
}

}  // namespace
}  // namespace tessaly::shell
