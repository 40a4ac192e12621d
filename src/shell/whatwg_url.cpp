/*
 * Parses a URL of a non-special scheme and writes it back out in the WHATWG URL Standard's
 * serialised form. parse_whatwg_url first repairs the input's UTF-8, strips and removes
 * whitespace, and reads the scheme. After the colon it takes one of three shapes: an authority
 * after "//" (userinfo, a host through parse_host, a port, then a path), a path after "/", or an
 * opaque path. The query and fragment are found by position, encoded last, and everything is
 * joined into href. The helpers hold no state; the only shared state is the locals of
 * parse_whatwg_url, which read_path fills in.
 */
#include "shell/whatwg_url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly::shell {

namespace {

using Unexpected = std::unexpected<std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The percent-encode sets, each a superset of the one before.
enum class EncodeSet { C0Control, Fragment, Query, Path, Userinfo };

// True when the byte must be percent-encoded in the given set. Every byte outside printable ASCII
// (below 0x20 or above 0x7E, so DEL and every UTF-8 byte past ASCII) is in every set. The switch
// then adds each set's own printable characters, so C0Control adds none.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any_of = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return any_of(" \"<>`");
        case EncodeSet::Query:
            return any_of(" \"#<>");
        case EncodeSet::Path:
            return any_of(" \"#<>?^`{}");
        case EncodeSet::Userinfo:
            return any_of(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

// Byte by byte: the input is valid UTF-8, and every byte of a multi-byte sequence is above
// 0x7E, so this encodes each code point as its UTF-8 bytes, as the standard does.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    // Upper-case hex, so a space in the path set becomes "%20" and byte 0xC3 becomes "%C3".
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

std::string encoded(std::string_view text, EncodeSet set) {
    std::string out;
    append_encoded(out, text, set);
    return out;
}

// The Encoding Standard's UTF-8 decoder, re-encoded: each maximal invalid subpart becomes one
// U+FFFD, as a browser (and Node's argv) reads the same bytes.
std::string repaired_utf8(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    // needed is how many continuation bytes the current sequence wants, seen is how many have
    // arrived, and start is where the sequence began. low and high bound only the next
    // continuation byte; after E0, ED, F0 or F4 they are narrowed to exclude overlong forms,
    // surrogates and code points above U+10FFFF.
    std::size_t needed = 0, seen = 0, start = 0;
    unsigned char low = 0x80, high = 0xBF;
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto b = static_cast<unsigned char>(in[i]);
        if (needed == 0) {
            start = i;
            if (b <= 0x7F) {
                out += static_cast<char>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) low = 0xA0;
                if (b == 0xED) high = 0x9F;
                needed = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) low = 0x90;
                if (b == 0xF4) high = 0x8F;
                needed = 3;
            } else {
                out += kReplacement;
            }
            continue;
        }
        // A byte outside the allowed range ends the sequence as one U+FFFD and is read again as a
        // lead byte. For "\xE0\x80": E0 sets low to 0xA0 and 0x80 fails it, giving one U+FFFD;
        // read again as a lead byte, 0x80 gives a second.
        if (b < low || b > high) {
            needed = seen = 0;
            low = 0x80;
            high = 0xBF;
            out += kReplacement;
            --i;  // this byte may begin the next sequence
            continue;
        }
        // Only the first continuation byte has a narrowed range; later ones take the full
        // 0x80..0xBF.
        low = 0x80;
        high = 0xBF;
        if (++seen == needed) {
            // A complete sequence is valid, so it is copied from the input unchanged.
            out.append(in.substr(start, i + 1 - start));
            needed = seen = 0;
        }
    }
    // Input that ends inside a sequence yields one U+FFFD for the bytes already seen.
    if (needed != 0) out += kReplacement;
    return out;
}

