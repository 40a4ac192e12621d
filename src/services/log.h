#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "logger/log_dispatch.h"
#include "shell/service.h"

namespace tessaly::services {

// "plugin:log|log": the page's records join the host's, through the same filter and format.
// Set up, it becomes the process's logger.
class LogService : public shell::Service {
  public:
    explicit LogService(std::shared_ptr<const logger::LogDispatch> dispatch)
        : dispatch_(std::move(dispatch)) {}
    std::string name() const override { return "log"; }
    void setup(shell::App& app) override;
    void handle(shell::App& app, shell::Invoke& call) override;

    // Page levels 1 Trace .. 5 Error become host record levels 5 .. 1.
    static std::optional<logger::Level> record_level(std::int64_t service_level);

  private:
    std::shared_ptr<const logger::LogDispatch> dispatch_;
};

}  // namespace tessaly::services
