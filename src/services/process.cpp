/*
 * Runs one program for the page's "execute" call and answers with its exit code or signal and all
 * of its output. The handler checks each argument and option, refusing NUL characters and any
 * encoding but UTF-8, resolves the program through the shell scope, then moves the request to a
 * run-time worker. There run_process spawns the child with pipes, read_both drains both pipes
 * until they close, and waitpid collects the status. The responder is resolved or rejected from
 * that worker, after handle has returned.
 */
#include "services/process.h"

#include <fmt/format.h>
#include <glib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/child_process.h"
#include "base/unique_fd.h"
#include "permissions/program_scope.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"

namespace tessaly::services {

namespace {

using nlohmann::json;

// Pairs an output pipe with the string it fills; a reset fd marks a stream that has ended, and
// that stream is left out of later polls.
struct Pipe {
    base::UniqueFd fd;
    std::string* into = nullptr;
};

// Drains both pipes together, so a program that fills one while we wait on the other
// never blocks. The pipes are closed on every way out.
std::optional<std::string> read_both(base::UniqueFd out_fd, std::string& out, base::UniqueFd err_fd,
                                     std::string& err) {
    Pipe pipes[2] = {{std::move(out_fd), &out}, {std::move(err_fd), &err}};
    char buffer[65536];
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        // Maps each pollfd slot back to its Pipe, because a closed pipe shifts the slots: with
        // stdout closed, slot 0 is stderr.
        Pipe* order[2];
        for (auto& p : pipes) {
            if (!p.fd) continue;
            fds[count] = {p.fd.get(), POLLIN, 0};
            order[count++] = &p;
        }
        // Both pipes have reached their end, so all output is read and nullopt reports no error.
        if (count == 0) return std::nullopt;
        // A timeout of -1 waits until one of the open pipes is readable or closed; a signal that
        // interrupts the wait just restarts it.
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return fmt::format("failed to wait for the program's output: {}", std::strerror(errno));
        }
        for (nfds_t i = 0; i < count; ++i) {
            // POLLHUP without POLLIN still goes to read, which returns 0 and so closes that pipe.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            ssize_t n = read(order[i]->fd.get(), buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // End of file or a hard read error closes only this pipe; the other may still hold
            // output.
            if (n <= 0) {
                order[i]->fd.reset();
                continue;
            }
            order[i]->into->append(buffer, static_cast<std::size_t>(n));
        }
    }
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

std::expected<ProcessOutput, std::string> run_process(const ProcessRequest& request) {
    base::ChildSpec spec{{request.program}, request.cwd, request.env, base::ChildOutput::Pipes};
    spec.argv.insert(spec.argv.end(), request.args.begin(), request.args.end());
    auto child = base::spawn_child(spec);
    if (!child)
        return std::unexpected(fmt::format("failed to start program {}: {}", request.program, child.error()));
    const pid_t pid = child->pid;

    ProcessOutput output;
    auto read_error = read_both(std::move(child->stdout_fd), output.stdout_text, std::move(child->stderr_fd),
                                output.stderr_text);

    int status = 0;
    // Reached even when read_both failed, so the child is always waited for before that error is
    // returned.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(
            fmt::format("failed to wait for program {}: {}", request.program, std::strerror(errno)));
    }
    if (read_error) return std::unexpected(*read_error);
    // A child that exited sets only code and one killed by a signal sets only signal; other
    // statuses leave both empty.
    if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        output.code = WEXITSTATUS(status);
    }
    return output;
}

void ProcessService::handle(shell::App& app, shell::Invoke& call) {
    using shell::CallError;
    if (call.command_name() != "execute") return reject_unsupported(call);
    shell::CallArgs args(call);
    auto program = args.string("program", "expected a string");
    if (!program) return call.responder->reject(program.error());

    ProcessRequest request;
    // Without "args" the program runs with no arguments besides its own path.
    if (const json* list = args.given("args")) {
        if (!list->is_array())
            return call.responder->reject(args.invalid("args", "expected a list of strings"));
        for (const auto& arg : *list) {
            if (!arg.is_string())
                return call.responder->reject(args.invalid("args", "expected a list of strings"));
            // A program's arguments end at their first NUL: it would run with a shorter one.
            if (has_nul(arg.get_ref<const std::string&>()))
                return call.responder->reject(
                    args.invalid("args", "an argument holds a NUL character, which no program can receive"));
            request.args.push_back(arg.get<std::string>());
        }
    }
    if (const json* options = args.given("options")) {
        // Each "return invalid(...)" rejects the call and ends handle at once.
        auto invalid = [&](std::string_view why) { call.responder->reject(args.invalid("options", why)); };
        if (!options->is_object()) return invalid("expected an object");
        // A missing or null key leaves request.cwd unset.
        if (auto it = options->find("cwd"); it != options->end() && !it->is_null()) {
            if (!it->is_string()) return invalid("`cwd` must be a string");
            if (has_nul(it->get_ref<const std::string&>())) return invalid("`cwd` holds a NUL character");
            request.cwd = it->get<std::string>();
        }
        if (auto it = options->find("env"); it != options->end() && !it->is_null()) {
            if (!it->is_object()) return invalid("`env` must be an object of strings");
            for (const auto& [key, value] : it->items()) {
                // An empty name, or one holding "=", cannot form a NAME=value entry: a key "A=B"
                // would read as a variable named A.
                if (!value.is_string() || key.empty() || key.find('=') != std::string::npos)
                    return invalid("`env` must be an object of strings");
                if (has_nul(key) || has_nul(value.get_ref<const std::string&>()))
                    return invalid("`env` holds a NUL character");
                request.env[key] = value.get<std::string>();
            }
        }
        if (auto it = options->find("encoding"); it != options->end() && !it->is_null()) {
            // Output goes to the page as text; only UTF-8 is spoken here.
            std::string encoding = it->is_string() ? it->get<std::string>() : "";
            g_autofree char* lower = g_ascii_strdown(encoding.c_str(), -1);
            if (std::string_view(lower) != "utf-8" && std::string_view(lower) != "utf8")
                return invalid(fmt::format("unsupported encoding: {}", encoding));
        }
    }

    // The scope sees both the page's program name and the parsed arguments; what it returns, not
    // the page's name, is what runs.
    auto cmd = permissions::resolve_shell_program(app.permissions(), call.grants, *program, request.args);
    if (!cmd) return call.responder->reject(CallError::out_of_scope(cmd.error()));
    request.program = std::move(*cmd);

    // The responder is shared and the request moved into the task, so the call is answered from
    // the worker and the main thread never waits on the child.
    app.runtime().spawn([responder = call.responder, request = std::move(request)] {
        auto output = run_process(request);
        if (!output) return responder->reject(CallError::failed(output.error()));
        // A missing code or signal reaches the page as null.
        responder->resolve(json{{"code", output->code ? json(*output->code) : json(nullptr)},
                                {"signal", output->signal ? json(*output->signal) : json(nullptr)},
                                {"stdout", std::move(output->stdout_text)},
                                {"stderr", std::move(output->stderr_text)}});
    });
}

}  // namespace tessaly::services
