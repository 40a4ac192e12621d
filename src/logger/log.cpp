#include "logger/log.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace tessaly::logger {
namespace {

std::atomic<unsigned> g_max_level{0};

// The logger is swapped under the mutex but called outside it, so a slow target never holds
// other threads out of set_logger, and a logger that logs does not deadlock.
std::mutex g_logger_mutex;
std::shared_ptr<const Logger> g_logger;

std::shared_ptr<const Logger> current_logger() {
    std::lock_guard lock(g_logger_mutex);
    return g_logger;
}

}  // namespace

void set_logger(Logger logger) {
    auto installed = logger ? std::make_shared<const Logger>(std::move(logger)) : nullptr;
    std::shared_ptr<const Logger> previous;
    {
        std::lock_guard lock(g_logger_mutex);
        previous = std::exchange(g_logger, std::move(installed));
    }
    // previous dies here, outside the lock, once no running call still holds it.
}

void set_max_level(unsigned level) { g_max_level.store(level > 5 ? 5 : level, std::memory_order_relaxed); }

unsigned max_level() { return g_max_level.load(std::memory_order_relaxed); }

void log(Level level, std::string_view target, std::string_view message) {
    if (static_cast<unsigned>(level) > max_level()) return;
    log_record(Record{level, target, message});
}

namespace detail {

std::string format_args(std::string_view fmt, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(fmt.size());
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if ((c == '{' || c == '}') && i + 1 < fmt.size() && fmt[i + 1] == c) {
            out.push_back(c);
            ++i;
        } else if (c == '{' && i + 1 < fmt.size() && fmt[i + 1] == '}' && next < args.size()) {
            args[next].append(out, args[next].value);
            ++next;
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace detail

void log_record(const Record& record) {
    if (auto logger = current_logger()) (*logger)(record);
}

}  // namespace tessaly::logger
