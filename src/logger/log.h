#pragma once
// The process's logging facade: one global logger and an atomic global maximum level.
// Records above the maximum are never built.

#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessaly::logger {

// Host record levels.
enum class Level : unsigned { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
    Level level;
    std::string_view target;  // which part of the system wrote it
    std::string_view message;
};

using Logger = std::function<void(const Record&)>;

// Installs the process's logger (an empty one removes it); records made before this are lost.
// Safe against records being logged on other threads at the same time.
void set_logger(Logger logger);
// 0 off .. 5 trace. Starts at 0: until a logger is installed nothing is worth building.
void set_max_level(unsigned level);
unsigned max_level();

// Builds nothing and calls nothing when the level is above the maximum.
void log(Level level, std::string_view target, std::string_view message);
// Hands a record to the logger without the maximum-level check: for records that were made
// elsewhere (the user interface's) and meet only the logger's own filter.
void log_record(const Record& record);

namespace detail {

template <typename T>
void append_value(std::string& out, const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out.append(std::string_view(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        out.append(value ? "true" : "false");
    } else {
        std::ostringstream text;
        text << value;
        out.append(text.str());
    }
}

struct FormatArg {
    const void* value;
    void (*append)(std::string& out, const void* value);
};

template <typename T>
FormatArg make_format_arg(const T& value) {
    return {&value, [](std::string& out, const void* p) { append_value(out, *static_cast<const T*>(p)); }};
}

// Replaces each "{}" with the next argument; "{{" and "}}" stand for single braces.
std::string format_args(std::string_view fmt, std::span<const FormatArg> args);

}  // namespace detail

// logf(Level::Info, "net", "connected to {}", ssid): "{}" placeholders only. The arguments are
// not formatted when the level is above the maximum.
template <typename... Args>
void logf(Level level, std::string_view target, std::string_view fmt, const Args&... args) {
    if (static_cast<unsigned>(level) > max_level()) return;
    const detail::FormatArg list[] = {detail::make_format_arg(args)..., detail::FormatArg{nullptr, nullptr}};
    log(level, target, detail::format_args(fmt, std::span(list, sizeof...(Args))));
}

}  // namespace tessaly::logger
