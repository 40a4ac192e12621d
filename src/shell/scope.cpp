/*
 * Turns a permission table's JSON allow and deny lists into typed path, URL and program scopes,
 * and checks a call's file path, URL or program against them. scope_from_lists fills each scope
 * entry by entry and sets its malformed flag on any entry it cannot read. append_scope joins
 * scopes, and scope_of_call gathers the command scopes of the call's grants followed by the
 * service's global scope, both fetched through the table. Every check refuses on a malformed scope
 * or unreadable input, then on any deny match, and admits only on an allow match. An admitted
 * check returns the normalized path, the canonical URL or the entry's cmd.
 */
#include "shell/scope.h"

#include <glib.h>

#include <functional>
#include <memory>

namespace tessaly::shell {

namespace {

using context::ScopeLists;
using nlohmann::json;

// ASCII-only lowering with g_ascii_tolower: bytes outside ASCII are left as they are and the
// result does not depend on the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = g_ascii_tolower(c);
    return out;
}

// The components of a path that normalize_path has already made absolute.
std::vector<std::string_view> components_of(std::string_view path) {
    // The returned views point into `path`, which must outlive them.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Using <= also reads the piece after the last slash. "/a/./b/../c" gives "", "a", ".", "b",
    // "..", "c", which become {"a", "c"}.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." at the top has nothing to remove, so a path never climbs above "/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // When the last piece ends at path.size(), start passes the size and the loop stops.
        start = end + 1;
    }
    return parts;
}

// Matches a pattern against path components, one pattern component to one path component, except
// for "**".
bool match_components(std::span<const std::string> pattern, std::span<const std::string_view> path) {
    if (pattern.empty()) return path.empty();
    if (pattern.front() == "**") {
        if (pattern.size() == 1) return !path.empty();
        // Tries every count of skipped components, none included. {"a","**","c"} matches
        // {"a","x","y","c"} once skip reaches 2.
        for (std::size_t skip = 0; skip <= path.size(); ++skip) {
            if (match_components(pattern.subspan(1), path.subspan(skip))) return true;
        }
        return false;
    }
    // Any other component is a glob over a single component, so a "*" in it never spans a "/".
    return !path.empty() && glob_match(pattern.front(), path.front()) &&
           match_components(pattern.subspan(1), path.subspan(1));
}

bool path_matches(const PathPattern& pattern, std::span<const std::string_view> path,
                  const BaseDirectories& dirs) {
    std::vector<std::string_view> base;
    // base_dir is declared outside the branch because the views in `base` point into its string.
    std::optional<std::string> base_dir;
    if (pattern.base != PathPattern::Base::root) {
        // A variable whose directory is unknown or relative stands for nothing.
        base_dir = normalize_path(pattern.base == PathPattern::Base::home ? dirs.home : dirs.app_data);
        if (!base_dir) return false;
        base = components_of(*base_dir);
    }
    if (path.size() < base.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (path[i] != base[i]) return false;  // the directory itself is taken literally
    }
    return match_components(pattern.components, path.subspan(base.size()));
}

template <typename Scope>
void append_scope(Scope& to, const Scope& from) {
    // Entries are appended in order, so the scopes passed first are searched first.
    to.allow.insert(to.allow.end(), from.allow.begin(), from.allow.end());
    to.deny.insert(to.deny.end(), from.deny.begin(), from.deny.end());
    // Once either side is malformed the joined scope stays malformed.
    to.malformed = to.malformed || from.malformed;
}

// Converts both lists entry by entry; one unreadable entry marks the whole scope malformed.
template <typename Scope, typename Parse>
Scope scope_from_lists(const ScopeLists& lists, Parse parse) {
    Scope scope;
    // is_allow lets the parser ask more of allow entries than of deny entries.
    auto convert = [&](const std::vector<json>& entries, auto& into, bool is_allow) {
        for (const auto& entry : entries) {
            auto parsed = parse(entry, is_allow);
            if (parsed) {
                into.push_back(std::move(*parsed));
            } else {
                // The parser's error text is discarded; the entry is left out and the flag makes
                // the scope refuse everything.
                scope.malformed = true;
            }
        }
    };
    convert(lists.allow, scope.allow, true);
    convert(lists.deny, scope.deny, false);
    return scope;
}

