#include "base/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace tessaly::base {
namespace {

// The whole of what was written to the descriptor. The children here write little, so one
// stream can be read to its end before the other.
std::string read_all(UniqueFd& fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    fd.reset();
    return text;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A shell's own descriptors, listed by a child of it (a glob would list the descriptor that reads
// the directory, a pipe the descriptors of the pipe).
constexpr const char* kListDescriptors = "ls -l /proc/$$/fd; true";

// "N -> target" lines of that listing, with pipes' numbers left out.
std::string descriptors(const std::string& listing) {
    static const std::regex line(R"((\d+) -> (pipe:)?(.*))");
    std::string out;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line); it != std::sregex_iterator();
         ++it)
        out += (*it)[1].str() + " " + ((*it)[2].matched ? std::string("pipe") : (*it)[3].str()) + "\n";
    return out;
}

struct Ran {
    std::string out, err;
    int status = 0;
};

Ran run(const ChildSpec& spec) {
    auto child = spawn_child(spec);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return {};
    Ran ran;
    ran.out = read_all(child->stdout_fd);
    ran.err = read_all(child->stderr_fd);
    ran.status = wait_status(child->pid);
    return ran;
}

TEST(SpawnChild, GivesBothStreamsTheExitStatusEnvironmentAndDirectory) {
    auto ran = run({{"sh", "-c", "echo out; echo err >&2; exit 3"}});
    EXPECT_EQ(ran.out, "out\n");
    EXPECT_EQ(ran.err, "err\n");
    ASSERT_TRUE(WIFEXITED(ran.status));
    EXPECT_EQ(WEXITSTATUS(ran.status), 3);

    auto killed = run({{"sh", "-c", "kill -TERM $$"}});
    ASSERT_TRUE(WIFSIGNALED(killed.status));
    EXPECT_EQ(WTERMSIG(killed.status), SIGTERM);

    // Set over the inherited environment, which keeps the rest (HOME here).
    auto env = run({{"/bin/sh", "-c", "pwd; echo \"$TESSALY_A|$TESSALY_B|${HOME:+home}\""},
                    "/",
                    {{"TESSALY_A", "a value"}, {"TESSALY_B", "x=y"}}});
    EXPECT_EQ(env.out, "/\na value|x=y|home\n");
}

TEST(SpawnChild, DiscardedOutputGoesNowhereAndGivesNoDescriptors) {
    auto child =
        spawn_child({{"sh", "-c", "echo out; echo err >&2"}, std::nullopt, {}, ChildOutput::Discard});
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(child->stdout_fd);
    EXPECT_FALSE(child->stderr_fd);
    int status = wait_status(child->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The caller's descriptors, blocked signals and ignored signals are the window's own business.
TEST(SpawnChild, TheChildStartsWithNothingOfTheCallersButItsThreeStreams) {
    char marker[] = "/tmp/child-process-fd-XXXXXX";
    int leaked = mkstemp(marker);  // no close-on-exec, as a careless library would leave it
    ASSERT_GE(leaked, 0);
    int flags = fcntl(leaked, F_GETFD);
    ASSERT_EQ(fcntl(leaked, F_SETFD, flags & ~FD_CLOEXEC), 0);

    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    struct sigaction ignore {
    }, saved_pipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_pipe);

    auto fds = run({{"sh", "-c", kListDescriptors}});
    auto status = run({{"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}});

    sigaction(SIGPIPE, &saved_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(leaked);
    unlink(marker);

    EXPECT_EQ(fds.out.find(marker), std::string::npos) << fds.out;
    EXPECT_EQ(descriptors(fds.out), "0 /dev/null\n1 pipe\n2 pipe\n") << fds.out;
    // glibc leaves its own two signals (32 and 33) ignored for the new program, whose C library
    // installs its handlers for them again; every other signal is at its default.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(status.out, m, std::regex("SigBlk:\t([0-9a-f]+)\nSigIgn:\t([0-9a-f]+)\n")))
        << status.out;
    EXPECT_EQ(std::stoull(m[1], nullptr, 16), 0u) << status.out;
    EXPECT_EQ(std::stoull(m[2], nullptr, 16) & ~0x180000000ull, 0u) << status.out;
}

TEST(SpawnChild, SaysWhyAProgramDidNotStart) {
    char plain[] = "/tmp/child-process-plain-XXXXXX";  // a file, not a program: mode 0600
    int fd = mkstemp(plain);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string file = plain;
    struct Case {
        ChildSpec spec;
        std::string error;
    } cases[] = {
        {{{"tessaly-no-such-program"}},
         "Failed to execute child process \u201ctessaly-no-such-program\u201d (No such file or directory)"},
        {{{"/nonexistent/program"}},
         "Failed to execute child process \u201c/nonexistent/program\u201d (No such "
         "file or directory)"},
        {{{file}}, "Failed to execute child process \u201c" + file + "\u201d (Permission denied)"},
        {{{"sh", "-c", "true"}, "/nonexistent/directory"},
         "Failed to change to directory \u201c/nonexistent/directory\u201d (No such file or directory)"},
        {{{"sh", "-c", "true"}, file},
         "Failed to change to directory \u201c" + file + "\u201d (Not a directory)"},
        {{{}}, "no program to start"},
    };
    for (const auto& c : cases) {
        auto child = spawn_child(c.spec);
        EXPECT_FALSE(child) << c.error;
        if (!child) {
            EXPECT_EQ(child.error(), c.error);
        }
    }
    unlink(plain);
}

// PATH is this process's, whatever PATH the child is given.
TEST(SpawnChild, LooksTheProgramUpOnThisProcesssPath) {
    auto ran = run({{"sh", "-c", "echo \"$PATH\""}, std::nullopt, {{"PATH", "/nonexistent"}}});
    EXPECT_EQ(ran.out, "/nonexistent\n");
    ASSERT_TRUE(WIFEXITED(ran.status));
    EXPECT_EQ(WEXITSTATUS(ran.status), 0);
}

}  // namespace
}  // namespace tessaly::base
