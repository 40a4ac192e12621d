#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "base/owned.h"
#include "shell/service.h"

namespace tessaly::services {

// One copy per user session: the first copy owns a name on the session bus; a later launch
// hands its arguments and working directory to it and exits with status 0.
class SingleInstanceService : public shell::Service {
  public:
    using Handler =
        std::function<void(shell::App&, const std::vector<std::string>& args, const std::string& cwd)>;
    explicit SingleInstanceService(Handler handler) : handler_(std::move(handler)) {}
    ~SingleInstanceService() override;

    std::string name() const override { return "single-instance"; }
    void setup(shell::App& app) override;
    void handle(shell::App&, shell::Invoke& call) override;

  private:
    static void method_cb(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                          GDBusMethodInvocation*, gpointer);
    static void caller_checked_cb(GObject*, GAsyncResult*, gpointer);
    Handler handler_;
    shell::App* app_ = nullptr;
    base::Owned<GDBusConnection> connection_;
    unsigned registration_ = 0;
};

}  // namespace tessaly::services
