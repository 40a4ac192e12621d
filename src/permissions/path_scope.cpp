#include "permissions/path_scope.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "permissions/glob.h"

namespace tessaly::permissions {

namespace {

// Calls `take` with each component of a path in order, ".." included, "." and empty ones left out.
template <typename Take>
void each_component(std::string_view path, Take take) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") take(part);
        start = end + 1;
    }
}

// The components of a path in order, ".." included.
std::deque<std::string> split_path(std::string_view path) {
    std::deque<std::string> parts;
    each_component(path, [&](std::string_view part) { parts.emplace_back(part); });
    return parts;
}

// `real` followed by `more`, each ".." taking a component away.
std::string join_path(std::vector<std::string> real, const std::deque<std::string>& more) {
    for (const auto& part : more) {
        if (part == "..") {
            if (!real.empty()) real.pop_back();
        } else {
            real.push_back(part);
        }
    }
    std::string out;
    for (const auto& part : real) out += "/" + part;
    return out.empty() ? "/" : out;
}

// The components of a path that normalize_path has already made absolute, each ".." taking a
// component away.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> parts;
    each_component(path, [&](std::string_view part) {
        if (part != "..") {
            parts.push_back(part);
        } else if (!parts.empty()) {
            parts.pop_back();
        }
    });
    return parts;
}

bool match_components(std::span<const std::string> pattern, std::span<const std::string_view> path) {
    if (pattern.empty()) return path.empty();
    if (pattern.front() == "**") {
        if (pattern.size() == 1) return !path.empty();
        for (std::size_t skip = 0; skip <= path.size(); ++skip) {
            if (match_components(pattern.subspan(1), path.subspan(skip))) return true;
        }
        return false;
    }
    return !path.empty() && glob_match(pattern.front(), path.front()) &&
           match_components(pattern.subspan(1), path.subspan(1));
}

// The directory a pattern's variable stands for; none for an absolute pattern.
const std::string* base_directory(PathPattern::Base base, const BaseDirectories& dirs) {
    switch (base) {
        case PathPattern::Base::home:
            return &dirs.home;
        case PathPattern::Base::app_data:
            return &dirs.app_data;
        case PathPattern::Base::config:
            return &dirs.config;
        case PathPattern::Base::root:
            break;
    }
    return nullptr;
}

// The components of a pattern that hold no glob character, up to the first that does.
std::size_t literal_prefix(const PathPattern& pattern) {
    auto glob = std::ranges::find_if(pattern.components, [](const std::string& part) {
        return part.find_first_of("*?") != std::string::npos;
    });
    return static_cast<std::size_t>(glob - pattern.components.begin());
}

bool starts_with_components(std::span<const std::string_view> path, std::span<const std::string_view> head) {
    return path.size() >= head.size() && std::equal(head.begin(), head.end(), path.begin());
}

// Whether a real path matches a pattern whose directory (its variable's and its literal
// components) is taken as the walk finds it: with its last link followed, or as that link itself.
bool real_path_matches(const PathPattern& pattern, std::span<const std::string_view> real,
                       const BaseDirectories& dirs) {
    std::string anchor = "/";
    if (const std::string* variable = base_directory(pattern.base, dirs)) {
        auto dir = normalize_path(*variable);
        if (!dir) return false;
        anchor = *dir;
    }
    const std::size_t literal = literal_prefix(pattern);
    for (std::size_t i = 0; i < literal; ++i) {
        if (anchor.back() != '/') anchor += '/';
        anchor += pattern.components[i];
    }
    auto globs = std::span(pattern.components).subspan(literal);
    for (bool follow : {true, false}) {
        auto where = resolve_path(anchor, follow);
        auto head = components_of(where.real);
        if (starts_with_components(real, head) && match_components(globs, real.subspan(head.size())))
            return true;
    }
    return false;
}

bool path_matches(const PathPattern& pattern, std::span<const std::string_view> path,
                  const BaseDirectories& dirs) {
    std::vector<std::string_view> base;
    std::optional<std::string> base_dir;
    if (const std::string* variable = base_directory(pattern.base, dirs)) {
        // A variable whose directory is unknown or relative stands for nothing.
        base_dir = normalize_path(*variable);
        if (!base_dir) return false;
        base = components_of(*base_dir);
    }
    if (path.size() < base.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (path[i] != base[i]) return false;  // the directory itself is taken literally
    }
    return match_components(pattern.components, path.subspan(base.size()));
}

}  // namespace

