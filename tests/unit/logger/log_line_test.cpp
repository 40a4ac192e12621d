/*
 * Tests the text of record and system log lines and the format_log_line path, which appends a line
 * to the day's file and then hands it to a LineOutput. It also tests log_system, which sends a
 * system line to standard output and to the file. A line is a bracketed HH:MM:SS time, a bracketed
 * level tag, a space and the message unchanged. Forked children check that writing to a pipe with
 * no reader returns EPIPE instead of killing the process. They also check that the process's
 * SIGPIPE disposition, mask and pending set are left as they were found.
 */
#include "logger/log_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "logger/output.h"
#include "logger/test_util.h"

namespace tessaly::logger {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::FakeClock;
using testing::FdCapture;
using testing::read_file;
using testing::TempDir;

// Each time field is zero-padded to two digits. The message is appended as is: empty text,
// embedded line breaks and text that looks like format specifiers or tags are not escaped.
TEST(LogLine, HasTheRecordAndSystemForms) {
    struct Case {
        std::string line;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {record_line(at(2025, 1, 5, 9, 5, 3), Level::Info, "Debug config saved successfully"),
         "[09:05:03][INFO] Debug config saved successfully"},
        {record_line(at(2025, 1, 5, 0, 0, 0), Level::Error, "e"), "[00:00:00][ERROR] e"},
        {record_line(at(2025, 1, 5, 23, 59, 59), Level::Warn, "w"), "[23:59:59][WARN] w"},
        {record_line(at(2025, 1, 5, 10, 1, 2), Level::Debug, "d"), "[10:01:02][DEBUG] d"},
        {record_line(at(2025, 1, 5, 10, 1, 2), Level::Trace, "t"), "[10:01:02][TRACE] t"},
        {record_line(at(2025, 1, 5, 10, 1, 2), Level::Info, ""), "[10:01:02][INFO] "},
        {system_line(at(2025, 1, 5, 9, 5, 2), "TessalyClient launched"),
         "[09:05:02][SYSTEM] TessalyClient launched"},
        {system_line(at(2025, 1, 5, 9, 5, 2), ""), "[09:05:02][SYSTEM] "},
        {system_line(at(2025, 1, 5, 9, 5, 2), "Error: x\n  at a\n  at b"),
         "[09:05:02][SYSTEM] Error: x\n  at a\n  at b"},
        {system_line(at(2025, 1, 5, 9, 5, 2), "{} %s [x]"), "[09:05:02][SYSTEM] {} %s [x]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

// The output callback reads the file at the moment it is called, so the saved snapshot proves the
// file append finished first. The file copy ends with a newline that the handed line lacks, and
// the record's target appears in neither.
TEST(FormatLogLine, WritesTheFileBeforeHandingTheLineOn) {
    TempDir dir;
    FakeClock clock(at(2025, 1, 5, 9, 5, 3));
    auto writer = SystemLogWriter::create(dir.path(), clock.clock());
    format_log_line formatter(writer, clock.clock());
    auto file = dir.path() / "logs_20250105.txt";

    std::vector<std::string> handed;
    std::vector<std::string> file_at_hand_over;
    // The callback captures by reference, so it fills the test's vectors during format_record.
    LineOutput output = [&](std::string_view line) {
        handed.emplace_back(line);
        file_at_hand_over.push_back(read_file(file));
    };
    formatter.format_record(output, Record{Level::Warn, "net", "first\nsecond"});

    ASSERT_EQ(handed, std::vector<std::string>{"[09:05:03][WARN] first\nsecond"});
    EXPECT_EQ(file_at_hand_over[0], "[09:05:03][WARN] first\nsecond\n");
}

TEST(FormatLogLine, WithoutAWriterOnlyHandsTheLineOn) {
    // A null writer is allowed: the formatter still stamps the line from its own clock and calls
    // the output.
    format_log_line formatter(nullptr, [] { return at(2025, 1, 5, 1, 2, 3); });
    std::vector<std::string> handed;
    formatter.format_record([&](std::string_view line) { handed.emplace_back(line); },
                            Record{Level::Error, "x", "boom"});
    EXPECT_EQ(handed, std::vector<std::string>{"[01:02:03][ERROR] boom"});
}

// The file is chosen by the writer's clock when it appends, never by the time written in the line.
TEST(FormatLogLine, ALineBuiltBeforeMidnightGoesToTheFileOfTheDayItIsAppended) {
    TempDir dir;
    FakeClock writer_clock(at(2025, 1, 5, 23, 59, 59));
    auto writer = SystemLogWriter::create(dir.path(), writer_clock.clock());
    // The line is built at 23:59:59; by the time the writer dates it, it is the next day.
    format_log_line formatter(writer, [&] {
        auto built = at(2025, 1, 5, 23, 59, 59);
        writer_clock.set(at(2025, 1, 6, 0, 0, 0));
        return built;
    });
    formatter.format_record([](std::string_view) {}, Record{Level::Info, "t", "late"});
    EXPECT_EQ(read_file(dir.path() / "logs_20250106.txt"), "[23:59:59][INFO] late\n");
    // The earlier day's file exists but is empty, because creating the writer made it at once.
    EXPECT_EQ(read_file(dir.path() / "logs_20250105.txt"), "");
}

// log_system sends the same text to standard output and to the file, each with one newline added,
// even for an empty or multi-line message.
TEST(LogSystem, WritesTheSystemLineToStandardOutputAndTheFile) {
    TempDir dir;
    auto clock = [] { return at(2025, 1, 5, 9, 5, 2); };
    auto writer = SystemLogWriter::create(dir.path(), clock);
    FdCapture out(STDOUT_FILENO);
    log_system(*writer, "TessalyClient launched", clock);
    log_system(*writer, "", clock);
    log_system(*writer, "Report:\n  line two", clock);
    std::string expected =
        "[09:05:02][SYSTEM] TessalyClient launched\n"
        "[09:05:02][SYSTEM] \n"
        "[09:05:02][SYSTEM] Report:\n  line two\n";
    EXPECT_EQ(out.finish(), expected);
    EXPECT_EQ(read_file(dir.path() / "logs_20250105.txt"), expected);
}

// Standard output is a pipe whose reader has gone. Run in a child: if the write raised SIGPIPE
// the child would die of it.
TEST(LogSystem, SurvivesAClosedStandardOutputAndStillWritesTheFile) {
    TempDir dir;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Closing the read end and moving the write end onto descriptor 1 leaves standard output a
        // pipe with no reader, so every write to it fails.
        int p[2];
        if (pipe(p) != 0) _exit(10);
        close(p[0]);
        dup2(p[1], STDOUT_FILENO);
        close(p[1]);
        auto clock = [] { return at(2025, 1, 5, 9, 5, 2); };
        auto writer = SystemLogWriter::create(dir.path(), clock);
        log_system(*writer, "first", clock);
        // write_line_to_fd must report the failure as the error number EPIPE, not raise a signal.
        if (write_line_to_fd(STDOUT_FILENO, "direct") != EPIPE) _exit(11);
        // A second call after the failures shows the file is still appended to.
        log_system(*writer, "second", clock);

        // The process's own handling of SIGPIPE is left as it was: default, unblocked, none pending.
        struct sigaction action {};
        // Each check in the child exits with its own code from 10 up, so a non-zero status in the
        // parent tells which one failed.
        sigaction(SIGPIPE, nullptr, &action);
        if (action.sa_handler != SIG_DFL) _exit(12);
        sigset_t set;
        pthread_sigmask(SIG_BLOCK, nullptr, &set);
        if (sigismember(&set, SIGPIPE)) _exit(13);
        sigpending(&set);
        if (sigismember(&set, SIGPIPE)) _exit(14);
        _exit(0);
    }
    // The parent first rules out death by signal, which is what an unsuppressed SIGPIPE would
    // cause, and then requires exit code 0.
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir.path() / "logs_20250105.txt"),
              "[09:05:02][SYSTEM] first\n[09:05:02][SYSTEM] second\n");
}

// A SIGPIPE that was already waiting for the thread is not swallowed by our write.
TEST(Output, LeavesAnEarlierPendingSigpipeInPlace) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        // SIGPIPE is blocked and then raised, so it is already pending for the thread before the
        // write.
        pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
        raise(SIGPIPE);
        int p[2];
        if (pipe(p) != 0) _exit(10);
        close(p[0]);
        // The write to a pipe with no reader must not use up the SIGPIPE that was already pending,
        // nor leave the signal unblocked.
        if (write_line_to_fd(p[1], "x") != EPIPE) _exit(11);
        sigset_t pending;
        sigpending(&pending);
        if (!sigismember(&pending, SIGPIPE)) _exit(12);
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        if (!sigismember(&mask, SIGPIPE)) _exit(13);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "signalled " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tessaly::logger
