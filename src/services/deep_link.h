#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/service.h"

namespace tessaly::services {

// "plugin:deep-link|...": the launch link and the registration of the URL schemes with the desktop.
class DeepLinkService : public shell::Service {
  public:
    std::string name() const override { return "deep-link"; }
    void setup(shell::App& app) override;
    void handle(shell::App& app, shell::Invoke& call) override;

    const std::vector<std::string>& schemes() const { return schemes_; }
    const std::optional<std::string>& current() const { return current_; }
    // Makes this program the desktop's handler of the scheme.
    std::expected<void, std::string> register_scheme(const std::string& scheme) const;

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
};

}  // namespace tessaly::services
