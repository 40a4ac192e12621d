#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/invoke.h"

namespace tessaly::shell {
class App;
}

namespace tessaly::lib {

// The program's own commands: "set_log_level", "log_system", "get_wifi_status". Answers false
// for every other name, which the shell then rejects as not found.
bool invoke_handler(shell::App& app, shell::Invoke& call);

// The argument rule: the string member `key` of the call's JSON object, or the rejection text.
std::expected<std::string, std::string> string_argument(const shell::Invoke& call, const std::string& key);

}  // namespace tessaly::lib
