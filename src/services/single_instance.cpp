/*
 * Keeps one running copy per app identifier on the session bus. Setup exports a HandOverReceiver
 * object, then requests the bus name without queueing; the copy that gets the name keeps serving
 * ExecuteCallback, which checks the caller's Unix user before passing the launch's arguments and
 * working directory to the handler. A later launch that finds the name taken drops its receiver,
 * sends its own command line with hand_over and exits with status 0 whether or not that worked. A
 * bus failure during setup leaves the program running on its own.
 */
#include "services/single_instance.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "logger/log.h"
#include "logger/log_text.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/process_args.h"

namespace tessaly::services {

namespace {
constexpr const char* kInterface = "org.tessaly.SingleInstance";
// Describes the one method: a string array of arguments and a working directory in, no values out.
constexpr const char* kIntrospection =
    "<node><interface name='org.tessaly.SingleInstance'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";
constexpr int kHandOverTimeoutMs = 10000;

// D-Bus strings must be UTF-8; an argument that is not arrives with replacement characters.
std::string valid_utf8(const std::string& s) {
    // g_utf8_make_valid returns a new allocation; g_autofree frees it once it is copied into the
    // returned string.
    g_autofree char* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    return valid;
}

GVariant* string_list(const std::vector<std::string>& items) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& s : items) g_variant_builder_add(&builder, "s", valid_utf8(s).c_str());
    // The result is a floating reference, which the g_variant_new call in hand_over takes over.
    return g_variant_builder_end(&builder);
}

GDBusInterfaceInfo* interface_info() {
    // Parsed once, on first use, and kept for the life of the process; the XML holds one
    // interface, so index 0 is that one.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info->interfaces[0];
}

// The launch's arguments after the program path, each as a log line may carry it.
std::string arguments_for_log(const std::vector<std::string>& args) {
    std::string out;
    // Starts at 1 to skip the program path. Example: {"/usr/bin/app", "a", "b"} gives "a b", and a
    // list holding only the path gives "(none)".
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1) out += ' ';
        out += logger::escape_control_characters(logger::mask_link_token(args[i]));
    }
    return out.empty() ? "(none)" : out;
}
}  // namespace

// Held through a shared_ptr so that a caller lookup still pending when the receiver is destroyed
// finds it gone through its weak_ptr instead of touching freed memory.
struct HandOverReceiver::Shared {
    Receive receive;
    CallerUid caller_uid;
    uid_t own_uid;
};

HandOverReceiver::CallerUid HandOverReceiver::bus_caller_uid() {
    // The default caller check asks the bus daemon, asynchronously, for the sender's Unix user.
    return [](GDBusConnection* connection, const std::string& sender,
              std::function<void(std::optional<uid_t>)> done) {
        using Done = std::function<void(std::optional<uid_t>)>;
        g_dbus_connection_call(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixUser", g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the heap copy of done made below, so it is freed after its single
                // call.
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                g_autoptr(GError) error = nullptr;
                g_autoptr(GVariant) reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                std::optional<uid_t> uid;
                // A failed lookup leaves uid empty, which decide treats as a refusal.
                if (reply) {
                    guint32 value = 0;
                    g_variant_get(reply, "(u)", &value);
                    uid = value;
                }
                (*done)(uid);
            },
            new Done(std::move(done)));
    };
}

HandOverReceiver::HandOverReceiver(Receive receive, CallerUid caller_uid, uid_t own_uid)
    : shared_(std::make_shared<Shared>(Shared{std::move(receive), std::move(caller_uid), own_uid})) {}

HandOverReceiver::~HandOverReceiver() { unexport(); }

std::expected<void, std::string> HandOverReceiver::export_on(GDBusConnection* connection,
                                                             const std::string& object_path) {
    // Drops any earlier registration first, so a receiver holds at most one exported object.
    unexport();
    static const GDBusInterfaceVTable vtable = {method_cb, nullptr, nullptr, {}};
    g_autoptr(GError) error = nullptr;
    // `this` is the user data method_cb receives, so the object must be unregistered before the
    // receiver goes, which the destructor does through unexport.
    registration_ = g_dbus_connection_register_object(connection, object_path.c_str(), interface_info(),
                                                      &vtable, this, nullptr, &error);
    if (!registration_) return std::unexpected(error->message);
    connection_ = base::ref(connection);
    return {};
}

