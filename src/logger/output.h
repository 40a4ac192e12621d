#pragma once
// Line output through write(2): one call per line, no stdio buffer in between, and a reader
// that went away never ends the process.

#include <string_view>

namespace tessaly::logger {

// Writes all of data, retrying short writes and EINTR. Returns 0, or the errno of the failure.
int write_all(int fd, std::string_view data);

// Writes line + "\n" to fd, retrying short writes and EINTR. A broken pipe gives EPIPE instead
// of SIGPIPE, without touching the process's signal disposition (which child processes would
// inherit). Returns 0 on success, else the errno of the failed write.
int write_line_to_fd(int fd, std::string_view line);

// write_line_to_fd on standard output; failures are ignored.
void write_stdout_line(std::string_view line);

}  // namespace tessaly::logger
