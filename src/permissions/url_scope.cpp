/*
 * Parses URL scope patterns from JSON entries and checks an address against them.
 * parse_url_pattern turns each "url" text into a UrlPattern when from_lists builds the scope.
 * check parses the address once with GLib into a ParsedUrl, and url_matches then compares it with
 * the deny patterns, which refuse, and then the allow patterns, which admit. A malformed scope, or
 * an address GLib cannot parse, is refused before any pattern is tried.
 */
#include "permissions/url_scope.h"

#include <glib.h>

#include "base/ascii.h"
#include "permissions/glob.h"

namespace tessaly::permissions {

namespace {

// Answers -1 for schemes without a known default, the same value g_uri_get_port gives when no port
// is written, so a portless address and a portless pattern of such a scheme still compare equal.
int default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    return -1;
}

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
            // Rejecting empty labels and ':' keeps hosts such as "a..example.com" or an address
            // literal from counting as a subdomain.
            if (prefix.front() == '.' || prefix.back() == '.' ||
                prefix.find("..") != std::string_view::npos || prefix.find(':') != std::string_view::npos)
                return false;
            return true;
        }
    }
    return false;
}

struct ParsedUrl {
    std::string scheme;
    bool has_host = false;
    bool has_userinfo = false;
    std::string host;  // lower case
    int port = -1;     // the effective port
    std::string path;
    std::string after_scheme;  // the text after "scheme:" as given
};

std::optional<ParsedUrl> parse_url(std::string_view url) {
    // An embedded NUL would cut the text at c_str() below, so the parsed address would differ from
    // the one sent; such addresses are refused.
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    // Strict parsing, for the check only: the address is sent as the page gave it, because even
    // GLib's encoded form decodes escapes such as "%41". The host is taken as written (no IDN
    // mapping), so the host checked is the host the client will read from the same text.
    g_autoptr(GUri) uri =
        g_uri_parse(std::string(url).c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr);
    if (!uri) return std::nullopt;
    // An address without a host whose path, once its "." segments are gone, begins with "//"
    // has no serialisation: any other reader would find a host in it.
    const char* host = g_uri_get_host(uri);
    const char* path = g_uri_get_path(uri);
    if (!host && path && std::string_view(path).starts_with("//")) return std::nullopt;
    const char* scheme = g_uri_get_scheme(uri);
    if (!scheme) return std::nullopt;
    ParsedUrl parsed;
    parsed.scheme = base::lower_ascii(scheme);
    parsed.has_host = host != nullptr;
    if (host) parsed.host = base::lower_ascii(host);
    parsed.has_userinfo = g_uri_get_userinfo(uri) != nullptr;
    parsed.port = g_uri_get_port(uri);
    if (parsed.port == -1) parsed.port = default_port(parsed.scheme);
    parsed.path = path ? path : "";
    auto colon = url.find(':');
    parsed.after_scheme = std::string(url.substr(colon == std::string_view::npos ? 0 : colon + 1));
    return parsed;
}

bool url_matches(const UrlPattern& pattern, const ParsedUrl& url) {
    if (url.scheme != pattern.scheme) return false;
    // Opaque patterns admit only host-less addresses, so "mailto:*" never admits an address of
    // that scheme that has a host.
    if (pattern.opaque) return !url.has_host && glob_match(pattern.rest, url.after_scheme);
    // A hierarchical pattern never admits an address with userinfo, or one whose host has
    // characters outside the plain set.
    if (!url.has_host || url.has_userinfo || !plain_host(url.host)) return false;
    if (!host_matches(pattern, url.host)) return false;
    if (url.port != pattern.port.value_or(default_port(pattern.scheme))) return false;
    return pattern.path.empty() || glob_match(pattern.path, url.path);
}

}  // namespace

std::expected<UrlPattern, std::string> parse_url_pattern(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return std::unexpected(std::string(why) + ": " + std::string(text));
    };
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return invalid("URL pattern without a scheme");
    UrlPattern pattern;
    pattern.scheme = base::lower_ascii(text.substr(0, colon));
    if (!valid_scheme(pattern.scheme)) return invalid("invalid scheme in URL pattern");
    auto rest = text.substr(colon + 1);
    // Without "//" after the scheme, the pattern is opaque: "mailto:*" gives rest "*".
    if (!rest.starts_with("//")) {
        pattern.opaque = true;
        pattern.rest = std::string(rest);
        return pattern;
    }
    rest.remove_prefix(2);
    auto path_start = rest.find('/');
    auto authority = rest.substr(0, path_start);
    auto path = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    // A '@' could never match, since addresses with userinfo are refused. Refusing brackets leaves
    // the last ':' as the port separator.
    if (authority.find_first_of("@?#[]") != std::string_view::npos ||
        path.find_first_of("?#") != std::string_view::npos)
        return invalid("unsupported URL pattern");
    if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        auto port = authority.substr(port_colon + 1);
        authority = authority.substr(0, port_colon);
        // The length test keeps std::stoi within int range before the 65535 bound. "99999"
        // converts and then fails the bound, while "123456" fails on length alone.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(port)) > 65535)
            return invalid("invalid port in URL pattern");
        pattern.port = std::stoi(std::string(port));
    }
    std::string host = base::lower_ascii(authority);
    if (host == "*") {
        pattern.host_kind = UrlPattern::Host::any;
    } else if (host.starts_with("*.")) {
        pattern.host_kind = UrlPattern::Host::subdomains;
        pattern.host = host.substr(2);
    } else {
        pattern.host_kind = UrlPattern::Host::exact;
        pattern.host = host;
    }
    if (pattern.host_kind != UrlPattern::Host::any &&
        (pattern.host.empty() || pattern.host.find('*') != std::string::npos || !plain_host(pattern.host)))
        return invalid("invalid host in URL pattern");
    // Both "/" and a missing path become empty, which admits every path.
    pattern.path = path == "/" ? std::string{} : std::string(path);
    return pattern;
}

UrlScope UrlScope::from_lists(const ScopeLists& lists) {
    return scope_from_lists<UrlScope>(
        lists, [](const nlohmann::json& entry, bool) -> std::expected<UrlPattern, std::string> {
            auto url = string_member(entry, "url");
            if (!url) return std::unexpected("URL scope entry without a url");
            return parse_url_pattern(*url);
        });
}

std::expected<std::string, std::string> UrlScope::check(std::string_view url) const {
    auto refuse = [&] {
        return std::unexpected("url not allowed on the configured scope: " + std::string(url));
    };
    auto parsed = parse_url(url);
    if (!parsed || malformed) return refuse();
    // Deny patterns are tried first, so a deny match refuses even an address that an allow pattern
    // admits.
    for (const auto& pattern : deny) {
        if (url_matches(pattern, *parsed)) return refuse();
    }
    for (const auto& pattern : allow) {
        // The original text is returned, not GLib's form, so the text sent is the very text that
        // was checked.
        if (url_matches(pattern, *parsed)) return std::string(url);
    }
    return refuse();
}

UrlScope url_scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                           std::string_view service) {
    return scope_of_call<UrlScope>(table, grants, service);
}

}  // namespace tessaly::permissions
