/*
 * Builds start-up logging from the configuration directory, looked up anew by each function: the
 * threshold from config.json, a log_system writer with a private fallback directory, and a record
 * writer with no fallback.
 */
#include "logger/log_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "logger/log_level.h"

namespace tessaly::logger {

unsigned initial_threshold(const ConfigDirSources& sources) {
    auto dir = config_directory(sources);
    if (!dir) return kDefaultThreshold;
    return threshold_from_config_file(user_config_file(*dir));
}

bool create_log_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    // Success is judged by is_directory afterwards, so a directory that already existed counts as
    // created.
    return std::filesystem::is_directory(dir, ec);
}

bool create_private_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    // EEXIST passes, so a directory made earlier by anyone gets here and its owner is left to
    // is_own_directory; the umask can only remove bits from 0700, never add them.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(dir, ec);
}

bool is_own_directory(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    // lstat keeps a symlink from counting as the directory it points to. Only the others' write
    // bit is checked: 0755 or 0775 of ours passes, 0777 fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
}

std::shared_ptr<SystemLogWriter> create_log_system_writer(const ConfigDirSources& sources, Clock clock,
                                                          const std::filesystem::path& fallback_dir) {
    if (auto dir = config_directory(sources)) {
        auto log_dir = log_directory(*dir);
        // Its result is ignored; if the directory is missing, the writer is still made and simply
        // has no file.
        create_log_directory(log_dir);
        return SystemLogWriter::create(std::move(log_dir), std::move(clock));
    }
    // A fixed name under /tmp may have been made by another user, who could then plant files
    // and links in it; only a directory of our own is written to.
    create_private_directory(fallback_dir);
    if (!is_own_directory(fallback_dir)) return SystemLogWriter::create_without_file(std::move(clock));
    return SystemLogWriter::create(fallback_dir, std::move(clock));
}

std::shared_ptr<SystemLogWriter> create_record_writer(const ConfigDirSources& sources, Clock clock) {
    auto dir = config_directory(sources);
    if (!dir) return nullptr;
    auto log_dir = log_directory(*dir);
    if (!create_log_directory(log_dir)) return nullptr;
    return SystemLogWriter::create(std::move(log_dir), std::move(clock));
}

}  // namespace tessaly::logger
