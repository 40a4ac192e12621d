/*
 * Tests the logging pipeline end to end: the facade calls log, logf and log_record, the
 * LogDispatch that filters by a shared LogLevelState threshold and formats each line for a
 * SystemLogWriter file and for targets, and the GLib log writer that turns GLib messages into
 * facade records. The fixture pins the clock to one fixed local time, so each line starts
 * [09:05:03], and it replaces standard output with a LinesSeen target. TearDown clears the logger
 * and closes the facade, so each test starts from no logger and maximum 0. The standalone tests
 * cover swapping loggers while other threads log, and the mapping of GLib levels and domains.
 */
#include "logger/log_dispatch.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "glib_warnings.h"
#include "logger/glib_log.h"
#include "logger/log.h"
#include "logger/log_level.h"
#include "logger/log_line.h"
#include "logger/test_util.h"

namespace tessaly::logger {
namespace {

using testing::at;
using testing::read_file;
using testing::TempDir;

// Collects the lines a target receives; the mutex guards them because logging may run on other
// threads.
class LinesSeen {
  public:
    LogTarget target() {
        // Captures this, so the fixture clears the logger in TearDown before this object goes
        // away.
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Hands back the lines seen so far and leaves the list empty for the next check.
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The whole pipeline as start-up builds it: shared threshold, filter, formatter with a writer,
// a target in place of standard output, installed as the facade's logger.
class LoggingPipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        state = std::make_shared<LogLevelState>(3);
        writer = SystemLogWriter::create(dir.path(), clock);
        install_log_dispatch(std::make_shared<const LogDispatch>(
            std::make_unique<log_level_filter>(state), std::make_unique<format_log_line>(writer, clock),
            std::vector<LogTarget>{seen.target()}));
    }
    void TearDown() override {
        set_logger(nullptr);
        // Maximum 0 leaves the facade closed for whatever test runs next.
        set_max_level(0);
    }
    std::string file() { return read_file(dir.path() / "logs_20250105.txt"); }
    void log_every_level() {
        log(Level::Error, "t", "e");
        log(Level::Warn, "t", "w");
        log(Level::Info, "t", "i");
        log(Level::Debug, "t", "d");
        log(Level::Trace, "t", "r");
    }

    static LocalTime clock() { return at(2025, 1, 5, 9, 5, 3); }
    TempDir dir;
    std::shared_ptr<LogLevelState> state;
    std::shared_ptr<SystemLogWriter> writer;
    LinesSeen seen;
};

TEST_F(LoggingPipeline, OpensTheFacadeToEveryLevelSoTheThresholdAloneDecides) {
    // Installing the dispatch opens the facade to level 5, so the threshold of 3 alone drops Debug
    // and Trace.
    EXPECT_EQ(max_level(), 5u);
    log_every_level();
    std::vector<std::string> expected = {"[09:05:03][ERROR] e", "[09:05:03][WARN] w", "[09:05:03][INFO] i"};
    EXPECT_EQ(seen.take(), expected);
    // Targets get each line bare, and the file gets the same lines each ending in a newline.
    EXPECT_EQ(file(), "[09:05:03][ERROR] e\n[09:05:03][WARN] w\n[09:05:03][INFO] i\n");
}

TEST_F(LoggingPipeline, FollowsSetLogLevel) {
    ASSERT_TRUE(set_log_level(*state, "warn"));
    log_every_level();
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"[09:05:03][ERROR] e", "[09:05:03][WARN] w"}));

    ASSERT_TRUE(set_log_level(*state, "trace"));
    log_every_level();
    // "trace" passes all five levels.
    EXPECT_EQ(seen.take().size(), 5u);

    // A wrong-case name is refused and the threshold stays at trace, as the next line shows.
    EXPECT_FALSE(set_log_level(*state, "INFO"));
    log(Level::Trace, "t", "still trace");
    EXPECT_EQ(seen.take(), std::vector<std::string>{"[09:05:03][TRACE] still trace"});
}

TEST_F(LoggingPipeline, AtThresholdZeroOnlyLogSystemLinesAreWritten) {
    // "off" drops every level, including records handed over directly.
    ASSERT_TRUE(set_log_level(*state, "off"));
    log_every_level();
    log_record(Record{Level::Error, "webview", "page error"});
    testing::FdCapture out(STDOUT_FILENO);
    // log_system bypasses the threshold and writes to standard output and the file, but never to
    // the targets.
    log_system(*writer, "Log level changed to: off", clock);
    EXPECT_EQ(out.finish(), "[09:05:03][SYSTEM] Log level changed to: off\n");
    EXPECT_TRUE(seen.take().empty());
    EXPECT_EQ(file(), "[09:05:03][SYSTEM] Log level changed to: off\n");
}

TEST_F(LoggingPipeline, RecordsHandedOverDirectlyMeetOnlyTheFilter) {
    ASSERT_TRUE(set_log_level(*state, "debug"));
    set_max_level(1);  // would stop host records at Warn and below
    log(Level::Debug, "t", "host debug");
    log_record(Record{Level::Debug, "webview", "page debug"});
    // Past the facade's maximum the debug record still meets the threshold, which drops only the
    // trace record.
    log_record(Record{Level::Trace, "webview", "page trace"});
    EXPECT_EQ(seen.take(), std::vector<std::string>{"[09:05:03][DEBUG] page debug"});
}

// Counts how often it is formatted, which shows whether logf built its message.
struct Counted {
    int* formatted;
};
std::ostream& operator<<(std::ostream& out, const Counted& c) {
    ++*c.formatted;
    return out << "counted";
}

