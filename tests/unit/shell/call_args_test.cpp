/*
 * Checks CallArgs, a reader over one Invoke call, where each refusal is a CallError naming the
 * argument and the command. It also checks the fixed texts of the CallError factories. call_of
 * builds each call directly, with no bridge message parsed. The one-argument string() words its
 * reason itself from the value's JSON type, while the other readers take their reason from the
 * caller. For a command named "plugin:fs|exists", command() and the texts give only the part after
 * the bar.
 */
#include "shell/call_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaly::shell {
namespace {

using nlohmann::json;

// Fills the four fields the readers look at; headers and raw default to none.
Invoke call_of(std::string command, json args, std::optional<std::string> raw = std::nullopt,
               std::map<std::string, std::string> headers = {}) {
    Invoke call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.raw_body = std::move(raw);
    call.headers = std::move(headers);
    return call;
}

// The refusal text, or a marker that fails the comparison when the argument was taken.
template <typename T>
std::string refusal(const std::expected<T, CallError>& answer) {
    return answer ? "<taken>" : answer.error().text;
}

TEST(TheArgumentRule, WordsEachFailureAsTheProgramsOwnCommandsAnswer) {
    const std::string pre = "invalid args `level` for command `set_log_level`: ";
    // Arguments that are an array or null count as a missing key, not a wrong type. Numbers keep
    // their written form, so 3.0 reads "3.0" and the largest unsigned 64-bit value is printed
    // whole. Lists and objects are named sequence and map.
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {json::object(), pre + "command set_log_level missing required key level"},
        {json::array({"level"}), pre + "command set_log_level missing required key level"},
        {nullptr, pre + "command set_log_level missing required key level"},
        {{{"level", 3}}, pre + "invalid type: integer `3`, expected a string"},
        {{{"level", -2}}, pre + "invalid type: integer `-2`, expected a string"},
        {{{"level", 18446744073709551615u}},
         pre + "invalid type: integer `18446744073709551615`, expected a string"},
        {{{"level", 1.5}}, pre + "invalid type: floating point `1.5`, expected a string"},
        {{{"level", 3.0}}, pre + "invalid type: floating point `3.0`, expected a string"},
        {{{"level", false}}, pre + "invalid type: boolean `false`, expected a string"},
        {{{"level", nullptr}}, pre + "invalid type: null, expected a string"},
        {{{"level", {1}}}, pre + "invalid type: sequence, expected a string"},
        {{{"level", {{"a", 1}}}}, pre + "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto call = call_of("set_log_level", c.args);
        auto level = CallArgs(call).string("level");
        EXPECT_EQ(refusal(level), c.error) << c.args.dump();
    }

    // With a raw body and null arguments, the reason names the bytes payload instead of a missing
    // key.
    auto raw = call_of("log_system", nullptr, "bytes");
    EXPECT_EQ(refusal(CallArgs(raw).string("message")),
              "invalid args `message` for command `log_system`: command log_system expected a value for key "
              "message but the IPC call used a bytes payload");

    // Keys other than the one asked for are ignored.
    auto good = call_of("set_log_level", {{"level", "debug"}, {"other", 1}});
    EXPECT_EQ(CallArgs(good).string("level"), "debug");
}

TEST(TheArgumentReader, NamesTheServicesCommandAndGivesItsOwnReason) {
    // "rid" and "big" sit either side of the 32-bit bound: 4294967295 is an id, 4294967296 is not.
    auto call = call_of("plugin:fs|exists", {{"path", 5},
                                             {"count", 7},
                                             {"rid", 4294967295u},
                                             {"o", {{"a", 1}}},
                                             {"neg", -1},
                                             {"big", 4294967296u},
                                             {"n", nullptr},
                                             {"s", "text"}});
    CallArgs args(call);
    // command() drops the "plugin:fs|" part, and so does every text below.
    EXPECT_EQ(args.command(), "exists");
    EXPECT_EQ(refusal(args.string("path", "expected a string")),
              "invalid args `path` for command `exists`: expected a string");
    EXPECT_EQ(refusal(args.string("missing", "expected a string")),
              "invalid args `missing` for command `exists`: expected a string");
    EXPECT_EQ(args.string("s", "expected a string"), "text");

    EXPECT_EQ(args.integer("count", "expected a number"), 7);
    EXPECT_EQ(args.integer("neg", "expected a number"), -1);
    EXPECT_EQ(refusal(args.integer("s", "expected a number")),
              "invalid args `s` for command `exists`: expected a number");
    // integer refuses an object as well as a string.
    EXPECT_FALSE(args.integer("o", "x"));

    EXPECT_EQ(args.id("rid", "expected a request id"), 4294967295u);
    EXPECT_EQ(args.id("count", "expected a request id"), 7u);
    // id refuses a negative number, a value over the bound, null, a string and a missing key.
    // optional_id gives none for the same keys instead of an error.
    for (const char* key : {"neg", "big", "n", "s", "missing"}) {
        EXPECT_EQ(refusal(args.id(key, "expected a request id")),
                  std::string("invalid args `") + key + "` for command `exists`: expected a request id");
        EXPECT_FALSE(args.optional_id(key)) << key;
    }

    ASSERT_TRUE(args.object("o", "expected an object"));
    EXPECT_EQ(**args.object("o", "expected an object"), json({{"a", 1}}));
    EXPECT_FALSE(args.object("s", "expected an object"));

    // find returns even a null value, while given treats null as absent.
    EXPECT_NE(args.find("n"), nullptr);
    EXPECT_EQ(args.given("n"), nullptr) << "null counts as not given";
    EXPECT_EQ(args.find("missing"), nullptr);
    EXPECT_EQ(args.optional_string("s"), "text");
    EXPECT_FALSE(args.optional_string("count"));
    EXPECT_EQ(args.invalid("x", "why").text, "invalid args `x` for command `exists`: why");
}

TEST(TheArgumentReader, ReadsHeadersAndArgumentsThatAreNoObject) {
    // The arguments are null and the body raw, so only header and optional_header reach "path";
    // find and string look at the arguments alone.
    auto call = call_of("plugin:fs|write_file", nullptr, "bytes", {{"path", "%2Fx"}});
    CallArgs args(call);
    EXPECT_EQ(args.command(), "write_file");
    EXPECT_EQ(args.header("path", "missing path header"), "%2Fx");
    EXPECT_EQ(refusal(args.header("options", "missing options header")),
              "invalid args `options` for command `write_file`: missing options header");
    EXPECT_FALSE(args.optional_header("options"));
    EXPECT_EQ(args.find("path"), nullptr);
    EXPECT_EQ(refusal(args.string("path", "expected a string")),
              "invalid args `path` for command `write_file`: expected a string");
}

TEST(TheCallErrors, CarryTheTextsTheBridgeAnswers) {
    EXPECT_EQ(CallError::not_allowed("plugin:fs|copy_file"),
              (CallError{"Command plugin:fs|copy_file not allowed by ACL"}));
    // The name is copied as given: the trailing space of "set_log_level " makes two spaces before
    // "not found".
    EXPECT_EQ(CallError::command_not_found("set_log_level "),
              (CallError{"Command set_log_level  not found"}));
    EXPECT_EQ(CallError::plugin_not_found("tray"), (CallError{"plugin tray not found"}));
    EXPECT_EQ(CallError::unsupported("plugin:fs|copy_file"),
              (CallError{"plugin:fs|copy_file is not supported by this program"}));
}

}  // namespace
}  // namespace tessaly::shell
