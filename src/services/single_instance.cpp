#include "services/single_instance.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "logger/log.h"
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

GVariant* string_list(const std::vector<std::string>& items) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& s : items) g_variant_builder_add(&builder, "s", s.c_str());
    return g_variant_builder_end(&builder);
}
}  // namespace

SingleInstanceService::~SingleInstanceService() {
    if (connection_ && registration_) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_) g_object_unref(connection_);
}

void SingleInstanceService::setup(shell::App& app) {
    app_ = &app;
    const std::string& id = app.context().identifier;
    std::string bus_name = context::single_instance_bus_name(id);
    std::string object_path = context::single_instance_object_path(id);

    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection_) {
        // Without a session bus there is no one to hand over to: run as the only copy.
        logger::logf(logger::Level::Error, "single-instance", "no session bus: {}", error->message);
        g_clear_error(&error);
        return;
    }

    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), 0x4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        logger::logf(logger::Level::Error, "single-instance", "cannot request {}: {}", bus_name,
                     error->message);
        g_clear_error(&error);
        return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    if (result == 1 /* PRIMARY_OWNER */ || result == 4 /* ALREADY_OWNER */) {
        static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {method_cb, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(
            connection_, object_path.c_str(), info->interfaces[0], &vtable, this, nullptr, &error);
        if (!registration_) {
            logger::logf(logger::Level::Error, "single-instance", "cannot register {}: {}", object_path,
                         error->message);
            g_clear_error(&error);
        }
        return;
    }

    // Another copy owns the name: hand it our command line and end.
    g_autoptr(GVariant) handed = g_dbus_connection_call_sync(
        connection_, bus_name.c_str(), object_path.c_str(), kInterface, "ExecuteCallback",
        g_variant_new("(@ass)", string_list(shell::process_arguments()), shell::working_directory().c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!handed) {
        logger::logf(logger::Level::Error, "single-instance", "hand-over to the running copy failed: {}",
                     error->message);
        g_clear_error(&error);
    }
    std::fflush(stdout);
    _exit(0);
}

void SingleInstanceService::method_cb(GDBusConnection* connection, const char* sender, const char*,
                                      const char*, const char* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstanceService*>(data);
    // Only a process of this same user may hand over: the session bus is the user's own, but check
    // the caller's uid anyway rather than trust the bus configuration.
    GError* error = nullptr;
    g_autoptr(GVariant) creds = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    guint32 uid = 0;
    if (!creds) {
        g_clear_error(&error);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "caller unknown");
        return;
    }
    g_variant_get(creds, "(u)", &uid);
    if (uid != ::getuid()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "caller is another user");
        return;
    }
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
        return;
    }
    g_autofree const char** argv = nullptr;
    const char* cwd = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &argv, &cwd);
    std::vector<std::string> args;
    for (auto p = argv; p && *p; ++p) args.emplace_back(*p);
    std::string dir = cwd ? cwd : "";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->handler_ && self->app_) self->handler_(*self->app_, args, dir);
}

void SingleInstanceService::handle(shell::App&, shell::Invoke& call) {
    call.responder->reject(fmt::format("{} is not supported by this program", call.command));
}

}  // namespace tessaly::services
