#pragma once
// The URL scheme of enrollment links, without ":": the desktop hands these links to the program,
// and its log lines mask their tokens.

#include <string_view>

namespace tessaly::base {

inline constexpr std::string_view kLinkScheme = "tessalyclient";

}  // namespace tessaly::base
