#pragma once
// The process's log threshold, the record filter that applies it and the set_log_level command.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "logger/log.h"
#include "logger/log_dispatch.h"

namespace tessaly::logger {

// The threshold used whenever the configuration gives no usable one: info.
inline constexpr unsigned kDefaultThreshold = 3;

// Host threshold 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace.
class LogLevelState {
  public:
    explicit LogLevelState(unsigned threshold);
    LogLevelState(const LogLevelState&) = delete;
    LogLevelState& operator=(const LogLevelState&) = delete;

    unsigned threshold() const;
    bool passes(Level level) const;
    // Stores the threshold and the facade's maximum level under one lock, so that the two are
    // never seen out of step.
    void set_threshold(unsigned threshold);

  private:
    mutable std::mutex mutex_;
    unsigned threshold_;
};

// The initial threshold from the text of config.json: its logLevel 0, 1, 2, 3 give 0, 1, 3, 4;
// anything else (other numbers, non-integers, a missing member, invalid JSON) gives 3.
unsigned threshold_from_config(std::string_view text);
// The largest config.json that is read; the file holds two short members.
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;

// The same for a file; a file that is missing, is not a regular file, cannot be read or is larger
// than kMaxConfigFileBytes gives 3. Never blocks on a FIFO.
unsigned threshold_from_config_file(const std::filesystem::path& path);

// "off" 0, "error" 1, "warn" 2, "info" 3, "debug" 4, "trace" 5; exact, case-sensitive.
std::optional<unsigned> threshold_from_name(std::string_view name);

// Lets a record pass when its level is at most the shared threshold; the target plays no part.
class log_level_filter : public LogRecordFilter {
  public:
    explicit log_level_filter(std::shared_ptr<LogLevelState> state);
    bool accept(Level level) const;
    bool accept(const Record& record) const override;

  private:
    std::shared_ptr<LogLevelState> state_;
};

// The body of the set_log_level command. Fails with "Invalid log level: {}" and changes nothing
// when the name is not one of the six.
std::expected<void, std::string> set_log_level(LogLevelState& state, std::string_view level);

}  // namespace tessaly::logger
