#pragma once

#include "shell/service.h"

namespace tessaly::services {

// "plugin:opener|...": the page never calls it. `open_url` hands an address of the opener's scope
// to the desktop (xdg-open); `reveal_item_in_dir` is not supported.
class OpenerService : public shell::Service {
  public:
    std::string name() const override { return "opener"; }
    void handle(shell::App& app, shell::Invoke& call) override;
};

}  // namespace tessaly::services
