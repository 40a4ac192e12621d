#pragma once
// lib is the top layer: the program itself. It builds the start-up from every layer below it
// (shell, services, logger, context, network_monitor) and nothing includes it.

namespace tessaly::lib {

// The host's start-up; never returns.
[[noreturn]] void run();

}  // namespace tessaly::lib
