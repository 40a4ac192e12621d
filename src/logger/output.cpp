/*
 * Writes lines with write(2), and write_line_to_fd keeps a broken pipe from delivering SIGPIPE. It
 * adds the newline so the line is one buffer, then runs write_all under a SigpipeGuard that blocks
 * SIGPIPE for this thread; after an EPIPE the guard takes the signal off the pending set before
 * restoring the old mask.
 */
#include "logger/output.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace tessaly::logger {
namespace {

// Blocks SIGPIPE for this thread while alive; a SIGPIPE raised by our own write is taken off the
// thread's pending set before the old mask comes back, so it is never delivered.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
        sigset_t pending;
        sigemptyset(&pending);
        // A SIGPIPE already pending is not ours and is left to be delivered when the old mask
        // returns.
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    ~SigpipeGuard() {
        if (raised_ && !was_pending_) {
            timespec zero{};
            // A zero timeout takes the pending signal without waiting; only EINTR repeats the
            // call.
            while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    void note_epipe() { raised_ = true; }

  private:
    sigset_t pipe_set_;
    sigset_t old_mask_;
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Zero bytes written for non-empty data would loop forever, so it ends as EIO.
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int write_line_to_fd(int fd, std::string_view line) {
    std::string entry;
    entry.reserve(line.size() + 1);
    entry.append(line);
    entry.push_back('\n');

    // The caller's errno survives, including any value set by the write or by sigtimedwait.
    int saved_errno = errno;
    int error = 0;
    {
        SigpipeGuard guard;
        error = write_all(fd, entry);
        if (error == EPIPE) guard.note_epipe();
    }
    errno = saved_errno;
    return error;
}

void write_stdout_line(std::string_view line) { write_line_to_fd(STDOUT_FILENO, line); }

}  // namespace tessaly::logger
