#pragma once
// What a value from outside may look like in a log line: its control characters escaped, so it
// cannot forge lines, and an enrollment link's token masked, so the line never carries it.

#include <string>
#include <string_view>

namespace tessaly::logger {

// Backslash, tab, CR and LF as \\, \t, \r, \n; every other C0 control and DEL as \u{hex}.
// Everything else, UTF-8 included, stays as it is.
std::string escape_control_characters(std::string_view text);

// The one mask for links in the host's lines. A text that, read as the page reads a link
// (leading and trailing controls and spaces stripped, tabs and line breaks dropped, backslash as
// slash), begins with "tessalyclient:" in any case, loses everything from the earlier of two
// places to its end: the text after the first "enroll/", and the path's last segment. Query and
// fragment go with it. What stays is the text as written, followed by "***"; other texts, and
// links with nothing after those places, are returned unchanged.
std::string mask_link_token(std::string_view text);

}  // namespace tessaly::logger
