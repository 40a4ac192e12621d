#pragma once
// The file-system scope: paths in glob syntax after their leading variable, matched against
// absolute, lexically normalised paths.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission_table.h"
#include "permissions/scope.h"

namespace tessaly::permissions {

// The directories that stand for the pattern variables. One that is empty or relative stands
// for nothing, so a pattern under it admits nothing.
struct BaseDirectories {
    std::string home;      // "$HOME"
    std::string app_data;  // "$APPDATA"
    std::string config;    // "$CONFIG": the host's configuration directory
};

// "/" + the components of an absolute path with "." and empty components dropped and ".."
// taking the previous one away (never above "/"). No value for a relative or empty path or
// one holding a NUL byte.
std::optional<std::string> normalize_path(std::string_view path);

struct PathPattern {
    enum class Base { root, home, app_data, config };
    Base base = Base::root;
    // Glob components after the base; a whole "**" component stands for any number of
    // components (at least one when it is the last).
    std::vector<std::string> components;
};

// "$HOME/...", "$APPDATA/...", "$CONFIG/..." or an absolute glob; "." components dropped, ".."
// refused.
std::expected<PathPattern, std::string> parse_path_pattern(std::string_view pattern);

struct PathScope : TypedScope<PathPattern> {
    // Entries are objects with a `path` member.
    static PathScope from_lists(const ScopeLists& lists);

    // The normalised path, or "forbidden path: {}" with the path as given.
    std::expected<std::string, std::string> check(std::string_view path, const BaseDirectories& dirs) const;
};

PathScope path_scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                             std::string_view service = "fs");

// path_scope_of_call(...).check(path, dirs)
std::expected<std::string, std::string> check_fs_path(const PermissionTable& table,
                                                      std::span<const CommandGrant> grants,
                                                      const BaseDirectories& dirs, std::string_view path);

}  // namespace tessaly::permissions
