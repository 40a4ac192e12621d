#pragma once
// A fatal error: one message on standard error naming the thread and the source location, then
// the process aborts at once, with no clean-up.

#include <source_location>
#include <string_view>

namespace tessaly::shell {

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace tessaly::shell
