#pragma once
// ASCII-only text helpers: the letter case of schemes, host names and header names, never of
// what a user wrote.

#include <glib.h>

#include <string>
#include <string_view>

namespace tessaly::base {

inline std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = g_ascii_tolower(c);
    return out;
}

}  // namespace tessaly::base
