#include "shell/fatal.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

namespace tessaly::shell {

void fatal(std::string_view message, std::source_location where) {
    char name[64] = "<unnamed>";
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Not through stdio: the process may be in any state, and abort() skips its flush.
    std::string text = fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", name, where.file_name(),
                                   where.line(), where.column(), message);
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    std::abort();
}

}  // namespace tessaly::shell