std::optional<std::string> string_member(const json& entry, const char* name) {
    // No value when the entry is not an object, lacks the member, or holds a non-string there.
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find(name);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// ---- URLs ----

struct UriDeleter {
    // Releases the GUri reference when the UriPtr goes out of scope.
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

int default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    // -1 is also what g_uri_get_port reports for a URL without a port, so unknown schemes compare
    // as portless.
    return -1;
}

// Checks the scheme syntax of RFC 3986: a letter, then letters, digits, "+", "-" or ".".
bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !g_ascii_isalpha(scheme.front())) return false;
    for (char c : scheme) {
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Host names only, so that no other URL parser could read a different host out of the text we
// send; IP literals pass for the "*" host pattern.
bool plain_host(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
    }
    return true;
}

bool host_matches(const UrlPattern& pattern, std::string_view host) {
    switch (pattern.host_kind) {
        case UrlPattern::Host::any:
            return true;
        case UrlPattern::Host::exact:
            return host == pattern.host;
        case UrlPattern::Host::subdomains: {
            // At least one whole label in front of "." + domain.
            if (host.size() <= pattern.host.size() + 1) return false;
            auto prefix = host.substr(0, host.size() - pattern.host.size() - 1);
            if (host.substr(prefix.size()) != "." + pattern.host) return false;
            // The prefix must be whole labels, without a leading or trailing dot, an empty label
            // or a colon.
            if (prefix.front() == '.' || prefix.back() == '.' ||
                prefix.find("..") != std::string_view::npos || prefix.find(':') != std::string_view::npos)
                return false;
            return true;
        }
    }
    // Reached only for a host_kind outside the enum's values.
    return false;
}

struct ParsedUrl {
    std::string scheme;
    bool has_host = false;
    bool has_userinfo = false;
    std::string host;  // lower case
    int port = -1;     // the effective port
    std::string path;
    std::string after_scheme;  // the text after "scheme:" of the canonical form
    std::string canonical;
};

std::optional<ParsedUrl> parse_url(std::string_view url) {
    // The text goes to GUri as a C string, so an embedded NUL would hide everything after it from
    // the parser.
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    // Strict parsing; path, query and fragment stay encoded as given so that what we send is
    // what the page asked for.
    GError* error = nullptr;
    UriPtr uri(g_uri_parse(std::string(url).c_str(),
                           GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &error));
    if (!uri) {
        // Frees the parse error; the reason is not kept.
        g_clear_error(&error);
        return std::nullopt;
    }
    ParsedUrl parsed;
    // Lowered so it compares with the pattern scheme, which parse_url_pattern also lowers.
    parsed.scheme = lower_ascii(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    parsed.has_host = host != nullptr;
    if (host) parsed.host = lower_ascii(host);
    parsed.has_userinfo = g_uri_get_userinfo(uri.get()) != nullptr;
    parsed.port = g_uri_get_port(uri.get());
    // Fills in 80 or 443 when GUri gives no port, so an explicit default port and no port compare
    // alike.
    if (parsed.port == -1) parsed.port = default_port(parsed.scheme);
    parsed.path = g_uri_get_path(uri.get());
    // g_uri_to_string returns a newly allocated string. It is copied and then freed, and the copy
    // is what check hands back.
    char* text = g_uri_to_string(uri.get());
    parsed.canonical = text;
    g_free(text);
    auto colon = parsed.canonical.find(':');
    parsed.after_scheme = parsed.canonical.substr(colon == std::string::npos ? 0 : colon + 1);
    return parsed;
}

bool url_matches(const UrlPattern& pattern, const ParsedUrl& url) {
    if (url.scheme != pattern.scheme) return false;
    // An opaque pattern never matches a URL with a host, and a hierarchical one never matches a
    // hostless URL.
    if (pattern.opaque) return !url.has_host && glob_match(pattern.rest, url.after_scheme);
    // URLs with userinfo, or with host characters outside plain_host, match no hierarchical
    // pattern.
    if (!url.has_host || url.has_userinfo || !plain_host(url.host)) return false;
    if (!host_matches(pattern, url.host)) return false;
    if (url.port != pattern.port.value_or(default_port(pattern.scheme))) return false;
    return pattern.path.empty() || glob_match(pattern.path, url.path);
}

// ---- Programs ----

std::expected<ProgramEntry, std::string> parse_program(const json& entry, bool is_allow) {
    auto name = string_member(entry, "name");
    // Deny entries are matched by name, so every entry needs a non-empty name.
    if (!name || name->empty()) return std::unexpected("program entry without a name");
    ProgramEntry program;
    program.name = *name;
    auto cmd = string_member(entry, "cmd");
    // Only an allow entry needs a cmd; a deny entry's cmd is stored as empty.
    if (is_allow && !cmd) return std::unexpected("program entry without a cmd: " + *name);
    program.cmd = cmd.value_or("");
    if (auto it = entry.find("sidecar"); it != entry.end()) {
        if (!it->is_boolean()) return std::unexpected("sidecar is not a boolean: " + *name);
        program.sidecar = it->get<bool>();
    }
    auto args = entry.find("args");
    // Without "args" the default false stays, which admits only an empty argument list.
    if (args == entry.end()) return program;
    if (args->is_boolean()) {
        program.args = args->get<bool>();
        return program;
    }
    if (!args->is_array()) return std::unexpected("args is neither a boolean nor a list: " + *name);
    std::vector<ArgRule> rules;
    for (const auto& arg : *args) {
        if (arg.is_string()) {
            // A plain string becomes a fixed argument that must be equal, character for character.
            rules.emplace_back(arg.get<std::string>());
            continue;
        }
        auto validator = string_member(arg, "validator");
        if (!validator) return std::unexpected("argument rule is neither a text nor a validator: " + *name);
        try {
            rules.emplace_back(ArgValidator{*validator, std::regex(*validator, std::regex::ECMAScript)});
        } catch (const std::regex_error&) {
            return std::unexpected("invalid validator for " + *name + ": " + *validator);
        }
    }
    program.args = std::move(rules);
    return program;
}

bool args_admitted(const ProgramEntry& entry, std::span<const std::string> args) {
    // true admits any list; false admits only an empty one.
    if (const bool* any = std::get_if<bool>(&entry.args)) return *any || args.empty();
    const auto& rules = std::get<std::vector<ArgRule>>(entry.args);
    // Rules are positional: {"-n", validator "\d+"} admits {"-n","5"} but not {"-n","five"} or
    // {"-n","5","x"}.
    if (rules.size() != args.size()) return false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (const auto* fixed = std::get_if<std::string>(&rules[i])) {
            if (*fixed != args[i]) return false;
        } else if (!std::regex_match(args[i], std::get<ArgValidator>(rules[i]).regex)) {
            return false;
        }
    }
    return true;
}

