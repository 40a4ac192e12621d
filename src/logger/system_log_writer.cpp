#include "logger/system_log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "logger/output.h"

namespace tessaly::logger {

std::string daily_log_file_name(std::string_view date) { return "logs_" + std::string(date) + ".txt"; }

base::UniqueFd open_daily_log_file(const std::filesystem::path& log_dir, std::string_view date) {
    auto path = log_dir / daily_log_file_name(date);
    int fd;
    do {
        // No symlink as the file itself: a planted link must not redirect our appends.
        // Non-blocking, so that a FIFO in the file's place cannot hold the writer.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    base::UniqueFd file(fd);
    struct stat st;
    if (file && (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))) return base::UniqueFd();
    return file;
}

std::shared_ptr<SystemLogWriter> SystemLogWriter::create(std::filesystem::path log_dir, Clock clock) {
    return std::shared_ptr<SystemLogWriter>(new SystemLogWriter(std::move(log_dir), std::move(clock)));
}

std::shared_ptr<SystemLogWriter> SystemLogWriter::create_without_file(Clock clock) {
    return std::shared_ptr<SystemLogWriter>(new SystemLogWriter(std::nullopt, std::move(clock)));
}

SystemLogWriter::SystemLogWriter(std::optional<std::filesystem::path> log_dir, Clock clock)
    : log_dir_(std::move(log_dir)), clock_(std::move(clock)) {
    file_state_.current_date = format_date(clock_());
    if (log_dir_) file_state_.file = open_daily_log_file(*log_dir_, file_state_.current_date);
}

void SystemLogWriter::write_line(std::string_view line) {
    // Built and dated before the lock, so the lock covers only the switch and the append.
    std::string today = format_date(clock_());
    std::string entry;
    entry.reserve(line.size() + 1);
    entry.append(line);
    entry.push_back('\n');

    std::lock_guard lock(file_state_mutex_);
    if (file_state_.current_date != today) {
        // Any difference counts, also a clock set back. A failed open is not retried until the
        // date changes again.
        file_state_.file = log_dir_ ? open_daily_log_file(*log_dir_, today) : base::UniqueFd();
        file_state_.current_date = std::move(today);
    }
    if (!file_state_.file) return;
    if (int error = write_all(file_state_.file.get(), entry); error != 0) {
        write_line_to_fd(STDERR_FILENO,
                         "Logger: failed to write to log file: " + std::system_category().message(error));
    }
}

}  // namespace tessaly::logger
