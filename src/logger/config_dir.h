#pragma once
// Where the host finds config.json and its log directory.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessaly::logger {

// What the configuration directory is decided from; a seam so that tests need not change the
// process environment.
struct ConfigDirSources {
    // The environment variable's value, or none when it is unset.
    std::function<std::optional<std::string>(const char* name)> getenv;
    // The home directory of the real user's password-database entry, or none.
    std::function<std::optional<std::string>()> passwd_home;
};

// The process environment and the password database.
ConfigDirSources process_config_dir_sources();

// The user's home directory: HOME when it is set and not empty; else the password database's
// home directory when that is not empty; else none. The configuration directory, the desktop
// entry, the page's home directory and the file scope's $HOME are placed from this one answer.
std::optional<std::filesystem::path> home_directory(const ConfigDirSources& sources);

// XDG_CONFIG_HOME when it is absolute; else .config in the home directory; else none.
std::optional<std::filesystem::path> config_directory(const ConfigDirSources& sources);
std::optional<std::filesystem::path> config_directory();

// <config dir>/tessalyclient/config.json
std::filesystem::path user_config_file(const std::filesystem::path& config_dir);
// <config dir>/tessalyclient/logs
std::filesystem::path log_directory(const std::filesystem::path& config_dir);

// Where the log_system lines go when there is no configuration directory.
inline constexpr const char* kFallbackLogDirectory = "/tmp/tessalyclient_logs";

}  // namespace tessaly::logger
