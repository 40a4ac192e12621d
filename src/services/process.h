#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/service.h"

namespace tessaly::services {

// How a program that was run ended, with all that it wrote.
struct ProcessOutput {
    std::optional<int> code;    // none when a signal ended it
    std::optional<int> signal;  // the signal that ended it
    std::string stdout_text;
    std::string stderr_text;
};

struct ProcessRequest {
    std::string program;  // looked up on PATH unless it holds a "/"
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::map<std::string, std::string> env;  // added to the inherited environment
};

// Runs the program directly (no shell in between) with standard input from /dev/null, reads
// both output streams to their end and waits for it. Blocks: call it off the main thread.
std::expected<ProcessOutput, std::string> run_process(const ProcessRequest& request);

// "plugin:shell|execute": one program of the shell scope, run to its end off the main thread.
class ProcessService : public shell::Service {
  public:
    std::string name() const override { return "shell"; }
    void handle(shell::App& app, shell::Invoke& call) override;
};

}  // namespace tessaly::services
