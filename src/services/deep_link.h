#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logger/config_dir.h"
#include "shell/service.h"

namespace tessaly::services {

// "plugin:deep-link|...": the launch link and the registration of the URL schemes with the desktop.
class DeepLinkService : public shell::Service {
  public:
    DeepLinkService() = default;
    // For tests: the launch link, as setup() takes it from the program's arguments.
    explicit DeepLinkService(std::optional<std::string> launch_link) : current_(std::move(launch_link)) {}

    std::string name() const override { return "deep-link"; }
    void setup(shell::App& app) override;
    void handle(shell::App& app, shell::Invoke& call) override;

    const std::vector<std::string>& schemes() const { return schemes_; }
    const std::optional<std::string>& current() const { return current_; }
    // Makes this program the desktop's handler of the scheme.
    std::expected<void, std::string> register_scheme(const std::string& scheme) const;

    // Where the desktop entry goes: "applications" in the user's data directory, which is
    // XDG_DATA_HOME when that is absolute, else .local/share in the home directory that the
    // configuration directory is found in.
    static std::expected<std::filesystem::path, std::string> applications_directory(
        const logger::ConfigDirSources& sources);

    // Runs a desktop tool with its output discarded and the variables of `env` set, and answers
    // its exit status (-1 when a signal ended it). A tool still running after the limit is
    // killed, so that a stuck one cannot hold start-up: "{tool} did not finish within {limit} s".
    static std::expected<int, std::string> run_tool(const std::vector<std::string>& argv,
                                                    const std::map<std::string, std::string>& env,
                                                    std::chrono::seconds limit = std::chrono::seconds(10));

    // The executable as one argument of a desktop entry's Exec line, quoted only when it holds
    // a character that the desktop-entry rules reserve.
    static std::string exec_quote(const std::string& path);

    // The launch link: the only argument, when it parses as a URL of one of the schemes, in the
    // WHATWG URL Standard's serialisation. None for other arguments; an error (which never
    // quotes the argument) when the argument names one of the schemes but does not parse.
    static std::expected<std::optional<std::string>, std::string> launch_link(
        const std::vector<std::string>& args, const std::vector<std::string>& schemes);

  private:
    std::vector<std::string> schemes_;
    std::optional<std::string> current_;
    // The document that first asked for the launch link (window label, document number).
    std::optional<std::pair<std::string, unsigned>> current_asked_by_;
};

}  // namespace tessaly::services
