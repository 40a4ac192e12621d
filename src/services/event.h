#pragma once

#include "shell/service.h"

namespace tessaly::services {

// "plugin:event|...": page listeners and emission.
class EventService : public shell::Service {
  public:
    std::string name() const override { return "event"; }
    void handle(shell::App& app, shell::Invoke& call) override;
};

}  // namespace tessaly::services
