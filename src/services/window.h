#pragma once

#include "shell/service.h"

namespace tessaly::services {

// "plugin:window|...": the operations the title bar uses.
class WindowService : public shell::Service {
  public:
    std::string name() const override { return "window"; }
    void handle(shell::App& app, shell::Invoke& call) override;
};

}  // namespace tessaly::services
