#pragma once
// What start-up builds for logging: the initial threshold and the two daily writers. Each of
// these finds the configuration directory afresh. All failures are silent.

#include <filesystem>
#include <memory>

#include "logger/config_dir.h"
#include "logger/local_clock.h"
#include "logger/system_log_writer.h"

namespace tessaly::logger {

// From logLevel in config.json; 3 when there is no configuration directory or no usable value.
unsigned initial_threshold(const ConfigDirSources& sources = process_config_dir_sources());

// Creates the directory with its parents (0777 less the umask). False when it is not there after.
bool create_log_directory(const std::filesystem::path& dir);

// Creates the directory with mode 0700 (its parents as create_log_directory does), so that
// others never get write access to it, whatever the umask. False when it is not there after.
bool create_private_directory(const std::filesystem::path& dir);

// True for a real directory (not a symlink) owned by this user and not writable by others.
bool is_own_directory(const std::filesystem::path& dir);

// Writer 1, for log_system: the log directory, or kFallbackLogDirectory without a configuration
// directory, which is created 0700. Always built; it has no file when the day's file cannot be
// opened, or when the fallback directory belongs to another user or is writable by others.
std::shared_ptr<SystemLogWriter> create_log_system_writer(
    const ConfigDirSources& sources = process_config_dir_sources(), Clock clock = system_clock(),
    const std::filesystem::path& fallback_dir = kFallbackLogDirectory);

// Writer 2, for the record lines: null without a configuration directory or when the log
// directory cannot be created.
std::shared_ptr<SystemLogWriter> create_record_writer(
    const ConfigDirSources& sources = process_config_dir_sources(), Clock clock = system_clock());

}  // namespace tessaly::logger
