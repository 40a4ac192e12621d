#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // Where a write that replaces a file's content puts the new content until it takes the
    // file's name: in an unnamed file where the file system makes one (O_TMPFILE), else in a
    // file named beside it. Tests only: `named`, as on a file system without unnamed files.
    enum class NewFiles { unnamed_where_possible, named };

    FsService() = default;
    // For tests: the directories that the scope's variables stand for.
    explicit FsService(permissions::BaseDirectories dirs,
                       NewFiles new_files = NewFiles::unnamed_where_possible)
        : dirs_(std::move(dirs)), new_files_(new_files) {}

    std::string name() const override { return "fs"; }
    void handle(shell::App& app, shell::Invoke& call) override;

    // The largest file a read answers: far beyond any file of this program (keys, certificates,
    // settings, a day's log), so that a device or a runaway file cannot fill the memory.
    static constexpr std::size_t max_read_bytes = 64 * 1024 * 1024;

  private:
    const permissions::BaseDirectories& dirs();
    // The scope of a call, made once for each set of command scopes its grants name. The
    // table does not change after start-up. Main thread only, as handle() is.
    std::shared_ptr<const permissions::BoundPathScope> scope_of(
        const permissions::PermissionTable& table, const std::vector<permissions::CommandGrant>& grants);
    std::optional<permissions::BaseDirectories> dirs_;
    NewFiles new_files_ = NewFiles::unnamed_where_possible;
    const permissions::PermissionTable* scopes_table_ = nullptr;
    std::map<std::vector<std::uint64_t>, std::shared_ptr<const permissions::BoundPathScope>> scopes_;
};

}  // namespace tessaly::services
