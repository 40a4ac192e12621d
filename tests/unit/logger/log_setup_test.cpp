/*
 * Tests the setup step: it finds the configuration directory through ConfigDirSources, reads the
 * starting threshold from config.json there, and builds two writers over its logs subdirectory.
 * These tests build ConfigDirSources from two callables that return optional strings: a lookup of
 * environment variables by name, and a second source that takes no arguments. When no directory is
 * found, create_record_writer returns null and the log-system writer uses a fallback path given by
 * the caller. That fallback is used only if it is a real directory that others cannot write.
 */
#include "logger/log_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "logger/test_util.h"

namespace tessaly::logger {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::FdCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Answers only XDG_CONFIG_HOME, with the temporary directory, and the second source gives nothing,
// so the logs path must come from that variable alone.
ConfigDirSources with_xdg(const fs::path& dir) {
    return {[dir](const char* name) -> std::optional<std::string> {
                if (std::string_view(name) == "XDG_CONFIG_HOME") return dir.string();
                return std::nullopt;
            },
            [] { return std::optional<std::string>(); }};
}

// Both sources empty: no configuration directory can be found.
ConfigDirSources with_nothing() {
    return {[](const char*) { return std::optional<std::string>(); },
            [] { return std::optional<std::string>(); }};
}

// A clock that always returns the same day, so every writer picks the same file.
Clock day5() {
    return [] { return at(2025, 1, 5); };
}

// The default threshold is 3 with no config file. Creating the writers makes the app and logs
// directories and an empty file for the day, and both writers then append to that one file in call
// order.
TEST(LogSetup, AFirstStartCreatesTheLogDirectoryAndAnEmptyDaysFile) {
    TempDir dir;
    auto sources = with_xdg(dir.path());
    EXPECT_EQ(initial_threshold(sources), 3u);
    auto writer1 = create_log_system_writer(sources, day5());
    auto writer2 = create_record_writer(sources, day5());
    ASSERT_NE(writer2, nullptr);
    auto file = dir.path() / "tessalyclient" / "logs" / "logs_20250105.txt";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    writer1->write_line("one");
    writer2->write_line("two");
    EXPECT_EQ(read_file(file), "one\ntwo\n");
}

// config.json lies directly in the app directory under XDG_CONFIG_HOME; the float 3.0 falls back
// to 3, as the text rules require.
TEST(LogSetup, ReadsTheInitialThresholdFromConfigJson) {
    TempDir dir;
    fs::create_directories(dir.path() / "tessalyclient");
    write_file(dir.path() / "tessalyclient" / "config.json",
               "{\n  \"debugModeEnabled\": true,\n  \"logLevel\": 1\n}");
    EXPECT_EQ(initial_threshold(with_xdg(dir.path())), 1u);
    write_file(dir.path() / "tessalyclient" / "config.json", "{\"logLevel\": 3.0}");
    EXPECT_EQ(initial_threshold(with_xdg(dir.path())), 3u);
}

// With nothing found, the threshold is 3 and create_record_writer is null, while the log-system
// writer creates the missing fallback directory and writes there.
TEST(LogSetup, WithoutAConfigurationDirectoryOnlyWriterOneExistsInTheFallback) {
    TempDir dir;
    auto fallback = dir.path() / "tessalyclient_logs";
    EXPECT_EQ(initial_threshold(with_nothing()), 3u);
    EXPECT_EQ(create_record_writer(with_nothing(), day5()), nullptr);
    auto writer1 = create_log_system_writer(with_nothing(), day5(), fallback);
    writer1->write_line("[09:05:02][SYSTEM] TessalyClient launched");
    EXPECT_EQ(read_file(fallback / "logs_20250105.txt"), "[09:05:02][SYSTEM] TessalyClient launched\n");
}

// A fallback directory with mode 0777, and a symlink standing where the fallback should be, are
// both refused: the writer is still returned, but it writes nothing into either.
TEST(LogSetup, AFallbackDirectoryThatOthersMayWriteIsNotUsed) {
    TempDir dir;
    auto fallback = dir.path() / "tessalyclient_logs";
    fs::create_directory(fallback);
    chmod(fallback.c_str(), 0777);
    auto writer1 = create_log_system_writer(with_nothing(), day5(), fallback);
    writer1->write_line("x");
    EXPECT_TRUE(fs::is_empty(fallback));

    auto elsewhere = dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    auto linked = dir.path() / "linked_logs";
    fs::create_directory_symlink(elsewhere, linked);
    create_log_system_writer(with_nothing(), day5(), linked)->write_line("y");
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a symlink in place of the directory";
}

// Even under umask 0, which would keep the mode asked for, the new directory must come out as
// 0700, so the mode does not depend on the umask. The umask is restored right after the call.
TEST(LogSetup, TheFallbackDirectoryIsMadeForThisUserAloneWhateverTheUmask) {
    TempDir dir;
    auto fallback = dir.path() / "tessalyclient_logs";
    mode_t old = umask(0);
    auto writer1 = create_log_system_writer(with_nothing(), day5(), fallback);
    umask(old);
    struct stat st {};
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    writer1->write_line("kept");
    EXPECT_EQ(read_file(fallback / "logs_20250105.txt"), "kept\n") << "the directory it made itself is used";
}

// A regular file where the app directory should be makes creation fail. The log-system writer is
// still returned and accepts lines, but the record writer is null.
TEST(LogSetup, ALogDirectoryThatCannotBeCreatedLeavesWriterOneWithoutFileAndNoWriterTwo) {
    TempDir dir;
    write_file(dir.path() / "tessalyclient", "a file where the directory should be");
    auto sources = with_xdg(dir.path());
    FdCapture err(STDERR_FILENO);
    auto writer1 = create_log_system_writer(sources, day5());
    ASSERT_NE(writer1, nullptr);
    writer1->write_line("to standard output only");
    EXPECT_EQ(create_record_writer(sources, day5()), nullptr);
    // The failure to create the directory prints nothing on standard error.
    EXPECT_EQ(err.finish(), "");
    EXPECT_FALSE(create_log_directory(dir.path() / "tessalyclient" / "logs"));
    // create_log_directory makes missing parents, and it returns true again when the directory
    // already exists.
    EXPECT_TRUE(create_log_directory(dir.path() / "a" / "b" / "c"));
    EXPECT_TRUE(create_log_directory(dir.path() / "a" / "b" / "c")) << "already there";
}

}  // namespace
}  // namespace tessaly::logger
