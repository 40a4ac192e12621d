/*
 * Tests how the starting log threshold comes from configuration text and files, how set_log_level
 * maps a level name onto a LogLevelState and the global maximum level, and how log_level_filter
 * compares record levels with a shared state. In the text form, logLevel 0 gives 0, 1 gives 1, 2
 * gives 3 and 3 gives 4. Every other case in the table gives the default 3: other values, other
 * JSON types, other keys and malformed text. The SetLogLevel fixture raises the global maximum to
 * 5 before each test and lowers it to 0 after, so the tests that move it leave nothing behind.
 */
#include "logger/log_level.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logger/test_util.h"

namespace tessaly::logger {
namespace {

using testing::TempDir;
using testing::write_file;

// One configuration text and the threshold that threshold_from_config must return for it.
struct ConfigCase {
    std::string text;
    unsigned threshold;
};

// Only an integer literal from 0 to 3 counts, under the exact top-level key "logLevel" of a single
// object; no case maps to threshold 2, and float spellings such as 2.0 or 3e0 are rejected even
// though their value is whole.
TEST(InitialThreshold, FollowsTheLogLevelTable) {
    // The cases go from the four accepted values to out-of-range and huge integers, floats,
    // strings and other JSON types, a misspelled or nested key, non-object roots, malformed JSON,
    // and raw bytes: some byte sequences in a string make the whole text rejected, while the one
    // in the "caf" case is accepted. The std::string(ptr, len) forms keep NUL bytes that a plain
    // literal would cut off: 15 bytes of object, the NUL and a brace make 17, and the second form
    // counts 25 with the NUL inside the string value.
    const std::vector<ConfigCase> cases = {
        {R"({"logLevel": 0})", 0},
        {R"({"logLevel": 1})", 1},
        {R"({"logLevel": 2})", 3},
        {R"({"logLevel": 3})", 4},
        {R"({"debugModeEnabled": true, "logLevel": 3, "other": [1, 2]})", 4},
        {"{\n  \"logLevel\": 1\n}", 1},
        {R"({"logLevel": 4})", 3},
        {R"({"logLevel": 7})", 3},
        {R"({"logLevel": -1})", 3},
        {R"({"logLevel": 18446744073709551615})", 3},
        {R"({"logLevel": 99999999999999999999999})", 3},
        {R"({"logLevel": 2.0})", 3},
        {R"({"logLevel": 3.0})", 3},
        {R"({"logLevel": 3e0})", 3},
        {R"({"logLevel": 1E0})", 3},
        {R"({"logLevel": 0.0})", 3},
        {R"({"logLevel": "3"})", 3},
        {R"({"logLevel": "0"})", 3},
        {R"({"logLevel": true})", 3},
        {R"({"logLevel": false})", 3},
        {R"({"logLevel": null})", 3},
        {R"({"logLevel": [0]})", 3},
        {R"({"logLevel": {"value": 0}})", 3},
        {R"({"loglevel": 0})", 3},
        {R"({"nested": {"logLevel": 0}})", 3},
        {R"({})", 3},
        {R"([{"logLevel": 0}])", 3},
        {R"(0)", 3},
        {R"("logLevel")", 3},
        {R"(null)", 3},
        {"", 3},
        {"   ", 3},
        {R"({"logLevel": 0)", 3},
        {R"({"logLevel": 0,})", 3},
        {R"({logLevel: 0})", 3},
        {R"({"logLevel": 0} trailing)", 3},
        {"\xEF\xBB\xBF{\"logLevel\": 0}", 3},
        {"{\"logLevel\": 0, \"name\": \"\xFF\xFE\"}", 3},
        {"{\"logLevel\": 0, \"name\": \"\xC0\xAF\"}", 3},
        {"{\"logLevel\": 1, \"name\": \"caf\xC3\xA9\"}", 1},
        {std::string("{\"logLevel\": 0}\0{", 17), 3},
        {std::string("{\"logLevel\": 0, \"a\": \"\0\"}", 25), 3},
    };
    // EXPECT rather than ASSERT, so every case is checked even after one fails, and each failure
    // prints its text.
    for (const auto& c : cases) {
        EXPECT_EQ(threshold_from_config(c.text), c.threshold) << "config: " << c.text;
    }
}

// Unreadable paths give 3, not an error: a missing file, a directory, and a path that runs below a
// regular file.
TEST(InitialThreshold, FromAFileThatCannotBeReadIsInfo) {
    TempDir dir;
    EXPECT_EQ(threshold_from_config_file(dir.path() / "missing.json"), 3u);
    EXPECT_EQ(threshold_from_config_file(dir.path()), 3u) << "a directory";
    write_file(dir.path() / "plain", "x");
    EXPECT_EQ(threshold_from_config_file(dir.path() / "plain" / "config.json"), 3u) << "below a file";

    write_file(dir.path() / "config.json", R"({"logLevel": 0})");
    EXPECT_EQ(threshold_from_config_file(dir.path() / "config.json"), 0u);
    // Overwriting the same file checks that a trailing newline is accepted as whitespace, so 3
    // still maps to 4.
    write_file(dir.path() / "config.json", "{\"logLevel\": 3}\n");
    EXPECT_EQ(threshold_from_config_file(dir.path() / "config.json"), 4u);
    // 15 bytes of object and one NUL make 16; the result 3 shows the file is not cut at the first
    // NUL but read in full and rejected.
    write_file(dir.path() / "config.json", std::string("{\"logLevel\": 0}\0", 16));
    EXPECT_EQ(threshold_from_config_file(dir.path() / "config.json"), 3u) << "a NUL after the object";
}

// A FIFO in place of the file would block a plain open() for ever.
TEST(InitialThreshold, FromAFifoIsInfoWithoutWaiting) {
    TempDir dir;
    const auto config = dir.path() / "config.json";
    // The FIFO has no writer, so a blocking open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    EXPECT_EQ(threshold_from_config_file(config), 3u);
}

// A whole-file read took 11.7 s and 2 GiB for a sparse file before the window opened.
TEST(InitialThreshold, ReadsAtMostABoundAndTakesALargerFileAsUnreadable) {
    TempDir dir;
    const auto config = dir.path() / "config.json";
    const std::string level0 = R"({"logLevel": 0})";
    // Spaces pad the file to exactly kMaxConfigFileBytes; trailing whitespace is valid JSON, so a
    // file of exactly the bound is still parsed.
    write_file(config, level0 + std::string(kMaxConfigFileBytes - level0.size(), ' '));
    EXPECT_EQ(threshold_from_config_file(config), 0u) << "exactly the bound";
    // One more space makes the file kMaxConfigFileBytes + 1 bytes, and the result is 3 rather than
    // the 0 that the leading object would give, so an oversized file is not parsed from a prefix.
    write_file(config, level0 + std::string(kMaxConfigFileBytes - level0.size() + 1, ' '));
    EXPECT_EQ(threshold_from_config_file(config), 3u) << "one byte past the bound";

    write_file(config, level0);
    // off_t{2} << 30 is 2147483648 bytes; truncate extends the small file with a hole, so its size
    // is far past the bound without using disk.
    ASSERT_EQ(::truncate(config.c_str(), off_t{2} << 30), 0);
    EXPECT_EQ(threshold_from_config_file(config), 3u) << "a 2 GiB sparse file";

    std::filesystem::remove(config);
    // /dev/zero, reached through a symlink, is not a regular file and never reaches end of file;
    // the call must still return 3.
    std::filesystem::create_symlink("/dev/zero", config);
    EXPECT_EQ(threshold_from_config_file(config), 3u) << "an endless device";
}

// A std::nullopt threshold marks a name that set_log_level must reject.
struct NameCase {
    std::string name;
    std::optional<unsigned> threshold;
};

// The global maximum level is shared by every test. SetUp puts it at 5 so the rejected cases can
// show it untouched, and TearDown puts it back to 0.
class SetLogLevel : public ::testing::Test {
  protected:
    void SetUp() override { set_max_level(5); }
    void TearDown() override { set_max_level(0); }
};

// Names must match exactly. Case differences, surrounding spaces, aliases, digits, prefixes and a
// trailing NUL all fail, and the error text carries the name as given.
TEST_F(SetLogLevel, AcceptsExactlyTheSixNames) {
    const std::vector<NameCase> cases = {
        {"off", 0},
        {"error", 1},
        {"warn", 2},
        {"info", 3},
        {"debug", 4},
        {"trace", 5},
        {"Info", std::nullopt},
        {"INFO", std::nullopt},
        {"", std::nullopt},
        {" info", std::nullopt},
        {"info ", std::nullopt},
        {"warning", std::nullopt},
        {"3", std::nullopt},
        {"inf", std::nullopt},
        {std::string("info\0", 5), std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh state at 3 and the maximum reset to 5 for each case, so every case starts from
        // the same point whatever the previous one changed.
        LogLevelState state(3);
        set_max_level(5);
        auto result = set_log_level(state, c.name);
        if (c.threshold) {
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_EQ(state.threshold(), *c.threshold) << c.name;
            EXPECT_EQ(max_level(), *c.threshold) << "facade follows: " << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), "Invalid log level: " + c.name);
            EXPECT_EQ(state.threshold(), 3u) << "unchanged after " << c.name;
            EXPECT_EQ(max_level(), 5u) << "facade unchanged after " << c.name;
        }
    }
}

// Setting the same name twice neither fails nor changes the result: debug leaves 4 in both the
// state and the global maximum.
TEST_F(SetLogLevel, TheSameNameTwiceLeavesTheSameState) {
    LogLevelState state(1);
    ASSERT_TRUE(set_log_level(state, "debug"));
    ASSERT_TRUE(set_log_level(state, "debug"));
    EXPECT_EQ(state.threshold(), 4u);
    EXPECT_EQ(max_level(), 4u);
}

// Every threshold from 0 to 5 is tried against every level; threshold 0 rejects them all. The
// Record overload must agree with the Level overload whatever the target and message.
TEST(LogLevelFilter, LetsThroughLevelsUpToTheThreshold) {
    const Level levels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
    for (unsigned threshold = 0; threshold <= 5; ++threshold) {
        auto state = std::make_shared<LogLevelState>(threshold);
        log_level_filter filter(state);
        for (Level level : levels) {
            bool expected = static_cast<unsigned>(level) <= threshold;
            EXPECT_EQ(filter.accept(level), expected)
                << "threshold " << threshold << " level " << unsigned(level);
            EXPECT_EQ(filter.accept(Record{level, "any target", "m"}), expected);
        }
    }
}

// The filter reads the state on each call instead of keeping the threshold it saw at construction.
// This test has no fixture, so it resets the global maximum that set_log_level moved.
TEST(LogLevelFilter, SeesChangesMadeThroughTheSharedState) {
    auto state = std::make_shared<LogLevelState>(3);
    log_level_filter filter(state);
    EXPECT_FALSE(filter.accept(Level::Debug));
    ASSERT_TRUE(set_log_level(*state, "warn"));
    EXPECT_TRUE(filter.accept(Level::Warn));
    EXPECT_FALSE(filter.accept(Level::Info));
    ASSERT_TRUE(set_log_level(*state, "off"));
    EXPECT_FALSE(filter.accept(Level::Error));
    set_max_level(0);
}

// The filter holds its own shared_ptr: after the caller's is reset, the filter still works and the
// state lives on. The weak_ptr expires only when the filter is destroyed at the end of the block.
TEST(LogLevelFilter, HoldsItsOwnReferenceToTheState) {
    auto state = std::make_shared<LogLevelState>(2);
    std::weak_ptr<LogLevelState> weak = state;
    {
        auto filter = std::make_unique<log_level_filter>(state);
        state.reset();
        EXPECT_TRUE(filter->accept(Level::Warn));
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tessaly::logger