template <typename Scope>
Scope scope_of_call(const context::PermissionTable& table, std::span<const context::CommandGrant> grants,
                    std::string_view service) {
    // One conversion function per scope type, built on first use and handed to the table for every
    // lookup.
    static const std::function<Scope(const ScopeLists&)> convert = &Scope::from_lists;
    Scope scope;
    for (const auto& grant : grants) {
        // Grants without a scope_id add nothing; command scopes come first, in grant order, and
        // the global scope last.
        if (grant.scope_id) scope.append(*table.command_scope_as<Scope>(*grant.scope_id, convert));
    }
    scope.append(*table.global_scope_as<Scope>(service, convert));
    return scope;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    // `star` is the position of the last "*" seen, and `resume` is the text position it is
    // currently taken to end at.
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // First tries letting the "*" match nothing.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a "*", that "*" takes one more character and matching resumes
            // after it. "a*c" against "abbc" retries at t=2 and t=3 until 'c' matches.
            p = star + 1;
            t = ++resume;
        } else {
            // A mismatch with no earlier "*" to stretch fails at once.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing "*" characters match the empty rest; an empty pattern matches only empty text.
    return p == pattern.size();
}

// ---- File paths ----

std::optional<std::string> normalize_path(std::string_view path) {
    // Relative or empty paths, and paths holding a NUL, give no value, so every caller works only
    // with absolute paths.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    for (auto part : components_of(path)) {
        out += '/';
        out += part;
    }
    // "/" or "/.." leaves no components, so the empty result becomes "/"; "/a//b/../c/" gives
    // "/a/c".
    return out.empty() ? "/" : out;
}