// Reads the text between the brackets into eight 16-bit pieces and writes them back in canonical
// form with brackets, or returns nullopt when the text is no IPv6 address. compress holds the
// piece index where "::" stood; the pieces after it are shifted to the end once parsing ends.
std::optional<std::string> ipv6_host(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto c = [&](std::size_t at) -> int { return at < in.size() ? static_cast<unsigned char>(in[at]) : -1; };

    // A leading colon must be the start of "::". It sets compress to 1, and piece 0 stays zero.
    if (c(p) == ':') {
        if (c(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (c(p) != -1) {
        if (piece == 8) return std::nullopt;
        // A colon at the start of a piece is the second half of "::", because the first colon was
        // consumed after the previous piece. A second "::" fails.
        if (c(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits make a piece; a fifth digit leaves p on a hex digit, which the
        // separator check below rejects.
        while (length < 4 && c(p) != -1 && hex_value(static_cast<char>(c(p))) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(c(p))));
            ++p;
            ++length;
        }
        if (c(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            // Rewinds to the first digit, because those digits were read as hex. The check after
            // it needs piece 6 or lower, so the four numbers fill the last two pieces.
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (c(p) == -1 || !is_digit(static_cast<char>(c(p)))) return std::nullopt;
                while (c(p) != -1 && is_digit(static_cast<char>(c(p)))) {
                    unsigned number = static_cast<unsigned>(c(p) - '0');
                    // A number with a leading zero, such as "01", fails; a 0 on its own is
                    // allowed. Any number above 255 fails.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // A colon must be followed by more text. A trailing single colon fails, and so does any
        // other character after the digits.
        if (c(p) == ':') {
            ++p;
            if (c(p) == -1) return std::nullopt;
        } else if (c(p) != -1) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // The pieces written after compress move to the end of the address, last first. For "1::2":
    // piece 0 is 1, the "::" sets compress to 2, and 2 lands in piece 2; one swap moves it to
    // piece 7, giving 1:0:0:0:0:0:0:2. Without compress, all eight pieces must have been read.
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces is written "::".
    int best = -1, best_length = 1;
    // best_length starts at 1, so only runs of two or more count, and the strict comparison keeps
    // the first of equal runs. In 1:0:0:2:0:0:0:3 the run at index 4 wins with length 3, giving
    // [1:0:0:2::3].
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        // The run becomes one colon after the previous piece's own colon, or "::" at the start. A
        // run that reaches piece 7 leaves the address ending in "::", as in [1::].
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string digits;
        // Writes hex without leading zeros, and "0" for a zero piece.
        for (unsigned v = address[i]; v || digits.empty(); v >>= 4)
            digits.insert(digits.begin(), kHex[v & 0xF]);
        out += digits;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Returns the serialised host: a bracketed IPv6 address in canonical form, or an opaque host with
// bytes outside printable ASCII percent-encoded. An empty host passes as an empty string, and the
// error texts never include the input.
std::expected<std::string, std::string> parse_host(std::string_view in) {
    if (in.starts_with('[')) {
        if (!in.ends_with(']')) return Unexpected("an IPv6 host without its closing bracket");
        auto host = ipv6_host(in.substr(1, in.size() - 2));
        if (!host) return Unexpected("an invalid IPv6 address");
        return *host;
    }
    // The explicit length is needed because the set starts with NUL, where a plain literal would
    // end.
    static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
    if (in.find_first_of(kForbidden) != std::string_view::npos)
        return Unexpected("a character in the host that no host may hold");
    return encoded(in, EncodeSet::C0Control);
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Compares case-insensitively, so "%2E." and ".%2e" both count. The size check skips the copy for
// strings that cannot match.
bool double_dot(std::string_view s) {
    if (s.size() != 2 && s.size() != 4 && s.size() != 6) return false;
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

// Compares the scheme exactly as given; parse_whatwg_url passes it already lower-cased.
bool is_special_scheme(std::string_view scheme) {
    for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"})
        if (scheme == s) return true;
    return false;
}

std::expected<WhatwgUrl, std::string> parse_whatwg_url(std::string_view raw) {
    // Invalid UTF-8 is repaired before anything else, so every later step and the result see valid
    // UTF-8, which append_encoded relies on.
    const std::string text = repaired_utf8(raw);
    // Bytes 0x20 and below are trimmed from both ends. Tabs, line feeds and carriage returns are
    // then removed from the middle too, so "x:a\tb" reads as "x:ab".
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string in;
    in.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') in += text[i];

    // Scheme.
    std::size_t p = 0;
    // The scheme must start with a letter and end at the first character outside its set, which
    // must be ':'. "1x:y" and "xy" both fail with no scheme.
    if (in.empty() || !is_alpha(in[0])) return Unexpected("no scheme");
    std::string scheme;
    while (p < in.size() &&
           (is_alpha(in[p]) || is_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.'))
        scheme += lower(in[p++]);
    if (p == in.size() || in[p] != ':') return Unexpected("no scheme");
    ++p;
    if (is_special_scheme(scheme)) return Unexpected("a special scheme, which this parser does not read");

    std::optional<std::string> host;
    std::string userinfo;  // serialised, with its "@"
    std::optional<unsigned> port;
    std::optional<std::string> opaque_path;
    std::vector<std::string> path;
    std::optional<std::size_t> query_at, fragment_at;  // the position after "?" or "#"

    auto rest_at = [&](std::size_t at) { return std::string_view(in).substr(at); };
    // Reads a path of segments from `at` (after its leading "/") up to "?", "#" or the end.
    auto read_path = [&](std::size_t at) {
        std::string buffer;
        for (std::size_t i = at;; ++i) {
            const int c = i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
            // Each "/", "?", "#" or the end of the input closes a segment. ".." drops the last
            // segment and "." drops only itself; either one at the end leaves an empty last
            // segment, so "/a/b/.." and "/a/." both give "/a/". A "/" continues the loop; anything
            // else records where the query or fragment starts and stops the loop.
            if (c == -1 || c == '/' || c == '?' || c == '#') {
                if (double_dot(buffer)) {
                    if (!path.empty()) path.pop_back();
                    if (c != '/') path.emplace_back();
                } else if (single_dot(buffer)) {
                    if (c != '/') path.emplace_back();
                } else {
                    path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') query_at = i + 1;
                if (c == '#') fragment_at = i + 1;
                if (c != '/') return;
            } else {
                // Encodes one byte at a time with the path set; "%" is not in that set, so escapes
                // stay as written.
                append_encoded(buffer, std::string_view(&in[i], 1), EncodeSet::Path);
            }
        }
    };

    // The authority runs from after "//" to the first "/", "?" or "#".
    if (rest_at(p).starts_with("//")) {
        const std::size_t authority = p + 2;
        std::size_t stop = in.find_first_of("/?#", authority);
        if (stop == std::string::npos) stop = in.size();
        const std::string_view auth = std::string_view(in).substr(authority, stop - authority);
        // The last "@" separates the userinfo from the host, so any earlier "@" belongs to the
        // user name and is encoded there. The first ":" of the userinfo separates the user name
        // from the password.
        const std::size_t at_sign = auth.rfind('@');
        std::string_view hostport = auth;
        if (at_sign != std::string_view::npos) {
            hostport = auth.substr(at_sign + 1);
            if (hostport.empty()) return Unexpected("a user name without a host");
            const std::string_view info = auth.substr(0, at_sign);
            const std::size_t colon = info.find(':');
            const std::string username = encoded(info.substr(0, colon), EncodeSet::Userinfo);
            const std::string password =
                colon == std::string_view::npos ? "" : encoded(info.substr(colon + 1), EncodeSet::Userinfo);
            if (!username.empty() || !password.empty())
                userinfo = username + (password.empty() ? "" : ":" + password) + "@";
        }
        // A colon inside brackets belongs to an IPv6 address, not to a port.
        bool inside_brackets = false;
        std::size_t host_end = hostport.size();
        for (std::size_t i = 0; i < hostport.size(); ++i) {
            if (hostport[i] == ':' && !inside_brackets) {
                host_end = i;
                break;
            }
            if (hostport[i] == '[') inside_brackets = true;
            if (hostport[i] == ']') inside_brackets = false;
        }
        if (host_end < hostport.size()) {
            if (host_end == 0) return Unexpected("a port without a host");
            const std::string_view digits = hostport.substr(host_end + 1);
            unsigned value = 0;
            for (char c : digits) {
                if (!is_digit(c)) return Unexpected("a port that is not a number");
                value = value * 10 + static_cast<unsigned>(c - '0');
                if (value > 65535) return Unexpected("a port above 65535");
            }
            if (!digits.empty()) port = value;
        }
        auto parsed = parse_host(hostport.substr(0, host_end));
        if (!parsed) return Unexpected(parsed.error());
        host = std::move(*parsed);
        // A path after the authority is read from just after its "/"; otherwise the stop character
        // starts the query or the fragment.
        if (stop < in.size()) {
            if (in[stop] == '/') read_path(stop + 1);
            if (in[stop] == '?') query_at = stop + 1;
            if (in[stop] == '#') fragment_at = stop + 1;
        }
    } else if (rest_at(p).starts_with('/')) {
        read_path(p + 1);
    } else {
        // Without "//" or "/", everything up to "?" or "#" is an opaque path. Only non-printable
        // bytes are encoded, and dot segments are not resolved.
        std::size_t stop = in.find_first_of("?#", p);
        if (stop == std::string::npos) stop = in.size();
        opaque_path = encoded(std::string_view(in).substr(p, stop - p), EncodeSet::C0Control);
        // A space right before the query or fragment is encoded, so that it survives a reader
        // that strips an opaque path's trailing spaces.
        if (stop < in.size() && opaque_path->ends_with(' '))
            opaque_path->replace(opaque_path->size() - 1, 1, "%20");
        // The conditional picks which position, query or fragment, the stop character sets.
        if (stop < in.size()) (in[stop] == '?' ? query_at : fragment_at) = stop + 1;
    }

    std::string query, fragment;
    // The query ends at the first "#" after it, and that "#" starts the fragment; the fragment
    // runs to the end of the input.
    if (query_at) {
        std::size_t stop = in.find('#', *query_at);
        if (stop != std::string::npos)
            fragment_at = stop + 1;
        else
            stop = in.size();
        query = encoded(std::string_view(in).substr(*query_at, stop - *query_at), EncodeSet::Query);
    }
    if (fragment_at) fragment = encoded(rest_at(*fragment_at), EncodeSet::Fragment);

    std::string href = scheme + ":";
    // A port appears only with a host, and the userinfo carries its own "@".
    if (host) {
        href += "//" + userinfo + *host;
        if (port) href += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        href += *opaque_path;
    } else {
        // Without a host, a path that begins with an empty segment would read back as a host.
        if (!host && path.size() > 1 && path[0].empty()) href += "/.";
        for (const auto& segment : path) href += "/" + segment;
    }
    // An empty query or fragment still writes its "?" or "#", because the recorded position
    // decides, not the text.
    if (query_at) href += "?" + query;
    if (fragment_at) href += "#" + fragment;
    return WhatwgUrl{std::move(scheme), std::move(href)};
}

}  // namespace tessaly::shell
