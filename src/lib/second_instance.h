#pragma once

#include <string>
#include <vector>

namespace tessaly::shell {
class App;
}

namespace tessaly::lib {

// Called in the running copy for every further launch.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The argument list as ["a", "b"], each link's token masked (logger::mask_link_token) and each
// argument's quotes, backslashes and control characters escaped.
std::string debug_args(const std::vector<std::string>& args);

}  // namespace tessaly::lib
