#pragma once
// The WHATWG URL Standard's parser and serialiser for URLs of a non-special scheme (any scheme
// but ftp, file, http, https, ws and wss), such as the program's own link scheme. Pure: no
// GLib, no locale.
//
// As the standard does: leading and trailing C0 controls and spaces are stripped, tabs and line
// breaks removed, the scheme lower-cased, percent escapes kept as written (valid or not),
// characters of the path, query, fragment and userinfo percent-encode sets encoded, the host
// read as an opaque host (or an IPv6 address in brackets), dot segments resolved.

#include <expected>
#include <string>
#include <string_view>

namespace tessaly::shell {

struct WhatwgUrl {
    std::string scheme;  // lower case, without the ":"
    std::string href;    // the serialisation
};

// `input` is UTF-8; invalid sequences read as U+FFFD, as the standard's UTF-8 decoder reads
// them. The error names what failed and never quotes the input, so it may be logged as it is.
std::expected<WhatwgUrl, std::string> parse_whatwg_url(std::string_view input);

// True for the six schemes the standard treats specially; parse_whatwg_url refuses them.
bool is_special_scheme(std::string_view scheme);

}  // namespace tessaly::shell
