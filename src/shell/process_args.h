#pragma once

#include <string>
#include <vector>

namespace tessaly::shell {

// The process's argument list, program path first, as the kernel holds it.
std::vector<std::string> process_arguments();
// The working directory, or empty when it cannot be read.
std::string working_directory();
// The absolute path of the running executable.
std::string executable_path();

}  // namespace tessaly::shell
