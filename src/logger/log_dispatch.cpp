/*
 * Runs each record through filter, formatter and targets; install_log_dispatch routes the facade's
 * logger here and opens the facade to trace, so level filtering happens only in the filter.
 */
#include "logger/log_dispatch.h"

#include "logger/output.h"

namespace tessaly::logger {

LogTarget stdout_target() { return write_stdout_line; }

LogDispatch::LogDispatch(std::unique_ptr<LogRecordFilter> filter, std::unique_ptr<LogLineFormatter> formatter,
                         std::vector<LogTarget> targets)
    : filter_(std::move(filter)), formatter_(std::move(formatter)), targets_(std::move(targets)) {}

void LogDispatch::dispatch(const Record& record) const {
    // A null filter lets every record through.
    if (filter_ && !filter_->accept(record)) return;
    if (!formatter_) return;
    formatter_->format_record(
        [this](std::string_view line) {
            // Each target gets the same line, in vector order, from inside format_record.
            for (const auto& target : targets_) target(line);
        },
        record);
}

void install_log_dispatch(std::shared_ptr<const LogDispatch> dispatch) {
    set_logger([dispatch = std::move(dispatch)](const Record& record) { dispatch->dispatch(record); });
    set_max_level(static_cast<unsigned>(Level::Trace));
}

}  // namespace tessaly::logger
