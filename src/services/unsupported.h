#pragma once

#include "shell/call_error.h"
#include "shell/invoke.h"

namespace tessaly::services {

// Granted commands that no part of the program uses answer this plain text.
inline void reject_unsupported(shell::Invoke& call) {
    call.responder->reject(shell::CallError::unsupported(call.command));
}

}  // namespace tessaly::services