std::expected<PathPattern, std::string> parse_path_pattern(std::string_view pattern) {
    if (pattern.find('\0') != std::string_view::npos) return std::unexpected("NUL in path pattern");
    PathPattern parsed;
    std::string_view rest = pattern;
    if (pattern.starts_with('$')) {
        auto slash = pattern.find('/');
        // The variable runs up to the first "/": "$HOMEX/a" names an unknown variable and is
        // refused.
        auto variable = pattern.substr(0, slash);
        if (variable == "$HOME") {
            parsed.base = PathPattern::Base::home;
        } else if (variable == "$APPDATA") {
            parsed.base = PathPattern::Base::app_data;
        } else {
            return std::unexpected("unknown variable in path pattern: " + std::string(pattern));
        }
        // A lone "$HOME" leaves no components, so it matches only the base directory itself.
        rest = slash == std::string_view::npos ? std::string_view{} : pattern.substr(slash);
    } else if (!pattern.starts_with('/')) {
        return std::unexpected("path pattern is not absolute: " + std::string(pattern));
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        auto part = rest.substr(start, end - start);
        // ".." is refused here rather than resolved, so no pattern can reach above its base.
        if (part == "..") return std::unexpected("\"..\" in path pattern: " + std::string(pattern));
        // Components are copied into owned strings so the pattern does not point into the caller's
        // text.
        if (!part.empty() && part != ".") parsed.components.emplace_back(part);
        start = end + 1;
    }
    return parsed;
}

PathScope PathScope::from_lists(const ScopeLists& lists) {
    return scope_from_lists<PathScope>(
        lists, [](const json& entry, bool) -> std::expected<PathPattern, std::string> {
            // The allow/deny flag is ignored: path entries look the same in both lists.
            auto path = string_member(entry, "path");
            if (!path) return std::unexpected("path scope entry without a path");
            return parse_path_pattern(*path);
        });
}

void PathScope::append(const PathScope& other) { append_scope(*this, other); }

std::expected<std::string, std::string> PathScope::check(std::string_view path,
                                                         const BaseDirectories& dirs) const {
    // A relative path would depend on the working directory the program happened to be
    // started in, which the page cannot know: only absolute paths are admitted.
    auto normalized = normalize_path(path);
    auto refuse = [&] { return std::unexpected("forbidden path: " + std::string(path)); };
    // A malformed scope refuses every path, even one an allow pattern would match.
    if (!normalized || malformed) return refuse();
    // The views point into *normalized, which lives until the function returns.
    auto parts = components_of(*normalized);
    for (const auto& pattern : deny) {
        if (path_matches(pattern, parts, dirs)) return refuse();
    }
    for (const auto& pattern : allow) {
        // Returns the normalized text, so "/home/u/../u/a.txt" is matched and handed back as
        // "/home/u/a.txt".
        if (path_matches(pattern, parts, dirs)) return *normalized;
    }
    return refuse();
}

// ---- URLs ----

std::expected<UrlPattern, std::string> parse_url_pattern(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return std::unexpected(std::string(why) + ": " + std::string(text));
    };
    // The scheme runs up to the first colon and is lowered to match parse_url's lowered scheme.
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return invalid("URL pattern without a scheme");
    UrlPattern pattern;
    pattern.scheme = lower_ascii(text.substr(0, colon));
    if (!valid_scheme(pattern.scheme)) return invalid("invalid scheme in URL pattern");
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) {
        // Without "//" the rest is kept raw as a glob, as in "mailto:*".
        pattern.opaque = true;
        pattern.rest = std::string(rest);
        return pattern;
    }
    rest.remove_prefix(2);
    auto path_start = rest.find('/');
    auto authority = rest.substr(0, path_start);
    auto path = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    // Userinfo, query, fragment and bracketed hosts are refused, so an IPv6 literal can be matched
    // only by the "*" host.
    if (authority.find_first_of("@?#[]") != std::string_view::npos ||
        path.find_first_of("?#") != std::string_view::npos)
        return invalid("unsupported URL pattern");
    // The last colon separates the port from the host.
    if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        auto port = authority.substr(port_colon + 1);
        authority = authority.substr(0, port_colon);
        // The limit of five digits keeps stoi from overflowing before the 65535 check.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(port)) > 65535)
            return invalid("invalid port in URL pattern");
        pattern.port = std::stoi(std::string(port));
    }
    std::string host = lower_ascii(authority);
    if (host == "*") {
        pattern.host_kind = UrlPattern::Host::any;
    } else if (host.starts_with("*.")) {
        pattern.host_kind = UrlPattern::Host::subdomains;
        pattern.host = host.substr(2);
    } else {
        pattern.host_kind = UrlPattern::Host::exact;
        pattern.host = host;
    }
    // "*." with nothing after it, a "*" anywhere else, or other host characters outside plain_host
    // are refused.
    if (pattern.host_kind != UrlPattern::Host::any &&
        (pattern.host.empty() || pattern.host.find('*') != std::string::npos || !plain_host(pattern.host)))
        return invalid("invalid host in URL pattern");
    pattern.path = path == "/" ? std::string{} : std::string(path);
    return pattern;
}

