#pragma once
// The process's logging facade: one global logger and an atomic global maximum level.
// Records above the maximum are never built.

#include <format>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly::logger {

// Host record levels.
enum class Level : unsigned { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
    Level level;
    std::string_view target;   // which part of the system wrote it
    std::string_view message;
};

using Logger = std::function<void(const Record&)>;

// Installs the process's logger; records made before this are lost.
void set_logger(Logger logger);
// 0 off .. 5 trace.
void set_max_level(unsigned level);
unsigned max_level();

void log(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void logf(Level level, std::string_view target, std::format_string<Args...> fmt, Args&&... args) {
    if (static_cast<unsigned>(level) > max_level()) return;
    log(level, target, std::format(fmt, std::forward<Args>(args)...));
}

}  // namespace tessaly::logger
