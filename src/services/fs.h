#pragma once

#include <optional>
#include <string>

#include "shell/scope.h"
#include "shell/service.h"

namespace tessaly::services {

// The application identifier that names the application-data directory.
inline constexpr const char* app_identifier = "com.quenby.tessalyclient";

// The user data directory + "/" + the application identifier.
std::string app_data_dir();
// "$HOME" and "$APPDATA" of this user.
shell::BaseDirectories default_base_directories();

// "plugin:fs|...": files and directories within the file-system scope. Every path is checked
// against the scope before anything touches the disk; the work itself runs off the main thread.
class FsService : public shell::Service {
  public:
    FsService() = default;
    // For tests: the directories that "$HOME" and "$APPDATA" stand for.
    explicit FsService(shell::BaseDirectories dirs) : dirs_(std::move(dirs)) {}

    std::string name() const override { return "fs"; }
    void handle(shell::App& app, shell::Invoke& call) override;

  private:
    const shell::BaseDirectories& dirs();
    std::optional<shell::BaseDirectories> dirs_;
};

}  // namespace tessaly::services
