#pragma once
// The one way the host starts a program. glibc's posix_spawn runs the child in the parent's
// memory until it execs (clone with CLONE_VM | CLONE_VFORK); a fork would first copy the page
// tables of the whole window process, and hold the caller for it.

#include <sys/types.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace tessaly::base {

// Where the child's standard output and standard error go.
enum class ChildOutput {
    Pipes,    // two pipes, whose read ends the caller gets
    Discard,  // /dev/null
    Inherit,  // this process's own
};

struct ChildSpec {
    std::vector<std::string> argv;  // argv[0] is looked up on this process's PATH unless it holds a "/"
    std::optional<std::string> cwd;
    std::map<std::string, std::string> env;  // set over this process's environment
    ChildOutput output = ChildOutput::Pipes;
};

struct Child {
    pid_t pid = -1;  // the caller reaps it
    UniqueFd stdout_fd;
    UniqueFd stderr_fd;
};

// Starts the program with standard input from /dev/null, no other descriptor of this process,
// no signal blocked and every signal at its default action. The error says why it did not start,
// as "Failed to execute child process “{argv[0]}” ({reason})" or, when the working directory
// is the cause, "Failed to change to directory “{cwd}” ({reason})".
std::expected<Child, std::string> spawn_child(const ChildSpec& spec);

}  // namespace tessaly::base
