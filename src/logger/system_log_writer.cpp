#include "logger/system_log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include "logger/log_text.h"
#include "logger/output.h"

namespace tessaly::logger {

std::string daily_log_file_name(std::string_view date) { return "logs_" + std::string(date) + ".txt"; }

namespace {
// The refusals below are ours, not failures of the system: each is said once per file, so that
// a day's lines missing from the file are never a mystery, and never said again at every line.
void report_refused_once(const std::filesystem::path& path, std::string_view why) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    if (!said.insert(path.string()).second) return;
    write_line_to_fd(STDERR_FILENO, "Logger: refusing to write to log file " +
                                        escape_control_characters(path.string()) + ": " + std::string(why) +
                                        "; its lines go to standard output only");
}
}  // namespace

base::UniqueFd open_daily_log_file(const std::filesystem::path& log_dir, std::string_view date) {
    auto path = log_dir / daily_log_file_name(date);
    int fd;
    do {
        // No symlink as the file itself: a planted link must not redirect our appends.
        // Non-blocking, so that a FIFO in the file's place cannot hold the writer.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    const int open_error = errno;
    base::UniqueFd file(fd);
    struct stat st;
    if (!file) {
        if ((open_error == ELOOP || open_error == EISDIR || open_error == ENXIO) &&
            ::lstat(path.c_str(), &st) == 0)
            report_refused_once(path,
                                S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a regular file");
        return file;
    }
    if (::fstat(file.get(), &st) != 0) return base::UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        report_refused_once(path, "it is not a regular file");
        return base::UniqueFd();
    }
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
