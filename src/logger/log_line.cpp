/*
 * Builds the host's two line forms and sends them out: format_log_line puts a record's line in the
 * writer's file and then hands it to the dispatch output, while log_system puts a SYSTEM line on
 * standard output and then in the writer. Each line reads the injected clock once.
 */
#include "logger/log_line.h"

#include "logger/output.h"

namespace tessaly::logger {

std::string_view level_word(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    // Reached only by a Level value outside the five enumerators, as a cast from a number can
    // make; such a record is labelled TRACE.
    return "TRACE";
}

std::string record_line(const LocalTime& time, Level level, std::string_view message) {
    std::string line = "[" + format_time(time) + "][";
    line.append(level_word(level)).append("] ").append(message);
    return line;
}

std::string system_line(const LocalTime& time, std::string_view message) {
    std::string line = "[" + format_time(time) + "][SYSTEM] ";
    line.append(message);
    return line;
}

format_log_line::format_log_line(std::shared_ptr<SystemLogWriter> writer, Clock clock)
    : writer_(std::move(writer)), clock_(std::move(clock)) {}

void format_log_line::format_record(const LineOutput& output, const Record& record) const {
    std::string line = record_line(clock_(), record.level, record.message);
    if (writer_) writer_->write_line(line);
    output(line);
}

void log_system(SystemLogWriter& writer, std::string_view message, const Clock& clock) {
    std::string line = system_line(clock(), message);
    write_stdout_line(line);
    writer.write_line(line);
}

}  // namespace tessaly::logger
