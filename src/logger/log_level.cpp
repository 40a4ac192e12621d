#include "logger/log_level.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"

namespace tessaly::logger {

LogLevelState::LogLevelState(unsigned threshold) : threshold_(threshold > 5 ? 5 : threshold) {}

unsigned LogLevelState::threshold() const {
    std::lock_guard lock(mutex_);
    return threshold_;
}

bool LogLevelState::passes(Level level) const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(level) <= threshold_;
}

void LogLevelState::set_threshold(unsigned threshold) {
    if (threshold > 5) threshold = 5;
    std::lock_guard lock(mutex_);
    threshold_ = threshold;
    set_max_level(threshold);
}

unsigned threshold_from_config(std::string_view text) {
    // nlohmann would skip a byte-order mark and stop at a NUL; neither belongs in JSON text.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
        return kDefaultThreshold;
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return kDefaultThreshold;
    auto it = doc.find("logLevel");
    // 2.0 and 3e0 parse as floats: they are not integers and give the default.
    if (it == doc.end() || !it->is_number_integer()) return kDefaultThreshold;
    if (it->is_number_unsigned()) {
        switch (it->get<std::uint64_t>()) {
            case 0:
                return 0;
            case 1:
                return 1;
            case 2:
                return 3;
            case 3:
                return 4;
            default:
                break;
        }
    } else if (it->get<std::int64_t>() == 0) {
        return 0;  // "-0"
    }
    return kDefaultThreshold;
}

unsigned threshold_from_config_file(const std::filesystem::path& path) {
    // Non-blocking and regular files only: a FIFO in its place must not hold start-up.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return kDefaultThreshold;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kDefaultThreshold;
    if (st.st_size > static_cast<off_t>(kMaxConfigFileBytes)) return kDefaultThreshold;
    // Read one byte past the bound, so that a file that grew since fstat is still caught.
    std::string text(kMaxConfigFileBytes + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + length, text.size() - length);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return kDefaultThreshold;  // a directory, an I/O error
        }
        length += static_cast<std::size_t>(n);
    }
    if (length > kMaxConfigFileBytes) return kDefaultThreshold;
    text.resize(length);
    return threshold_from_config(text);
}

std::optional<unsigned> threshold_from_name(std::string_view name) {
    static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
    for (unsigned i = 0; i < std::size(kNames); ++i)
        if (name == kNames[i]) return i;
    return std::nullopt;
}

log_level_filter::log_level_filter(std::shared_ptr<LogLevelState> state) : state_(std::move(state)) {}

bool log_level_filter::accept(Level level) const { return state_->passes(level); }

bool log_level_filter::accept(const Record& record) const { return accept(record.level); }

std::expected<void, std::string> set_log_level(LogLevelState& state, std::string_view level) {
    auto threshold = threshold_from_name(level);
    if (!threshold) return std::unexpected("Invalid log level: " + std::string(level));
    state.set_threshold(*threshold);
    return {};
}

}  // namespace tessaly::logger
