#pragma once
// The file-system scope: paths in glob syntax after their leading variable, matched against
// absolute, lexically normalised paths, and again against where such a path leads once its links
// are followed.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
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

// Where an absolute path leads: walked one component at a time from "/", each link read and
// followed by hand, each directory held open, so that what is then done through `dir` happens
// where `real` says, whatever is renamed meanwhile. A path with no link on the way to its last
// component is walked by the kernel in one call that refuses every link.
struct ResolvedPath {
    // The target's path with no link, "." or ".." in it. When the walk stopped early, the real
    // directory it reached followed by what was left of the path.
    std::string real;
    // The deepest directory of `real` that exists, opened with O_PATH.
    base::UniqueFd dir;
    // The components of `real` below `dir`: the target's name last, and before it the
    // directories that do not exist yet. The root itself is ".".
    std::vector<std::string> rest;
    int error = 0;       // an errno value when the walk stopped early (ELOOP, ENOTDIR, EACCES, ...)
    bool found = false;  // whether the target was there when the walk reached it
    // How many leading components of the path the walk took as they are written: up to the
    // first link it met, which is not counted; all of them when it met none. 0 for a path that
    // holds "..".
    std::size_t as_written = 0;
};

// The most links one walk follows, as the kernel's own limit.
inline constexpr int max_followed_links = 40;

// `follow_last`: whether a link as the last component is followed or is itself the target.
ResolvedPath resolve_path(std::string_view absolute, bool follow_last);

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
};

PathScope path_scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                             std::string_view service = "fs");

// A scope with the directories of its variables put in, once: each pattern becomes the
// directory it names (its variable's and its leading components without a glob) and the glob
// components beneath it. What lies on the disk is never kept: each call looks at it again.
class BoundPathScope {
  public:
    BoundPathScope(const PathScope& scope, const BaseDirectories& dirs);

    // The normalised path, or "forbidden path: {}" with the path as given.
    std::expected<std::string, std::string> check(std::string_view path) const;

    // check(), then the walk of the normalised path (resolve_path), whose real path must be
    // admitted too, against each pattern's directory as it is found now: a link that leads out
    // of the scope is refused as the path itself would be. The scope's own directory may be a
    // link; what lies beneath it may not lead out.
    std::expected<ResolvedPath, std::string> resolve(std::string_view path, bool follow_last) const;

  private:
    struct Directory {
        std::string path;
        std::vector<std::string> components;
    };
    struct Entry {
        std::size_t directory;  // in directories_
        std::vector<std::string> globs;
    };
    std::vector<Directory> directories_;  // each once, however many patterns share it
    std::vector<Entry> allow_, deny_;     // a pattern whose variable stands for nothing is left out
    bool malformed_ = false;
};

}  // namespace tessaly::permissions
