/*
 * Reads the process's argument list, working directory and executable path from the kernel, giving
 * an empty result when a read fails.
 */
#include "shell/process_args.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace tessaly::shell {

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Reads the whole file in binary so the NUL bytes that separate the arguments are kept.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\0') {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    // A last argument with no trailing NUL still counts: "a\0b" and "a\0b\0" both give {"a", "b"}.
    if (start < all.size()) args.push_back(all.substr(start));
    return args;
}

std::string working_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

std::string executable_path() {
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so only the n bytes it reports are copied.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace tessaly::shell
