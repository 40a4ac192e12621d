#pragma once
// The logging service's pipeline: record -> filter -> line formatter -> targets.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "logger/log.h"

namespace tessaly::logger {

// Hand-over of one finished line (without its line break).
using LineOutput = std::function<void(std::string_view line)>;

class LogRecordFilter {
  public:
    virtual ~LogRecordFilter() = default;
    // Called once per record, on whatever thread logs.
    virtual bool accept(const Record& record) const = 0;
};

class LogLineFormatter {
  public:
    virtual ~LogLineFormatter() = default;
    // Builds the record's line and hands it to output.
    virtual void format_record(const LineOutput& output, const Record& record) const = 0;
};

// A place a finished line goes to, such as standard output.
using LogTarget = std::function<void(std::string_view line)>;

// Standard output, one write(2) per line; a closed reader is ignored.
LogTarget stdout_target();

class LogDispatch {
  public:
    LogDispatch(std::unique_ptr<LogRecordFilter> filter, std::unique_ptr<LogLineFormatter> formatter,
                std::vector<LogTarget> targets);

    // Filter, format, and hand the line to every target. Thread-safe as long as the filter,
    // formatter and targets are.
    void dispatch(const Record& record) const;

  private:
    std::unique_ptr<LogRecordFilter> filter_;
    std::unique_ptr<LogLineFormatter> formatter_;
    std::vector<LogTarget> targets_;
};

// Makes dispatch the facade's logger and opens the facade to every level, so that every record
// reaches the filter.
void install_log_dispatch(std::shared_ptr<const LogDispatch> dispatch);

}  // namespace tessaly::logger
