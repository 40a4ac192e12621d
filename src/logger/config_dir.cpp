/*
 * Decides the configuration directory from the environment and the password database, through
 * injectable sources, and derives the app's config file and log paths from it. HOME comes before
 * the password entry, and XDG_CONFIG_HOME comes before both.
 */
#include "logger/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessaly::logger {
namespace {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> real_user_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf can return -1 when there is no set limit, and then a 16384-byte buffer is used.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        // getuid takes the real user, so the entry follows the real user, not the effective one.
        int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE doubles the buffer while it is below 1 MiB; after that, ERANGE counts as failure
        // and the result is none.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

}  // namespace

ConfigDirSources process_config_dir_sources() { return ConfigDirSources{env_value, real_user_home}; }

std::optional<std::filesystem::path> home_directory(const ConfigDirSources& sources) {
    // An empty HOME counts as unset, so an empty string never becomes a relative path.
    if (auto home = sources.getenv("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    if (auto home = sources.passwd_home(); home && !home->empty()) return std::filesystem::path(*home);
    return std::nullopt;
}

std::optional<std::filesystem::path> config_directory(const ConfigDirSources& sources) {
    // A relative or empty value is ignored; for example, "cfg" falls back to the home directory's
    // .config.
    if (auto xdg = sources.getenv("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/'))
        return std::filesystem::path(*xdg);
    if (auto home = home_directory(sources)) return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> config_directory() {
    return config_directory(process_config_dir_sources());
}

std::filesystem::path user_config_file(const std::filesystem::path& config_dir) {
    return config_dir / "tessalyclient" / "config.json";
}

std::filesystem::path log_directory(const std::filesystem::path& config_dir) {
    return config_dir / "tessalyclient" / "logs";
}

}  // namespace tessaly::logger
