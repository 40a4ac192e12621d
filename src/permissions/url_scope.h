#pragma once
// The URL scopes of the HTTP client and the opener: addresses parsed before they are matched.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "permissions/permission_table.h"
#include "permissions/scope.h"

namespace tessaly::permissions {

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

struct UrlScope : TypedScope<UrlPattern> {
    // Entries are objects with a `url` member.
    static UrlScope from_lists(const ScopeLists& lists);

    // The address exactly as given, to be sent as it is, or "url not allowed on the configured
    // scope: {}" with the address as given.
    std::expected<std::string, std::string> check(std::string_view url) const;
};

UrlScope url_scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                           std::string_view service = "http");

}  // namespace tessaly::permissions
