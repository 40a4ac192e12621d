#include "permissions/path_scope.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// `head`: components as strings or views.
template <typename Head>
bool starts_with_components(std::span<const std::string_view> path, const Head& head) {
    return path.size() >= std::size(head) && std::equal(std::begin(head), std::end(head), path.begin());
}

// The directory a pattern names: its variable's (none: "/") and its components up to the first
// that holds a glob character. No value when the variable's directory is unknown or relative.
std::optional<std::string> directory_of(const PathPattern& pattern, const BaseDirectories& dirs) {
    std::string directory = "/";
    if (const std::string* variable = base_directory(pattern.base, dirs)) {
        auto dir = normalize_path(*variable);
        if (!dir) return std::nullopt;
        directory = *dir;
    }
    for (std::size_t i = 0; i < literal_prefix(pattern); ++i) {
        if (directory.back() != '/') directory += '/';
        directory += pattern.components[i];
    }
    return directory;
}

// The walk in one system call, for a path whose way to its last component holds no link and no
// "..": the kernel refuses every link on it. No value for anything else (a link, a missing
// directory, a kernel without openat2), which the walk by hand then decides.
std::optional<ResolvedPath> resolve_without_links(std::string_view absolute, bool follow_last) {
    std::vector<std::string_view> parts;
    bool climbs = false;
    each_component(absolute, [&](std::string_view part) {
        climbs = climbs || part == "..";
        parts.push_back(part);
    });
    if (parts.empty() || climbs) return std::nullopt;
    std::string parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        parent += '/';
        parent += parts[i];
    }
    if (parent.empty()) parent = "/";
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    base::UniqueFd dir(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, parent.c_str(), &how, sizeof how)));
    if (!dir) return std::nullopt;
    ResolvedPath out;
    out.rest = {std::string(parts.back())};
    out.as_written = parts.size();
    struct stat info;
    if (fstatat(dir.get(), out.rest.front().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return std::nullopt;
    } else if (S_ISLNK(info.st_mode)) {
        if (follow_last) return std::nullopt;
        out.as_written = parts.size() - 1;
        out.found = true;
    } else {
        out.found = true;
    }
    out.real = parent.size() == 1 ? parent + out.rest.front() : parent + "/" + out.rest.front();
    out.dir = std::move(dir);
    return out;
}

}  // namespace

ResolvedPath resolve_path(std::string_view absolute, bool follow_last) {
    if (auto fast = resolve_without_links(absolute, follow_last)) return std::move(*fast);
    ResolvedPath out;
    std::vector<std::string> real;  // the directory `dir` holds
    std::deque<std::string> todo = split_path(absolute);
    // Until the first link, `todo` holds only the path's own components.
    const std::size_t written = std::ranges::find(todo, "..") == todo.end() ? todo.size() : 0;
    out.as_written = written;
    bool met_link = false;
    auto stop = [&](int error) {
        out.error = error;
        out.found = false;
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
        if (S_ISLNK(info.st_mode) && !met_link) {
            met_link = true;
            if (written) out.as_written = written - todo.size() - 1;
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
            out.found = true;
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
    out.found = true;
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

PathScope path_scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                             std::string_view service) {
    return scope_of_call<PathScope>(table, grants, service);
}

BoundPathScope::BoundPathScope(const PathScope& scope, const BaseDirectories& dirs)
    : malformed_(scope.malformed) {
    auto bind = [&](const std::vector<PathPattern>& patterns, std::vector<Entry>& into) {
        for (const auto& pattern : patterns) {
            // A variable whose directory is unknown or relative stands for nothing.
            auto directory = directory_of(pattern, dirs);
            if (!directory) continue;
            auto known = std::ranges::find(directories_, *directory, &Directory::path);
            if (known == directories_.end()) {
                std::vector<std::string> components;
                for (auto part : components_of(*directory)) components.emplace_back(part);
                known = directories_.insert(known, Directory{*directory, std::move(components)});
            }
            into.push_back(
                Entry{static_cast<std::size_t>(known - directories_.begin()),
                      {pattern.components.begin() + literal_prefix(pattern), pattern.components.end()}});
        }
    };
    bind(scope.allow, allow_);
    bind(scope.deny, deny_);
}

std::expected<std::string, std::string> BoundPathScope::check(std::string_view path) const {
    // A relative path would depend on the working directory the program happened to be
    // started in, which the page cannot know: only absolute paths are admitted.
    auto normalized = normalize_path(path);
    auto refuse = [&] { return std::unexpected("forbidden path: " + std::string(path)); };
    if (!normalized || malformed_) return refuse();
    auto parts = components_of(*normalized);
    // The directory itself is taken literally, the globs beneath it component by component.
    auto matches = [&](const Entry& entry) {
        const auto& directory = directories_[entry.directory].components;
        return starts_with_components(parts, directory) &&
               match_components(entry.globs, std::span(parts).subspan(directory.size()));
    };
    if (std::ranges::any_of(deny_, matches) || !std::ranges::any_of(allow_, matches)) return refuse();
    return *normalized;
}

std::expected<ResolvedPath, std::string> BoundPathScope::resolve(std::string_view path,
                                                                 bool follow_last) const {
    auto normalized = check(path);
    if (!normalized) return std::unexpected(normalized.error());
    auto resolved = resolve_path(*normalized, follow_last);
    const auto written = components_of(*normalized);
    const auto real = components_of(resolved.real);
    auto below = [&](const Entry& entry, const auto& directory) {
        return starts_with_components(real, directory) &&
               match_components(entry.globs, std::span(real).subspan(std::size(directory)));
    };
    auto on_the_way = [&](std::size_t index) {
        return starts_with_components(written, directories_[index].components);
    };
    // A directory on the way that this walk took as written is where its text says, with its
    // last link followed or not.
    auto as_written = [&](std::size_t index) {
        return directories_[index].components.size() <= resolved.as_written && on_the_way(index);
    };
    // Any other is walked now, in both ways, once for this call.
    std::vector<std::vector<std::string>> walked;
    auto matches = [&](const Entry& entry) {
        const auto& directory = directories_[entry.directory];
        if (as_written(entry.directory)) return below(entry, directory.components);
        if (walked.empty()) walked.resize(directories_.size());
        auto& places = walked[entry.directory];
        if (places.empty()) {
            auto link_itself = resolve_path(directory.path, false);
            places.push_back(std::move(link_itself.real));
            // With no link on its way, following the last one changes nothing.
            if (link_itself.as_written < directory.components.size())
                places.push_back(resolve_path(directory.path, true).real);
        }
        return std::ranges::any_of(
            places, [&](const std::string& place) { return below(entry, components_of(place)); });
    };
    auto refuse = [&] { return std::unexpected("forbidden path: " + std::string(path)); };
    if (std::ranges::any_of(deny_, matches)) return refuse();
    // Deciding costs nothing for a directory found by this walk, and the least for one on its way.
    auto admits = [&](auto first) {
        return std::ranges::any_of(
            allow_, [&](const Entry& entry) { return first(entry.directory) && matches(entry); });
    };
    if (admits(as_written) ||
        admits([&](std::size_t index) { return !as_written(index) && on_the_way(index); }) ||
        admits([&](std::size_t index) { return !on_the_way(index); }))
        return resolved;
    return refuse();
}

}  // namespace tessaly::permissions
