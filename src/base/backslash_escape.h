#pragma once
// The backslash escapes that desktop-entry values use and log lines share.

namespace tessaly::base {

// "\\\\", "\\n", "\\t" and "\\r" for backslash, LF, TAB and CR; nullptr for every other byte.
inline const char* backslash_escape(char c) {
    switch (c) {
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        default:
            return nullptr;
    }
}

}  // namespace tessaly::base
