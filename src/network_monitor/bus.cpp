#include "network_monitor/bus.h"

#include <cstdlib>

#include "base/main_context.h"

namespace tessaly::network_monitor {

std::string system_bus_address() {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return env && *env ? env : "unix:path=/var/run/dbus/system_bus_socket";
}

std::string describe(const GError* error) { return error ? error->message : "unknown error"; }

namespace {
struct Connecting {
    bool done = false;
    base::Owned<GDBusConnection> connection;
    base::Owned<GError> error;
};

void connected_cb(GObject*, GAsyncResult* result, gpointer data) {
    auto* connecting = static_cast<Connecting*>(data);
    connecting->connection =
        base::adopt(g_dbus_connection_new_for_address_finish(result, connecting->error.out()));
    connecting->done = true;
}
}  // namespace

std::expected<std::unique_ptr<Bus>, std::string> Bus::connect(const std::string& address,
                                                              std::chrono::milliseconds limit) {
    auto context = base::adopt(g_main_context_new());
    // Thread-default before anything is subscribed or called on the connection: that is where
    // GDBus delivers its replies and signals, and the end of connecting.
    g_main_context_push_thread_default(context.get());
    // The blocking form sets no limit on authentication, so a silent bus would hold
    // the caller for ever.
    Connecting connecting;
    auto cancellable = base::adopt(g_cancellable_new());
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), connected_cb, &connecting);
    bool cancelled = false;
    if (!base::iterate_until(
            context.get(), [&] { return connecting.done; }, limit)) {
        // The callback holds our stack: wait for it, cancelled.
        g_cancellable_cancel(cancellable.get());
        cancelled = true;
        while (!connecting.done) g_main_context_iteration(context.get(), TRUE);
    }
    if (!connecting.connection) {
        g_main_context_pop_thread_default(context.get());
        // Out of time: GLib's own text for that, as a call on the connection would give it.
        if (cancelled && g_error_matches(connecting.error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return std::unexpected(std::string(g_dgettext("glib20", "Timeout was reached")));
        return std::unexpected(describe(connecting.error.get()));
    }
    return std::unique_ptr<Bus>(new Bus(std::move(context), std::move(connecting.connection)));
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

bool Bus::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return base::iterate_until(context_.get(), done, limit);
}

void Bus::wait_for(std::chrono::milliseconds time) {
    wait_until([] { return false; }, time);
}

}  // namespace tessaly::network_monitor
