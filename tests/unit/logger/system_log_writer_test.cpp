/*
 * Tests the daily log file and SystemLogWriter. The file name is built from the date as eight
 * digits, and the file is opened for appending with close-on-exec. It is never truncated and never
 * opened through a symlink or when something else stands under its name. The writer creates the
 * day's file when it is created and appends each line with one newline, unbuffered. It reopens
 * only when the clock's date differs from the last one, forward or back, and a failed open waits
 * for the next change of date. Refusals are reported on standard error once per path and failed
 * writes every time, while a missing directory is silent.
 */
#include "logger/system_log_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "logger/test_util.h"

namespace tessaly::logger {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::FakeClock;
using testing::FdCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// How many of this process's descriptors are open on the file.
int open_descriptors_on(const fs::path& file) {
    int count = 0;
    // fs::canonical throws if the file is gone, so callers pass only existing files. Each
    // /proc/self/fd link is read and compared with it, and links that cannot be read are skipped.
    auto wanted = fs::canonical(file);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target == wanted) ++count;
    }
    return count;
}

// format_date pads month and day to two digits, so each name carries eight date digits.
TEST(DailyLogFile, IsNamedAfterTheDate) {
    EXPECT_EQ(daily_log_file_name("20250105"), "logs_20250105.txt");
    EXPECT_EQ(format_date(at(2025, 1, 5)), "20250105");
    EXPECT_EQ(format_date(at(2024, 12, 31)), "20241231");
}