void HandOverReceiver::unexport() {
    // A registration id of 0 means nothing is registered.
    if (connection_ && registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    registration_ = 0;
    connection_.reset();
}

void HandOverReceiver::method_cb(GDBusConnection* connection, const char* sender, const char*, const char*,
                                 const char* method, GVariant*, GDBusMethodInvocation* invocation,
                                 gpointer data) {
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
        return;
    }
    // Only a process of this same user may hand over. The session bus is the user's own, but the
    // caller is checked rather than the bus configuration trusted.
    std::weak_ptr<Shared> weak = static_cast<HandOverReceiver*>(data)->shared_;
    // May run later, when the bus answers; every path through it answers the invocation exactly
    // once.
    auto decide = [weak, invocation](std::optional<uid_t> uid) {
        auto shared = weak.lock();
        if (!shared || !uid || *uid != shared->own_uid) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "caller is another user");
            return;
        }
        g_autofree const char** argv = nullptr;
        const char* cwd = nullptr;
        // "^a&s" borrows the strings from the parameters; only the array itself is allocated, and
        // g_autofree frees it.
        g_variant_get(g_dbus_method_invocation_get_parameters(invocation), "(^a&s&s)", &argv, &cwd);
        std::vector<std::string> args;
        for (auto p = argv; p && *p; ++p) args.emplace_back(*p);
        std::string dir = cwd ? cwd : "";
        // The caller gets its reply before the handler runs, so a slow handler does not delay it.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (shared->receive) shared->receive(args, dir);
    };
    if (!sender) return decide(std::nullopt);  // a peer-to-peer caller names no one
    static_cast<HandOverReceiver*>(data)->shared_->caller_uid(connection, sender, std::move(decide));
}

std::expected<void, std::string> hand_over(GDBusConnection* connection, const std::string& destination,
                                           const std::string& object_path,
                                           const std::vector<std::string>& args, const std::string& cwd,
                                           int timeout_ms) {
    g_autoptr(GError) error = nullptr;
    // Blocks for up to timeout_ms; the arguments and directory are made valid UTF-8 first, as the
    // bus requires.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, destination.c_str(), object_path.c_str(), kInterface, "ExecuteCallback",
        g_variant_new("(@ass)", string_list(args), valid_utf8(cwd).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        timeout_ms, nullptr, &error);
    if (!reply) return std::unexpected(error->message);
    return {};
}

void SingleInstanceService::setup(shell::App& app) {
    const std::string& id = app.context().identifier;
    std::string bus_name = context::single_instance_bus_name(id);
    std::string object_path = context::single_instance_object_path(id);

    // Failures here are tolerated quietly: the program then runs as the only copy.
    g_autoptr(GError) error = nullptr;
    // adopt takes over the reference g_bus_get_sync returns.
    connection_ = base::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection_) {
        logger::logf(logger::Level::Debug, "single-instance", "no session bus: {}", error->message);
        return;
    }

    // The object is there before the name, so a launch that finds the name finds the object too.
    receiver_ = std::make_unique<HandOverReceiver>(
        [this, &app](const std::vector<std::string>& args, const std::string& cwd) {
            // handler_ is read when a call arrives, so it may be set after setup has run.
            if (handler_) handler_(app, args, cwd);
        });
    if (auto exported = receiver_->export_on(connection_.get(), object_path); !exported) {
        logger::logf(logger::Level::Debug, "single-instance", "cannot register {}: {}", object_path,
                     exported.error());
        return;
    }

    // With DO_NOT_QUEUE, a taken name is reported at once instead of this launch waiting in line
    // for it.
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
    // Any other result, such as 3 when the name already has an owner, means another copy runs.
    if (result == 1 /* PRIMARY_OWNER */ || result == 4 /* ALREADY_OWNER */) return;

    // This launch will not serve, so its object is unregistered before it hands over.
    receiver_.reset();

    // Another copy owns the name: hand it our command line and end. A hand-over that fails
    // still ends this launch as one that succeeded would, but never without a trace.
    const auto args = shell::process_arguments();
    if (auto handed = hand_over(connection_.get(), bus_name, object_path, args, shell::working_directory(),
                                kHandOverTimeoutMs);
        !handed) {
        logger::logf(
            logger::Level::Warn, "single-instance",
            "Hand-over to the running copy failed ({}); these launch arguments were not delivered: {}",
            handed.error(), arguments_for_log(args));
    }
    // _exit skips the normal stdio flushing at exit, so stdout is flushed by hand first.
    std::fflush(stdout);
    _exit(0);
}

// Page calls are always refused; the service acts only during setup.
void SingleInstanceService::handle(shell::App&, shell::Invoke& call) { reject_unsupported(call); }

}  // namespace tessaly::services
