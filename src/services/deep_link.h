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

    // The launch link: the only argument, when it parses as a URL of one of the schemes;
    // answered in the URL parser's serialisation.
    // The executable as one argument of a desktop entry's Exec line.
    static std::string exec_quote(const std::string& path);

    static std::optional<std::string> launch_link(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& schemes);

  private:
    std::vector<std::string> schemes_;
    std::optional<std::string> current_;
};

}  // namespace tessaly::services
