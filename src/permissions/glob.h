#pragma once

#include <string_view>

namespace tessaly::permissions {

// Glob over one string: "*" any run of characters, "?" one character, all else literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tessaly::permissions
