#pragma once
// Local wall-clock time, behind a seam so that tests can move the day.

#include <functional>
#include <string>

namespace tessaly::logger {

struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Must be callable from any thread.
using Clock = std::function<LocalTime()>;

// The process's local time zone, now.
LocalTime local_now();
Clock system_clock();

// "%H:%M:%S"
std::string format_time(const LocalTime& t);
// "%Y%m%d"
std::string format_date(const LocalTime& t);

}  // namespace tessaly::logger