ResolvedPath resolve_path(std::string_view absolute, bool follow_last) {
    ResolvedPath out;
    std::vector<std::string> real;  // the directory `dir` holds
    std::deque<std::string> todo = split_path(absolute);
    auto stop = [&](int error) {
        out.error = error;
        out.dir.reset();
        out.real = join_path(real, todo);
        return std::move(out);
    };
    auto open_root = [&] { return base::UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };
    base::UniqueFd dir = open_root();
    if (!dir) return stop(errno);
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == "..") {
            if (real.empty()) continue;  // ".." of "/" is "/"
            base::UniqueFd parent(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!parent) return stop(errno);
            dir = std::move(parent);
            real.pop_back();
            continue;
        }
        const bool last = todo.empty();
        // O_PATH with O_NOFOLLOW opens a link itself; fstat then tells what was opened, so no
        // link swapped in after a first look is ever followed.
        base::UniqueFd next(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            int error = errno;
            todo.push_front(std::move(name));
            if (error != ENOENT) return stop(error);
            // What is missing is known by its names only; a ".." below it has nothing to climb.
            if (std::ranges::find(todo, "..") != todo.end()) return stop(ENOENT);
            out.real = join_path(real, todo);
            out.rest.assign(std::make_move_iterator(todo.begin()), std::make_move_iterator(todo.end()));
            out.dir = std::move(dir);
            return out;
        }
        struct stat info;
        if (fstat(next.get(), &info) != 0) {
            int error = errno;
            todo.push_front(std::move(name));
            return stop(error);
        }
        if (S_ISLNK(info.st_mode) && (!last || follow_last)) {
            char target[PATH_MAX];
            int error = 0;
            ssize_t size = -1;
            if (++links > max_followed_links) {
                error = ELOOP;
            } else if (size = readlinkat(next.get(), "", target, sizeof target); size < 0) {
                error = errno;
            } else if (size == static_cast<ssize_t>(sizeof target)) {
                error = ENAMETOOLONG;
            } else if (size == 0) {
                error = ENOENT;
            }
            if (error) {
                todo.push_front(std::move(name));
                return stop(error);
            }
            std::string_view text(target, static_cast<std::size_t>(size));
            auto parts = split_path(text);
            todo.insert(todo.begin(), parts.begin(), parts.end());
            if (text.front() == '/') {
                dir = open_root();
                if (!dir) return stop(errno);
                real.clear();
            }
            continue;
        }
        if (last) {
            // The target is named within its directory, for the caller to open as it needs.
            out.rest.push_back(name);
            real.push_back(std::move(name));
            out.real = join_path(real, {});
            out.dir = std::move(dir);
            return out;
        }
        if (!S_ISDIR(info.st_mode)) {
            todo.push_front(std::move(name));
            return stop(ENOTDIR);
        }
        dir = std::move(next);
        real.push_back(std::move(name));
    }
    // The path ended in "..", or is "/": its target is the directory reached, named in its parent.
    if (real.empty()) {
        out.rest = {"."};
        out.real = "/";
        out.dir = std::move(dir);
        return out;
    }
    base::UniqueFd parent(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return stop(errno);
    out.real = join_path(real, {});
    out.rest = {real.back()};
    out.dir = std::move(parent);
    return out;
}

std::optional<std::string> normalize_path(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    for (auto part : components_of(path)) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

std::expected<PathPattern, std::string> parse_path_pattern(std::string_view pattern) {
    if (pattern.find('\0') != std::string_view::npos) return std::unexpected("NUL in path pattern");
    PathPattern parsed;
    std::string_view rest = pattern;
    if (pattern.starts_with('$')) {
        auto slash = pattern.find('/');
        auto variable = pattern.substr(0, slash);
        if (variable == "$HOME") {
            parsed.base = PathPattern::Base::home;
        } else if (variable == "$APPDATA") {
            parsed.base = PathPattern::Base::app_data;
        } else if (variable == "$CONFIG") {
            parsed.base = PathPattern::Base::config;
        } else {
            return std::unexpected("unknown variable in path pattern: " + std::string(pattern));
        }
        rest = slash == std::string_view::npos ? std::string_view{} : pattern.substr(slash);
    } else if (!pattern.starts_with('/')) {
        return std::unexpected("path pattern is not absolute: " + std::string(pattern));
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        auto part = rest.substr(start, end - start);
        if (part == "..") return std::unexpected("\"..\" in path pattern: " + std::string(pattern));
        if (!part.empty() && part != ".") parsed.components.emplace_back(part);
        start = end + 1;
    }
    return parsed;
}

PathScope PathScope::from_lists(const ScopeLists& lists) {
    return scope_from_lists<PathScope>(
        lists, [](const nlohmann::json& entry, bool) -> std::expected<PathPattern, std::string> {
            auto path = string_member(entry, "path");
            if (!path) return std::unexpected("path scope entry without a path");
            return parse_path_pattern(*path);
        });
}

std::expected<std::string, std::string> PathScope::check(std::string_view path,
                                                         const BaseDirectories& dirs) const {
    // A relative path would depend on the working directory the program happened to be
    // started in, which the page cannot know: only absolute paths are admitted.
    auto normalized = normalize_path(path);
    auto refuse = [&] { return std::unexpected("forbidden path: " + std::string(path)); };
    if (!normalized || malformed) return refuse();
    auto parts = components_of(*normalized);
    for (const auto& pattern : deny) {
        if (path_matches(pattern, parts, dirs)) return refuse();
    }
    for (const auto& pattern : allow) {
        if (path_matches(pattern, parts, dirs)) return *normalized;
    }
    return refuse();
}

std::expected<ResolvedPath, std::string> PathScope::resolve(std::string_view path,
                                                            const BaseDirectories& dirs,
                                                            bool follow_last) const {
    auto normalized = check(path, dirs);
    if (!normalized) return std::unexpected(normalized.error());
    auto resolved = resolve_path(*normalized, follow_last);
    auto parts = components_of(resolved.real);
    auto matches = [&](const PathPattern& pattern) { return real_path_matches(pattern, parts, dirs); };
    if (std::ranges::any_of(deny, matches) || !std::ranges::any_of(allow, matches))
        return std::unexpected("forbidden path: " + std::string(path));
    return resolved;
}

PathScope path_scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                             std::string_view service) {
    return scope_of_call<PathScope>(table, grants, service);
}

std::expected<std::string, std::string> check_fs_path(const PermissionTable& table,
                                                      std::span<const CommandGrant> grants,
                                                      const BaseDirectories& dirs, std::string_view path) {
    return path_scope_of_call(table, grants).check(path, dirs);
}

}  // namespace tessaly::permissions
