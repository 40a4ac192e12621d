#pragma once
// The host's log line forms, the line formatter of the logging service and the log_system body.

#include <memory>
#include <string>
#include <string_view>

#include "logger/local_clock.h"
#include "logger/log.h"
#include "logger/log_dispatch.h"
#include "logger/system_log_writer.h"

namespace tessaly::logger {

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
std::string_view level_word(Level level);

// "[HH:MM:SS][LEVEL] message"
std::string record_line(const LocalTime& time, Level level, std::string_view message);
// "[HH:MM:SS][SYSTEM] message"
std::string system_line(const LocalTime& time, std::string_view message);

// The logging service's line formatter: appends each record's line to the file writer (when it
// has one) and then hands it to the service's output, so a record is in the file before it is
// on standard output.
class format_log_line : public LogLineFormatter {
  public:
    explicit format_log_line(std::shared_ptr<SystemLogWriter> writer, Clock clock = system_clock());
    void format_record(const LineOutput& output, const Record& record) const override;

  private:
    std::shared_ptr<SystemLogWriter> writer_;  // may be null
    Clock clock_;
};

// The body of the log_system command: no threshold applies. The line goes to standard output
// (a closed reader is ignored) and then to the writer.
void log_system(SystemLogWriter& writer, std::string_view message, const Clock& clock = system_clock());

}  // namespace tessaly::logger
