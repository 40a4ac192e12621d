#pragma once
// Small helpers shared by the logger tests: a scratch directory, a settable clock, a capture
// of one of the process's standard streams, and an environment for the home lookups.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "logger/config_dir.h"
#include "logger/local_clock.h"

namespace tessaly::logger::testing {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-logger-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A clock the test moves by hand; safe to read from several threads.
class FakeClock {
  public:
    explicit FakeClock(LocalTime now) : now_(now) {}
    void set(LocalTime now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }
    LocalTime now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    Clock clock() {
        return [this] { return now(); };
    }

  private:
    mutable std::mutex mutex_;
    LocalTime now_;
};

inline LocalTime at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    return LocalTime{year, month, day, hour, minute, second};
}

// Sends everything written to fd (1 or 2) into a scratch file until destroyed or finished.
class FdCapture {
  public:
    explicit FdCapture(int fd) : fd_(fd) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-capture-XXXXXX").string();
        file_ = mkstemp(pattern.data());
        if (file_ < 0) throw std::runtime_error("mkstemp failed");
        unlink(pattern.c_str());
        saved_ = dup(fd_);
        dup2(file_, fd_);
    }
    ~FdCapture() {
        restore();
        if (file_ >= 0) close(file_);
    }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    std::string finish() {
        restore();
        std::string text;
        char buffer[4096];
        off_t offset = 0;
        for (ssize_t n; (n = pread(file_, buffer, sizeof buffer, offset)) > 0; offset += n)
            text.append(buffer, n);
        return text;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }

    int fd_;
    int file_ = -1;
    int saved_ = -1;
};

// The getenv of ConfigDirSources over a table: a variable absent from it is unset.
inline std::function<std::optional<std::string>(const char*)> env_of(
    const std::map<std::string, std::string>& env) {
    return [&env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace tessaly::logger::testing
