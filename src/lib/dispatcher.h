#pragma once

#include "shell/invoke.h"

namespace tessaly::shell {
class App;
}

namespace tessaly::lib {

// The program's own commands: "set_log_level", "log_system", "get_wifi_status". Answers false
// for every other name, which the shell then rejects as not found. Arguments follow the bridge's
// argument rule (shell/call_args.h).
bool invoke_handler(shell::App& app, shell::Invoke& call);

}  // namespace tessaly::lib
