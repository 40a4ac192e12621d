/*
 * Checks that a FIFO where the config file or the day's log file is expected gives the default
 * threshold 3 and no log file descriptor, without blocking. The fixture makes its own directory
 * under the system temporary directory and removes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "logger/log_level.h"
#include "logger/system_log_writer.h"

namespace tessaly::logger {
namespace {

// A FIFO where a file is expected would block a plain open() for ever.
class AFifoInPlaceOfAFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time from sharing
        // the directory.
        dir_ = std::filesystem::temp_directory_path() / ("fifo-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(AFifoInPlaceOfAFile, GivesTheDefaultThresholdWithoutWaiting) {
    auto config = dir_ / "config.json";
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    EXPECT_EQ(threshold_from_config_file(config), 3u);
}

TEST_F(AFifoInPlaceOfAFile, LeavesTheWriterWithoutAFile) {
    auto log = dir_ / daily_log_file_name("20260105");
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    EXPECT_FALSE(open_daily_log_file(dir_, "20260105"));
}

}  // namespace
}  // namespace tessaly::logger