// With umask 027, 0666 & ~027 gives 0640. The returned descriptor must also have close-on-exec and
// append mode, and the umask is restored at once so it does not affect other tests.
TEST(DailyLogFile, IsCreatedWithModeSixSixSixLessTheUmask) {
    TempDir dir;
    mode_t old = umask(027);
    auto fd = open_daily_log_file(dir.path(), "20250105");
    umask(old);
    ASSERT_TRUE(fd);
    struct stat st {};
    ASSERT_EQ(stat((dir.path() / "logs_20250105.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fd.get(), F_GETFL) & O_APPEND, 0);
}

// A file already there for the day keeps its contents, and the writer appends after them.
TEST(DailyLogFile, IsNeverTruncated) {
    TempDir dir;
    write_file(dir.path() / "logs_20250105.txt", "earlier\n");
    auto writer = SystemLogWriter::create(dir.path(), [] { return at(2025, 1, 5); });
    writer->write_line("later");
    EXPECT_EQ(read_file(dir.path() / "logs_20250105.txt"), "earlier\nlater\n");
}

// Opening does not create a missing directory; only the file itself would be created.
TEST(DailyLogFile, CannotBeOpenedInAMissingDirectory) {
    TempDir dir;
    EXPECT_FALSE(open_daily_log_file(dir.path() / "missing", "20250105"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// Two writers meet the same symlink, yet the refusal is printed once for both and for all their
// lines, so the report is kept once per path, not once per writer. The symlink's target stays
// untouched.
TEST(DailyLogFile, IsNotOpenedThroughASymlinkAndSaysSoOnce) {
    TempDir dir;
    write_file(dir.path() / "victim", "untouched\n");
    const auto file = dir.path() / "logs_20250105.txt";
    fs::create_symlink(dir.path() / "victim", file);
    FdCapture err(STDERR_FILENO);
    auto writer1 = SystemLogWriter::create(dir.path(), [] { return at(2025, 1, 5); });
    auto writer2 = SystemLogWriter::create(dir.path(), [] { return at(2025, 1, 5); });
    writer1->write_line("planted");
    writer2->write_line("planted too");
    const std::string said = err.finish();
    EXPECT_EQ(read_file(dir.path() / "victim"), "untouched\n");
    EXPECT_EQ(said, "Logger: refusing to write to log file " + file.string() +
                        ": it is a symbolic link; its lines go to standard output only\n")
        << "once for both writers and all their lines";
}

// A directory and a FIFO under the day's names are both refused. Two rounds of opens must print
// one line per path and nothing more.
TEST(DailyLogFile, InPlaceOfSomethingElseIsRefusedAndSaidOnce) {
    TempDir dir;
    fs::create_directory(dir.path() / "logs_20250105.txt");
    // A FIFO would block a plain open() for ever: the writer is left without a file at once.
    ASSERT_EQ(::mkfifo((dir.path() / "logs_20250106.txt").c_str(), 0600), 0);
    FdCapture err(STDERR_FILENO);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(open_daily_log_file(dir.path(), "20250105"));
        EXPECT_FALSE(open_daily_log_file(dir.path(), "20250106"));
    }
    const std::string said = err.finish();
    for (auto date : {"20250105", "20250106"}) {
        const std::string line = "Logger: refusing to write to log file " +
                                 (dir.path() / daily_log_file_name(date)).string() +
                                 ": it is not a regular file; its lines go to standard output only\n";
        EXPECT_NE(said.find(line), std::string::npos) << said;
    }
    // Two newlines in all prove that neither path was reported a second time in the second round.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

// Unlike a refused file, a missing directory returns no descriptor and prints nothing.
TEST(DailyLogFile, AMissingDirectoryIsNotReported) {
    TempDir dir;
    FdCapture err(STDERR_FILENO);
    EXPECT_FALSE(open_daily_log_file(dir.path() / "missing", "20250105"));
    EXPECT_EQ(err.finish(), "");
}

// Creating the writer alone makes an empty file. Each write_line is on disk when it returns, and
// empty or multi-line text gets one newline added.
TEST(SystemLogWriter, CreatesTodaysFileAtOnceAndAppendsEachLineWithItsBreak) {
    TempDir dir;
    FakeClock clock(at(2025, 1, 5));
    auto writer = SystemLogWriter::create(dir.path(), clock.clock());
    auto file = dir.path() / "logs_20250105.txt";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);

    writer->write_line("[09:05:02][SYSTEM] TessalyClient launched");
    EXPECT_EQ(read_file(file), "[09:05:02][SYSTEM] TessalyClient launched\n")
        << "unbuffered: there on return";
    writer->write_line("");
    writer->write_line("two\nlines");
    EXPECT_EQ(read_file(file), "[09:05:02][SYSTEM] TessalyClient launched\n\ntwo\nlines\n");
}

// The date is checked when a line is written: after midnight the old file stays open and the new
// one does not exist until the next line. Going back a day reopens the earlier file and appends to
// it, and each switch closes the previous descriptor.
TEST(SystemLogWriter, SwitchesFilesOnAnyChangeOfDate) {
    TempDir dir;
    FakeClock clock(at(2025, 1, 5, 23, 59, 59));
    auto writer = SystemLogWriter::create(dir.path(), clock.clock());
    auto day5 = dir.path() / "logs_20250105.txt";
    auto day6 = dir.path() / "logs_20250106.txt";
    writer->write_line("before midnight");

    clock.set(at(2025, 1, 6, 0, 0, 0));
    EXPECT_EQ(open_descriptors_on(day5), 1) << "nothing written yet: the old file stays open";
    EXPECT_FALSE(fs::exists(day6));
    writer->write_line("after midnight");
    EXPECT_EQ(open_descriptors_on(day5), 0) << "the old file is closed by the switch";
    EXPECT_EQ(open_descriptors_on(day6), 1);

    clock.set(at(2025, 1, 5, 8));
    writer->write_line("clock set back");
    clock.set(at(2025, 1, 6, 0, 1));
    writer->write_line("forward again");

    EXPECT_EQ(read_file(day5), "before midnight\nclock set back\n");
    EXPECT_EQ(read_file(day6), "after midnight\nforward again\n");
    EXPECT_EQ(open_descriptors_on(day5), 0);
}

// The open fails at creation because the directory is missing. It is not tried again for that date
// even once the directory exists, and the next date opens normally.
TEST(SystemLogWriter, TriesAFailedOpenAgainOnlyAtTheNextChangeOfDate) {
    TempDir dir;
    auto log_dir = dir.path() / "logs";
    FakeClock clock(at(2025, 1, 5));
    FdCapture err(STDERR_FILENO);
    auto writer = SystemLogWriter::create(log_dir, clock.clock());
    writer->write_line("lost: no directory");

    fs::create_directory(log_dir);
    writer->write_line("lost: same date, no new try");
    EXPECT_FALSE(fs::exists(log_dir / "logs_20250105.txt"));

    clock.set(at(2025, 1, 6));
    writer->write_line("kept");
    EXPECT_EQ(read_file(log_dir / "logs_20250106.txt"), "kept\n");

    // The directory goes away while the file is open: entries still reach the open file.
    fs::remove_all(log_dir);
    writer->write_line("to the unlinked file");
    clock.set(at(2025, 1, 7));
    // At the change of date the reopen fails because the directory is gone, and the writer stays
    // without a file for that whole date.
    writer->write_line("lost: directory gone at the change of date");
    fs::create_directory(log_dir);
    clock.set(at(2025, 1, 8));
    writer->write_line("found again");
    EXPECT_EQ(read_file(log_dir / "logs_20250108.txt"), "found again\n");
    EXPECT_FALSE(fs::exists(log_dir / "logs_20250107.txt"));
    // None of the missing-directory failures print anything.
    EXPECT_EQ(err.finish(), "") << "a missing file is silent";
}

// Copies of the shared_ptr share one descriptor, which closes only when the last copy is released.
TEST(SystemLogWriter, ReleasesItsFileWithTheLastReference) {
    TempDir dir;
    auto writer = SystemLogWriter::create(dir.path(), [] { return at(2025, 1, 5); });
    auto copy = writer;
    writer.reset();
    EXPECT_EQ(open_descriptors_on(dir.path() / "logs_20250105.txt"), 1);
    copy.reset();
    EXPECT_EQ(open_descriptors_on(dir.path() / "logs_20250105.txt"), 0);
}

// A writer made by create_without_file never makes a file, even across a change of date. Working
// in the empty temporary directory shows that nothing is written relative to it either.
TEST(SystemLogWriter, WithoutFileWritesNothingAnywhere) {
    TempDir dir;
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    FakeClock clock(at(2025, 1, 5));
    auto writer = SystemLogWriter::create_without_file(clock.clock());
    writer->write_line("x");
    clock.set(at(2025, 1, 6));
    writer->write_line("y");
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A write fails for real: the file is already past the process's file-size limit. Run in a
// child, so the limit and the ignored SIGXFSZ stay there.
TEST(SystemLogWriter, ReportsAFailedWriteOnStandardErrorAndKeepsTheFile) {
    TempDir dir;
    auto file = dir.path() / "logs_20250105.txt";
    write_file(file, std::string(64, 'x'));
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(err_pipe[0]);
        dup2(err_pipe[1], STDERR_FILENO);
        // With SIGXFSZ ignored, writing past a 16-byte limit into a 64-byte file fails with a
        // "File too large" error instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto writer = SystemLogWriter::create(dir.path(), [] { return at(2025, 1, 5); });
        writer->write_line("first");
        writer->write_line("second");
        _exit(0);
    }
    // The parent closes its own write end first; otherwise the read below would never see end of
    // file after the child exits.
    close(err_pipe[1]);
    std::string err;
    char buffer[512];
    for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
    close(err_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Each failed line is reported on its own, and the file keeps its 64 bytes, so no part of a
    // line is added.
    EXPECT_EQ(err,
              "Logger: failed to write to log file: File too large\n"
              "Logger: failed to write to log file: File too large\n")
        << "each failed entry is reported, the later one tried again";
    EXPECT_EQ(fs::file_size(file), 64u);
}

// Two writers on one directory, several threads each, entries of many sizes, some spanning
// lines: every entry must stand whole in the file, and each thread's entries in its order.
TEST(SystemLogWriter, TwoWritersAppendingConcurrentlyNeverMixEntries) {
    TempDir dir;
    auto clock = [] { return at(2025, 1, 5); };
    auto writer1 = SystemLogWriter::create(dir.path(), clock);
    auto writer2 = SystemLogWriter::create(dir.path(), clock);
    constexpr int kThreads = 4;
    constexpr int kEntries = 400;

    // Entry bodies run from 0 to 2999 repeated letters. For writer 1, thread 2, entry 5: (185 +
    // 22) % 3000 gives 207 letters, each 'a' + (5 + 1 + 2) % 26, which is 'i'. Every seventh entry
    // gets a second line.
    auto entry = [](int w, int t, int n) {
        std::string text = "<" + std::to_string(w) + ":" + std::to_string(t) + ":" + std::to_string(n) + "> ";
        text.append(static_cast<size_t>((n * 37 + t * 11) % 3000), static_cast<char>('a' + (n + w + t) % 26));
        if (n % 7 == 0) text += "\ncontinued " + std::to_string(n);
        return text;
    };

    std::vector<std::thread> threads;
    for (int w = 1; w <= 2; ++w) {
        for (int t = 0; t < kThreads; ++t) {
            // The lambda copies w and t but takes the writers by reference, and each thread picks
            // its writer by w.
            threads.emplace_back([&, w, t] {
                auto& writer = w == 1 ? writer1 : writer2;
                for (int n = 0; n < kEntries; ++n) writer->write_line(entry(w, t, n));
            });
        }
    }
    for (auto& thread : threads) thread.join();

    std::string text = read_file(dir.path() / "logs_20250105.txt");
    std::map<std::pair<int, int>, int> next;  // (writer, thread) -> the entry expected next
    size_t pos = 0;
    int seen = 0;
    // The file is read entry by entry. The header gives writer, thread and index, and the entry
    // rebuilt from them must match byte for byte, so any interleaving of two entries breaks the
    // match.
    while (pos < text.size()) {
        int w = 0, t = 0, n = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + pos, "<%d:%d:%d> ", &w, &t, &n), 3) << "at byte " << pos;
        std::string expected = entry(w, t, n) + "\n";
        ASSERT_EQ(text.compare(pos, expected.size(), expected), 0) << "entry " << w << ":" << t << ":" << n;
        // Each pair's counter starts at 0, so one thread's entries must appear as 0, 1, 2 and so
        // on, with none skipped or reordered.
        EXPECT_EQ(n, next[std::make_pair(w, t)]++) << "order of thread " << w << ":" << t;
        pos += expected.size();
        ++seen;
    }
    // The total proves no entry was lost: 2 writers × 4 threads × 400 entries gives 3200.
    EXPECT_EQ(seen, 2 * kThreads * kEntries);
}

}  // namespace
}  // namespace tessaly::logger
