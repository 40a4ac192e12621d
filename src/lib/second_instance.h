#pragma once

#include <string>
#include <vector>

namespace tessaly::shell {
class App;
}

namespace tessaly::lib {

// Called in the running copy for every further launch.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// An enrollment link with its token (the last path segment) masked; other texts unchanged.
std::string mask_link_token(const std::string& arg);
// The argument list as ["a", "b"], each link's token masked.
std::string debug_args(const std::vector<std::string>& args);

}  // namespace tessaly::lib