TEST_F(LoggingPipeline, LogfFillsPlaceholdersAndBuildsNothingAboveTheMaximum) {
    // Placeholders are filled in order, doubled braces print as single braces, and true prints as
    // the word true.
    logf(Level::Info, "t", "{} of {} at {}% {{kept}} {}", 3, std::string("five"), 2.5, true);
    EXPECT_EQ(seen.take(), std::vector<std::string>{"[09:05:03][INFO] 3 of five at 2.5% {kept} true"});
    // With more placeholders than arguments, the extra ones stay as literal text.
    logf(Level::Info, "t", "more {} than {}", "placeholders");
    EXPECT_EQ(seen.take(), std::vector<std::string>{"[09:05:03][INFO] more placeholders than {}"});

    int formatted = 0;
    // Maximum 3 stops Debug, so the Debug call must never format its argument, while the Info call
    // formats it once.
    set_max_level(3);
    logf(Level::Debug, "t", "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 0);
    logf(Level::Info, "t", "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 1);
}

TEST(Facade, DropsEverythingWithoutALoggerAndSurvivesSwapsWhileOthersLog) {
    set_logger(nullptr);
    set_max_level(5);
    log(Level::Error, "t", "nobody listens");

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
        loggers.emplace_back([&] {
            while (!stop) log(Level::Info, "t", "m");
        });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Swaps loggers at least 2000 times and until the loggers have counted 1000 messages in total,
    // giving up after 60 seconds.
    for (int i = 0; (i < 2000 || calls < 1000) && std::chrono::steady_clock::now() < deadline; ++i) {
        auto counter = std::make_shared<std::atomic<long>>(0);
        // The counter is captured by value, so it lives as long as the logger rather than the loop
        // iteration; calls is shared across all of them.
        set_logger([counter, &calls](const Record& r) {
            if (r.message == "m") {
                ++*counter;
                ++calls;
            }
        });
    }
    stop = true;
    for (auto& t : loggers) t.join();
    // The threads are joined first, so no call can reach a logger that captures the local calls
    // after this.
    set_logger(nullptr);
    set_max_level(0);
    EXPECT_GE(calls.load(), 1000);
}

TEST(GlibLog, MapsGlibLevelsToRecordLevels) {
    struct Case {
        GLogLevelFlags flags;
        Level level;
    };
    // CRITICAL also maps to Error and the fatal flag changes nothing, while MESSAGE counts as Info
    // and user-defined levels fall to Debug.
    const std::vector<Case> cases = {
        {G_LOG_LEVEL_ERROR, Level::Error},
        {GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), Level::Error},
        {G_LOG_LEVEL_CRITICAL, Level::Error},
        {G_LOG_LEVEL_WARNING, Level::Warn},
        {G_LOG_LEVEL_MESSAGE, Level::Info},
        {G_LOG_LEVEL_INFO, Level::Info},
        {G_LOG_LEVEL_DEBUG, Level::Debug},
        {GLogLevelFlags(1 << G_LOG_LEVEL_USER_SHIFT), Level::Debug},
    };
    for (const auto& c : cases) EXPECT_EQ(level_from_glib(c.flags), c.level) << c.flags;
}

// Keeps owned copies of the target and message, so they survive after the callback returns.
struct SeenRecord {
    Level level;
    std::string target;
    std::string message;
    bool operator==(const SeenRecord&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SeenRecord& r) {
    return out << unsigned(r.level) << " " << r.target << ": " << r.message;
}

TEST(GlibLog, RoutesGlibMessagesIntoTheFacadeWithTheirDomain) {
    std::vector<SeenRecord> records;
    set_logger([&](const Record& r) {
        records.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
    set_max_level(5);
    install_glib_log_writer();
    install_glib_log_writer();  // a second call must not trip GLib's once-only rule
    // Warnings and criticals logged below would otherwise abort the test program, since it runs
    // with them fatal.
    tessaly::testing::ExpectedGLibWarnings expected_warnings;

    g_log("Gtk", G_LOG_LEVEL_WARNING, "width %d too small", 3);
    g_log("WebKit", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "message");
    g_log("GLib-GIO", G_LOG_LEVEL_INFO, "info");
    g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "debug");
    // Structured messages are formatted too, and the record keeps their domain as its target.
    g_log_structured("Structured", G_LOG_LEVEL_WARNING, "CODE_FILE", "x.c", "MESSAGE", "structured %s",
                     "text");
    // Maximum 2 stops Info, so the MESSAGE below never becomes a record and is absent from the
    // expected list.
    set_max_level(2);
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "above the maximum");
    set_logger(nullptr);
    set_max_level(0);

    std::vector<SeenRecord> expected = {
        {Level::Warn, "Gtk", "width 3 too small"}, {Level::Error, "WebKit", "assertion failed"},
        {Level::Info, "GLib-GIO", "message"},      {Level::Info, "GLib-GIO", "info"},
        {Level::Debug, "GLib-GIO", "debug"},       {Level::Warn, "Structured", "structured text"},
    };
    EXPECT_EQ(records, expected);
}

TEST_F(LoggingPipeline, GlibMessagesMeetTheSameThresholdAndFormat) {
    // GLib messages go through the same threshold and formatter as the host's own lines, so at
    // "warn" only the Gtk warning reaches the targets and the file.
    install_glib_log_writer();
    tessaly::testing::ExpectedGLibWarnings expected_warnings;
    ASSERT_TRUE(set_log_level(*state, "warn"));
    g_log("Gtk", G_LOG_LEVEL_WARNING, "theme parsing error");
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "not shown");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "not shown either");
    EXPECT_EQ(seen.take(), std::vector<std::string>{"[09:05:03][WARN] theme parsing error"});
    EXPECT_EQ(file(), "[09:05:03][WARN] theme parsing error\n");
}

}  // namespace
}  // namespace tessaly::logger
