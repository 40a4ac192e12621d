#pragma once

#include <gio/gio.h>
#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/owned.h"
#include "shell/service.h"

namespace tessaly::services {

// The running copy's end of the hand-over: an object on a bus connection whose one method,
// ExecuteCallback(as argv, s cwd), passes a later launch's command line on. Only a caller of
// this same user is served; any other is refused with AccessDenied.
class HandOverReceiver {
  public:
    using Receive = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
    // Finds the user id of the bus peer `sender` and calls `done` with it, or with none when it
    // cannot be found; must not block the loop that serves the object.
    using CallerUid = std::function<void(GDBusConnection* connection, const std::string& sender,
                                         std::function<void(std::optional<uid_t>)> done)>;

    // The bus daemon's own answer: org.freedesktop.DBus.GetConnectionUnixUser.
    static CallerUid bus_caller_uid();

    explicit HandOverReceiver(Receive receive, CallerUid caller_uid = bus_caller_uid(),
                              uid_t own_uid = ::getuid());
    ~HandOverReceiver();
    HandOverReceiver(const HandOverReceiver&) = delete;
    HandOverReceiver& operator=(const HandOverReceiver&) = delete;

    // Serves the object at `object_path` on the connection, from the thread-default main
    // context of the calling thread.
    std::expected<void, std::string> export_on(GDBusConnection* connection, const std::string& object_path);
    void unexport();

  private:
    struct Shared;
    static void method_cb(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                          GDBusMethodInvocation*, gpointer);
    std::shared_ptr<Shared> shared_;
    base::Owned<GDBusConnection> connection_;
    unsigned registration_ = 0;
};

// The later launch's end: calls ExecuteCallback on `destination` and waits for the answer.
std::expected<void, std::string> hand_over(GDBusConnection* connection, const std::string& destination,
                                           const std::string& object_path,
                                           const std::vector<std::string>& args, const std::string& cwd,
                                           int timeout_ms);

// One copy per user session: the first copy owns a name on the session bus; a later launch
// hands its arguments and working directory to it and exits with status 0.
class SingleInstanceService : public shell::Service {
  public:
    using Handler =
        std::function<void(shell::App&, const std::vector<std::string>& args, const std::string& cwd)>;
    explicit SingleInstanceService(Handler handler) : handler_(std::move(handler)) {}

    std::string name() const override { return "single-instance"; }
    void setup(shell::App& app) override;
    void handle(shell::App&, shell::Invoke& call) override;

  private:
    Handler handler_;
    base::Owned<GDBusConnection> connection_;
    std::unique_ptr<HandOverReceiver> receiver_;
};

}  // namespace tessaly::services
