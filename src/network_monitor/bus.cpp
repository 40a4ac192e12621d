#include "network_monitor/bus.h"

#include <cstdlib>

namespace tessaly::network_monitor {

std::string system_bus_address() {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return env && *env ? env : "unix:path=/var/run/dbus/system_bus_socket";
}

std::string describe(const GError* error) { return error ? error->message : "unknown error"; }

std::expected<std::unique_ptr<Bus>, std::string> Bus::connect(const std::string& address) {
    auto context = base::adopt(g_main_context_new());
    // Thread-default before anything is subscribed or called on the connection: that is where
    // GDBus delivers its replies and signals.
    g_main_context_push_thread_default(context.get());
    base::Owned<GError> error;
    auto connection = base::adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection) {
        g_main_context_pop_thread_default(context.get());
        return std::unexpected(describe(error.get()));
    }
    return std::unique_ptr<Bus>(new Bus(std::move(context), std::move(connection)));
}

Bus::Bus(base::Owned<GMainContext> context, base::Owned<GDBusConnection> connection)
    : context_(std::move(context)), connection_(std::move(connection)) {}

Bus::~Bus() {
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
    g_main_context_pop_thread_default(context_.get());
}

void Bus::wait_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(context_.get(), TRUE);
}

namespace {
gboolean expire_cb(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}
}  // namespace

bool Bus::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool expired = false;
    g_autoptr(GSource) timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer, expire_cb, &expired, nullptr);
    g_source_attach(timer, context_.get());
    while (!done() && !expired) g_main_context_iteration(context_.get(), TRUE);
    g_source_destroy(timer);
    return done();
}

void Bus::wait_for(std::chrono::milliseconds time) {
    wait_until([] { return false; }, time);
}

}  // namespace tessaly::network_monitor
