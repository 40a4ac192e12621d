/*
 * Makes outside text fit for a log line. mask_link_token rebuilds the text as a page would read
 * the link, recording each kept character's original index, finds the cut in the rebuilt link, and
 * maps it back so the kept part is the text as written.
 */
#include "logger/log_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/backslash_escape.h"
#include "base/link_scheme.h"

namespace tessaly::logger {

namespace {
const std::string kScheme = std::string(base::kLinkScheme) + ":";
constexpr std::string_view kEnroll = "enroll/";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        if (std::equal(word.begin(), word.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                       [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }))
            return i;
    }
    return std::string_view::npos;
}
}  // namespace

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (const char* escape = base::backslash_escape(ch))
            out += escape;
        else if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\u{{{:x}}}", c);
        else
            out += ch;
    }
    return out;
}

std::string mask_link_token(std::string_view text) {
    // The link as the page reads it, and where each of its characters stands in the text.
    std::string link;
    std::vector<std::size_t> at;
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] == '\t' || text[i] == '\n' || text[i] == '\r') continue;
        link += text[i] == '\\' ? '/' : text[i];
        at.push_back(i);
    }
    // The scheme must start the rebuilt link; otherwise the text is returned as it is.
    if (link.size() < kScheme.size() || find_nocase(link, kScheme, 0) != 0) return std::string(text);

    std::size_t path = kScheme.size();
    // With //, the authority runs to the next /, ? or #, so a host is never masked as a path
    // segment.
    if (link.compare(path, 2, "//") == 0) {
        path = link.find_first_of("/?#", path + 2);
        if (path == std::string::npos) path = link.size();
    }
    std::size_t path_end = link.find_first_of("?#", path);
    if (path_end == std::string::npos) path_end = link.size();

    std::optional<std::size_t> cut;
    if (path < path_end) {
        std::size_t slash = link.rfind('/', path_end - 1);
        cut = slash == std::string::npos || slash < path ? path : slash + 1;
    }
    // The search starts after the scheme and may find enroll/ in the query too; the earlier cut
    // wins.
    if (std::size_t enroll = find_nocase(link, kEnroll, kScheme.size()); enroll != std::string::npos)
        cut = std::min(cut.value_or(link.size()), enroll + kEnroll.size());
    // No cut, or one at the end as for a path ending in a slash, leaves nothing to mask.
    if (!cut || *cut >= link.size()) return std::string(text);
    // at maps the cut back, so dropped tabs, breaks and leading spaces before it stay as written.
    return std::string(text.substr(0, at[*cut])) + "***";
}

}  // namespace tessaly::logger
