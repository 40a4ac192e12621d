#include "base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace tessaly::base {

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
    posix_spawnattr_t attr;
    Attributes() { posix_spawnattr_init(&attr); }
    ~Attributes() { posix_spawnattr_destroy(&attr); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

std::string quoted_error(std::string_view what, const std::string& name, int error) {
    return std::string(what) + " \u201c" + name + "\u201d (" + std::strerror(error) + ")";
}

std::string pipe_error(int error) {
    return std::string("Failed to create pipe for communicating with child process (") +
           std::strerror(error) + ")";
}

// Why the child could not enter the directory, or none when it could have; asked only after a
// failed start, since posix_spawn answers one errno for its file actions and the exec alike.
std::optional<int> directory_error(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (access(dir.c_str(), X_OK) != 0) return errno;
    return std::nullopt;
}

// This process's environment with the given variables set over it.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& env) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (!env.contains(std::string(text.substr(0, text.find('='))))) out.emplace_back(text);
    }
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    return out;
}

}  // namespace

std::expected<Child, std::string> spawn_child(const ChildSpec& spec) {
    if (spec.argv.empty()) return std::unexpected("no program to start");
    const std::string& program = spec.argv.front();

    // The file actions and attributes fail only for want of memory.
    int setup_error = 0;
    auto check = [&setup_error](int rc) {
        if (setup_error == 0) setup_error = rc;
    };
    FileActions files;
    Child child;
    UniqueFd out_write, err_write;
    if (spec.output == ChildOutput::Pipes) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(pipe_error(errno));
        child.stdout_fd.reset(out[0]);
        out_write.reset(out[1]);
        if (pipe2(err, O_CLOEXEC) != 0) return std::unexpected(pipe_error(errno));
        child.stderr_fd.reset(err[0]);
        err_write.reset(err[1]);
        // A write end is never 0 (a read end takes the lowest free number first); one that is
        // already 1 or 2 loses its close-on-exec flag all the same.
        check(posix_spawn_file_actions_adddup2(&files.actions, out_write.get(), STDOUT_FILENO));
        check(posix_spawn_file_actions_adddup2(&files.actions, err_write.get(), STDERR_FILENO));
    } else if (spec.output == ChildOutput::Discard) {
        check(posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
        check(posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
    }
    check(posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    // Whatever else is open here, with or without close-on-exec, stays here.
    check(posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1));
    if (spec.cwd) check(posix_spawn_file_actions_addchdir_np(&files.actions, spec.cwd->c_str()));

    // The window blocks or ignores signals of its own; the program starts as from a shell.
    Attributes attributes;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    check(posix_spawnattr_setsigmask(&attributes.attr, &none));
    check(posix_spawnattr_setsigdefault(&attributes.attr, &all));
    check(posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    if (setup_error != 0)
        return std::unexpected(quoted_error("Failed to execute child process", program, setup_error));

    std::vector<char*> argv;
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_texts;
    std::vector<char*> envp;
    if (!spec.env.empty()) {
        env_texts = environment_with(spec.env);
        for (auto& e : env_texts) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    // posix_spawnp searches this process's PATH, never one in the environment handed over.
    int error = posix_spawnp(&child.pid, program.c_str(), &files.actions, &attributes.attr, argv.data(),
                             envp.empty() ? environ : envp.data());
    if (error != 0) {
        if (spec.cwd)
            if (auto dir_error = directory_error(*spec.cwd))
                return std::unexpected(quoted_error("Failed to change to directory", *spec.cwd, *dir_error));
        return std::unexpected(quoted_error("Failed to execute child process", program, error));
    }
    return child;
}

}  // namespace tessaly::base
