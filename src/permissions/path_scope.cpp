#include "permissions/path_scope.h"

#include "permissions/glob.h"

namespace tessaly::permissions {

namespace {

// The components of a path that normalize_path has already made absolute.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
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
