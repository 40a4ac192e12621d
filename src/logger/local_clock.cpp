/*
 * Reads the local time through localtime_r and formats it as zero-padded time and date text.
 */
#include "logger/local_clock.h"

#include <cstdio>
#include <ctime>

namespace tessaly::logger {

LocalTime local_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // If the conversion fails, the default LocalTime is returned.
    if (localtime_r(&now, &parts) == nullptr) return {};
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

Clock system_clock() { return local_now; }

std::string format_time(const LocalTime& t) {
    char text[32];
    // Each field is padded to two digits; for example, 9, 5, 7 becomes 09:05:07.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

std::string format_date(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
    return text;
}

}  // namespace tessaly::logger
