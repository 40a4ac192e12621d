#pragma once
// The services every application has: paths, events, window, web view, application
// information, resources, images and menus.

#include <memory>
#include <string>
#include <vector>

#include "shell/service.h"

namespace tessaly::services {

std::vector<std::unique_ptr<shell::Service>> builtin_services();

// "plugin:path|...": base directories by number (home is 21).
class PathService : public shell::Service {
  public:
    std::string name() const override { return "path"; }
    void handle(shell::App& app, shell::Invoke& call) override;
    // The directory of a base-directory number, or none for a number this program does not know.
    static std::optional<std::string> base_directory(int number, const std::string& identifier);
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
