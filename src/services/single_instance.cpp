#include "services/single_instance.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "logger/log.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/process_args.h"

namespace tessaly::services {

namespace {
constexpr const char* kInterface = "org.tessaly.SingleInstance";
constexpr const char* kIntrospection =
    "<node><interface name='org.tessaly.SingleInstance'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

// D-Bus strings must be UTF-8; an argument that is not arrives with replacement characters.
std::string valid_utf8(const std::string& s) {
    g_autofree char* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    return valid;
}

GVariant* string_list(const std::vector<std::string>& items) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& s : items) g_variant_builder_add(&builder, "s", valid_utf8(s).c_str());
    return g_variant_builder_end(&builder);
}
}  // namespace

SingleInstanceService::~SingleInstanceService() {
    if (connection_ && registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

void SingleInstanceService::setup(shell::App& app) {
    app_ = &app;
    const std::string& id = app.context().identifier;
    std::string bus_name = context::single_instance_bus_name(id);
    std::string object_path = context::single_instance_object_path(id);

    // Failures here are tolerated quietly: the program then runs as the only copy.
    g_autoptr(GError) error = nullptr;
    connection_ = base::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection_) {
        logger::logf(logger::Level::Debug, "single-instance", "no session bus: {}", error->message);
        return;
    }

    // The object is there before the name, so a launch that finds the name finds the object too.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {method_cb, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_.get(), object_path.c_str(),
                                                      info->interfaces[0], &vtable, this, nullptr, &error);
    if (!registration_) {
        logger::logf(logger::Level::Debug, "single-instance", "cannot register {}: {}", object_path,
                     error->message);
        return;
    }

    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name.c_str(), 0x4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        logger::logf(logger::Level::Debug, "single-instance", "cannot request {}: {}", bus_name,
                     error->message);
        return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    if (result == 1 /* PRIMARY_OWNER */ || result == 4 /* ALREADY_OWNER */) return;

    g_dbus_connection_unregister_object(connection_.get(), registration_);
    registration_ = 0;

    // Another copy owns the name: hand it our command line and end.
    g_autoptr(GVariant) handed = g_dbus_connection_call_sync(
        connection_.get(), bus_name.c_str(), object_path.c_str(), kInterface, "ExecuteCallback",
        g_variant_new("(@ass)", string_list(shell::process_arguments()),
                      valid_utf8(shell::working_directory()).c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!handed) {
        logger::logf(logger::Level::Debug, "single-instance", "hand-over to the running copy failed: {}",
                     error->message);
    }
    std::fflush(stdout);
    _exit(0);
}

void SingleInstanceService::method_cb(GDBusConnection* connection, const char* sender, const char*, const char*,
                                      const char* method, GVariant*, GDBusMethodInvocation* invocation,
                                      gpointer) {
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    // Only a process of this same user may hand over. The session bus is the user's own, but the
    // caller is checked rather than the bus configuration trusted; asked without blocking the loop.
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, caller_checked_cb, invocation);
}

void SingleInstanceService::caller_checked_cb(GObject* source, GAsyncResult* result, gpointer data) {
    auto* invocation = static_cast<GDBusMethodInvocation*>(data);
    auto* self = static_cast<SingleInstanceService*>(g_dbus_method_invocation_get_user_data(invocation));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) creds = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    guint32 uid = G_MAXUINT32;
    if (creds) g_variant_get(creds, "(u)", &uid);
    if (uid != ::getuid()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "caller is another user");
        return;
    }
    g_autofree const char** argv = nullptr;
    const char* cwd = nullptr;
    g_variant_get(g_dbus_method_invocation_get_parameters(invocation), "(^a&s&s)", &argv, &cwd);
    std::vector<std::string> args;
    for (auto p = argv; p && *p; ++p) args.emplace_back(*p);
    std::string dir = cwd ? cwd : "";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->handler_ && self->app_) self->handler_(*self->app_, args, dir);
}

void SingleInstanceService::handle(shell::App&, shell::Invoke& call) {
    reject_unsupported(call);
}

}  // namespace tessaly::services
