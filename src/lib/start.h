#pragma once

namespace tessaly::lib {

// The host's start-up; never returns.
[[noreturn]] void run();

}  // namespace tessaly::lib
