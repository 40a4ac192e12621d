#pragma once
// Appends log entries to one file per local day, "logs_YYYYMMDD.txt" in its directory.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "logger/local_clock.h"

namespace tessaly::logger {

// "logs_{date}.txt"
std::string daily_log_file_name(std::string_view date);

// Opens log_dir/logs_{date}.txt for appending (created 0666 less the umask, never truncated,
// closed on exec, not through a symlink). An invalid fd when it cannot be opened. Only the
// refusals of a symlink or of something other than a regular file are reported, once per file
// and process, on standard error: "Logger: refusing to write to log file {path}: {why}; its lines go to
// standard output only".
base::UniqueFd open_daily_log_file(const std::filesystem::path& log_dir, std::string_view date);

class SystemLogWriter {
  public:
    // Opens today's file at once, so it exists (perhaps empty) as soon as the writer does.
    static std::shared_ptr<SystemLogWriter> create(std::filesystem::path log_dir,
                                                   Clock clock = system_clock());

    // A writer that never has a file: for a log directory that cannot be trusted.
    static std::shared_ptr<SystemLogWriter> create_without_file(Clock clock = system_clock());

    SystemLogWriter(const SystemLogWriter&) = delete;
    SystemLogWriter& operator=(const SystemLogWriter&) = delete;

    // Appends line + "\n" to the day's file in one write, switching files first when the date
    // differs from the last one seen. A failed write is reported on standard error only.
    void write_line(std::string_view line);

    const std::optional<std::filesystem::path>& log_dir() const { return log_dir_; }

  private:
    struct LogFileState {
        std::string current_date;
        base::UniqueFd file;
    };

    SystemLogWriter(std::optional<std::filesystem::path> log_dir, Clock clock);

    const std::optional<std::filesystem::path> log_dir_;
    const Clock clock_;
    std::mutex file_state_mutex_;
    LogFileState file_state_;
};

}  // namespace tessaly::logger
