#pragma once
// The services every application has: paths, events, window, web view, application
// information, resources, images and menus.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "logger/config_dir.h"
#include "shell/call_error.h"
#include "shell/service.h"

namespace tessaly::services {

std::vector<std::unique_ptr<shell::Service>> builtin_services();

// "plugin:path|...": base directories by number (home is 21).
class PathService : public shell::Service {
  public:
    // Tests hand in the environment that decides the configuration directory.
    explicit PathService(logger::ConfigDirSources sources = logger::process_config_dir_sources())
        : sources_(std::move(sources)) {}

    std::string name() const override { return "path"; }
    void handle(shell::App& app, shell::Invoke& call) override;
    // The directory of a base-directory number, or why there is none: "unknown base directory: {}"
    // for a number this program does not know, kNoConfigDirectory for 3 without one.
    std::expected<std::string, shell::CallError> base_directory(std::int64_t number,
                                                                const std::string& identifier) const;

    // Number 3, the configuration directory, is the host's own: XDG_CONFIG_HOME when it is
    // absolute, else .config in the home directory, so the page keeps its files where the host
    // keeps config.json and the logs.
    static constexpr std::int64_t kConfigDirectory = 3;
    static constexpr const char* kNoConfigDirectory =
        "no configuration directory: XDG_CONFIG_HOME is not an absolute path and no home directory is known";

  private:
    logger::ConfigDirSources sources_;
};

// "plugin:app|...": name, version, identifier.
class AppInfoService : public shell::Service {
  public:
    std::string name() const override { return "app"; }
    void handle(shell::App& app, shell::Invoke& call) override;
};

// A built-in whose granted commands this program never uses.
class UnusedService : public shell::Service {
  public:
    explicit UnusedService(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void handle(shell::App& app, shell::Invoke& call) override;

  private:
    std::string name_;
};

}  // namespace tessaly::services
