#pragma once
// A connection to a message bus that belongs to one thread.
//
// Its replies and signals are dispatched on a main context of its own, the thread-default
// context of the connecting thread while the connection lives. So they come in only while that
// thread waits on the connection, never on the main thread, and a waiting task sees every
// announcement up to the moment it looks.

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/owned.h"

namespace tessaly::network_monitor {

// The system bus: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
std::string system_bus_address();

// How long connecting (authentication and Hello) may take: the D-Bus client's limit for a call.
inline constexpr std::chrono::milliseconds kConnectTimeout{25000};

class Bus {
  public:
    // Connects and says hello to the bus at the address. Fails with the D-Bus client's text,
    // also when the bus has not answered within the limit (a bus that accepts and stays silent).
    static std::expected<std::unique_ptr<Bus>, std::string> connect(
        const std::string& address, std::chrono::milliseconds limit = kConnectTimeout);
    // Closes the connection. Must run on the connecting thread, after every proxy on it is gone.
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    GDBusConnection* connection() const { return connection_.get(); }
    GMainContext* context() const { return context_.get(); }

    // Dispatches this connection's replies and signals until done() holds.
    void wait_until(const std::function<bool()>& done);
    // The same, for at most the time; answers done().
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Lets replies and signals in for the time: the thread waits on the connection, it does not
    // sleep past what arrives.
    void wait_for(std::chrono::milliseconds time);

  private:
    Bus(base::Owned<GMainContext> context, base::Owned<GDBusConnection> connection);
    base::Owned<GMainContext> context_;
    base::Owned<GDBusConnection> connection_;
};

// The D-Bus client's text for an error.
std::string describe(const GError* error);

}  // namespace tessaly::network_monitor
