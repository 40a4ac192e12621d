#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "permissions/path_scope.h"
#include "shell/service.h"

namespace tessaly::services {

// The user data directory + "/" + the application identifier.
std::string app_data_dir();
// "$HOME", "$APPDATA" and "$CONFIG" of this user; "$CONFIG" is empty when the host has no
// configuration directory.
permissions::BaseDirectories default_base_directories();

// "plugin:fs|...": files and directories within the file-system scope. Every path's text is
// checked against the scope before anything touches the disk, and where its links lead before
// anything is opened there; the work itself runs off the main thread.
class FsService : public shell::Service {
  public:
    FsService() = default;
    // For tests: the directories that the scope's variables stand for.
    explicit FsService(permissions::BaseDirectories dirs) : dirs_(std::move(dirs)) {}

    std::string name() const override { return "fs"; }
    void handle(shell::App& app, shell::Invoke& call) override;

    // The largest file a read answers: far beyond any file of this program (keys, certificates,
    // settings, a day's log), so that a device or a runaway file cannot fill the memory.
    static constexpr std::size_t max_read_bytes = 64 * 1024 * 1024;

  private:
    const permissions::BaseDirectories& dirs();
    std::optional<permissions::BaseDirectories> dirs_;
};

}  // namespace tessaly::services
