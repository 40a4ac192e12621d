#pragma once

#include <fmt/format.h>

#include <string>

#include "shell/invoke.h"

namespace tessaly::services {

// Granted commands that no part of the program uses answer this plain text.
inline void reject_unsupported(shell::Invoke& call) {
    call.responder->reject(fmt::format("{} is not supported by this program", call.command));
}

}  // namespace tessaly::services