UrlScope UrlScope::from_lists(const ScopeLists& lists) {
    return scope_from_lists<UrlScope>(lists,
                                      [](const json& entry, bool) -> std::expected<UrlPattern, std::string> {
                                          auto url = string_member(entry, "url");
                                          // As with paths, url entries look the same in allow and
                                          // deny lists.
                                          if (!url) return std::unexpected("URL scope entry without a url");
                                          return parse_url_pattern(*url);
                                      });
}

void UrlScope::append(const UrlScope& other) { append_scope(*this, other); }

std::expected<std::string, std::string> UrlScope::check(std::string_view url) const {
    auto refuse = [&] {
        return std::unexpected("url not allowed on the configured scope: " + std::string(url));
    };
    auto parsed = parse_url(url);
    // An address GUri cannot parse strictly is refused, as is any address when the scope is
    // malformed.
    if (!parsed || malformed) return refuse();
    for (const auto& pattern : deny) {
        if (url_matches(pattern, *parsed)) return refuse();
    }
    for (const auto& pattern : allow) {
        // Returns GUri's canonical form of the address, so the text sent is the one that was
        // matched.
        if (url_matches(pattern, *parsed)) return parsed->canonical;
    }
    return refuse();
}

// ---- Programs ----

ProgramScope ProgramScope::from_lists(const ScopeLists& lists) {
    // parse_program uses the allow/deny flag to require a cmd only on allow entries.
    return scope_from_lists<ProgramScope>(lists, parse_program);
}

void ProgramScope::append(const ProgramScope& other) { append_scope(*this, other); }

std::expected<std::string, std::string> ProgramScope::resolve(std::string_view program,
                                                              std::span<const std::string> args) const {
    auto refuse = [&] {
        return std::unexpected("program not allowed on the configured shell scope: " + std::string(program));
    };
    if (malformed) return refuse();
    for (const auto& entry : deny) {
        // A deny entry refuses its name whatever the arguments are.
        if (entry.name == program) return refuse();
    }
    for (const auto& entry : allow) {
        // No program ships beside the executable, so a sidecar entry serves nothing.
        if (entry.name == program && !entry.sidecar && args_admitted(entry, args)) return entry.cmd;
    }
    return refuse();
}

// ---- Scopes of a call ----

PathScope path_scope_of_call(const context::PermissionTable& table,
                             std::span<const context::CommandGrant> grants, std::string_view service) {
    return scope_of_call<PathScope>(table, grants, service);
}

UrlScope url_scope_of_call(const context::PermissionTable& table,
                           std::span<const context::CommandGrant> grants, std::string_view service) {
    return scope_of_call<UrlScope>(table, grants, service);
}

ProgramScope program_scope_of_call(const context::PermissionTable& table,
                                   std::span<const context::CommandGrant> grants, std::string_view service) {
    return scope_of_call<ProgramScope>(table, grants, service);
}

std::expected<std::string, std::string> check_fs_path(const context::PermissionTable& table,
                                                      std::span<const context::CommandGrant> grants,
                                                      const BaseDirectories& dirs, std::string_view path) {
    // Uses the global scope of the service "fs".
    return path_scope_of_call(table, grants).check(path, dirs);
}

std::expected<std::string, std::string> check_http_url(const context::PermissionTable& table,
                                                       std::span<const context::CommandGrant> grants,
                                                       std::string_view url) {
    // Uses the global scope of the service "http".
    return url_scope_of_call(table, grants).check(url);
}

std::expected<std::string, std::string> resolve_shell_program(const context::PermissionTable& table,
                                                              std::span<const context::CommandGrant> grants,
                                                              std::string_view program,
                                                              std::span<const std::string> args) {
    // Uses the global scope of the service "shell".
    return program_scope_of_call(table, grants).resolve(program, args);
}

}  // namespace tessaly::shell
