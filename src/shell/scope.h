#pragma once
// The services' typed scopes: file paths, URLs and programs, converted from the permission
// set's JSON lists and matched on the host. Deny beats allow; an empty allow list admits
// nothing; a scope with an entry it cannot read admits nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/permission_table.h"

namespace tessaly::shell {

// Glob over one string: "*" any run of characters, "?" one character, all else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// ---- File paths ----

// The directories that stand for the pattern variables.
struct BaseDirectories {
    std::string home;      // "$HOME"
    std::string app_data;  // "$APPDATA"
};

// "/" + the components of an absolute path with "." and empty components dropped and ".."
// taking the previous one away (never above "/"). No value for a relative or empty path or
// one holding a NUL byte.
std::optional<std::string> normalize_path(std::string_view path);

struct PathPattern {
    enum class Base { root, home, app_data };
    Base base = Base::root;
    // Glob components after the base; a whole "**" component stands for any number of
    // components (at least one when it is the last).
    std::vector<std::string> components;
};

// "$HOME/...", "$APPDATA/..." or an absolute glob; "." components dropped, ".." refused.
std::expected<PathPattern, std::string> parse_path_pattern(std::string_view pattern);

struct PathScope {
    std::vector<PathPattern> allow;
    std::vector<PathPattern> deny;
    bool malformed = false;

    // Entries are objects with a `path` member.
    static PathScope from_lists(const context::ScopeLists& lists);
    void append(const PathScope& other);

    // The normalised path, or "forbidden path: {}" with the path as given.
    std::expected<std::string, std::string> check(std::string_view path, const BaseDirectories& dirs) const;
};

// ---- URLs ----

struct UrlPattern {
    enum class Host { any, subdomains, exact };
    std::string scheme;
    bool opaque = false;  // "mailto:*": `rest` is a glob over everything after the scheme's ":"
    std::string rest;
    Host host_kind = Host::exact;
    std::string host;         // lower case; for `subdomains` the domain after "*."
    std::optional<int> port;  // none: the scheme's default port only
    std::string path;         // glob; empty: any path
};

// "scheme:glob" or "scheme://host[:port][/path]" with host "*", "*.domain" or a name. Query and
// fragment are never part of a pattern and are always admitted.
std::expected<UrlPattern, std::string> parse_url_pattern(std::string_view pattern);

struct UrlScope {
    std::vector<UrlPattern> allow;
    std::vector<UrlPattern> deny;
    bool malformed = false;

    // Entries are objects with a `url` member.
    static UrlScope from_lists(const context::ScopeLists& lists);
    void append(const UrlScope& other);

    // The address as parsed, to be sent as it is, or "url not allowed on the configured scope: {}"
    // with the address as given.
    std::expected<std::string, std::string> check(std::string_view url) const;
};

// ---- Programs ----

struct ArgValidator {
    std::string source;
    std::regex regex;
};
// One fixed argument or one that must match a validator as a whole.
using ArgRule = std::variant<std::string, ArgValidator>;

struct ProgramEntry {
    std::string name;  // as a call names it
    std::string cmd;   // what is started
    // true: any argument list; false: none; rules: exactly these, one by one.
    std::variant<bool, std::vector<ArgRule>> args = false;
    bool sidecar = false;
};

struct ProgramScope {
    std::vector<ProgramEntry> allow;
    std::vector<ProgramEntry> deny;
    bool malformed = false;

    // Entries are objects with `name`, `cmd`, `args` and `sidecar` members.
    static ProgramScope from_lists(const context::ScopeLists& lists);
    void append(const ProgramScope& other);

    // The `cmd` of the entry named `program` whose arguments admit `args`, or
    // "program not allowed on the configured shell scope: {}" with the program name.
    std::expected<std::string, std::string> resolve(std::string_view program,
                                                    std::span<const std::string> args) const;
};

// ---- Scopes of a call ----
// The command scope of the grants that admitted the call (in grant order) joined with the global
// scope of the service, each converted once and cached in the table.

PathScope path_scope_of_call(const context::PermissionTable& table,
                             std::span<const context::CommandGrant> grants, std::string_view service = "fs");
UrlScope url_scope_of_call(const context::PermissionTable& table,
                           std::span<const context::CommandGrant> grants, std::string_view service = "http");
ProgramScope program_scope_of_call(const context::PermissionTable& table,
                                   std::span<const context::CommandGrant> grants,
                                   std::string_view service = "shell");

// One-step checks for the services.
std::expected<std::string, std::string> check_fs_path(const context::PermissionTable& table,
                                                      std::span<const context::CommandGrant> grants,
                                                      const BaseDirectories& dirs, std::string_view path);
std::expected<std::string, std::string> check_http_url(const context::PermissionTable& table,
                                                       std::span<const context::CommandGrant> grants,
                                                       std::string_view url);
std::expected<std::string, std::string> resolve_shell_program(const context::PermissionTable& table,
                                                              std::span<const context::CommandGrant> grants,
                                                              std::string_view program,
                                                              std::span<const std::string> args);

}  // namespace tessaly::shell
