/*
 * Keeps one object's interface properties in a client-side map, filled by a single GetAll and then
 * kept current by PropertiesChanged, with Get as the fallback for a name that is not kept. Every
 * wait runs the Bus's context, so get_all_done_cb, properties_changed_cb and call_done_cb run only
 * inside those waits, on the proxy's thread. fetch_ moves from not_started to pending and then to
 * done or failed, only once. The subscription is made before GetAll is sent and is removed on
 * failure or destruction. notice_pending_ holds one flag per watched name: announce sets it and
 * wait_notice clears it, so several announcements before one wait fold into one notice.
 */
#include "network_monitor/properties.h"

#include <fmt/format.h>

#include <utility>

namespace tessaly::network_monitor {

namespace {
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Outcome of one Get, kept on get's stack frame: call_done_cb fills reply or error and then sets
// done, which get's wait polls.
struct CallResult {
    bool done = false;
    base::Owned<GVariant> reply;
    base::Owned<GError> error;
};

void call_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<CallResult*>(data);
    call->reply =
        base::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, call->error.out()));
    call->done = true;
}

// A GVariantType's string is not nul-terminated, hence the explicit length; for example,
// G_VARIANT_TYPE_UINT32 gives "u".
std::string type_text(const GVariantType* type) {
    return std::string(g_variant_type_peek_string(type), g_variant_type_get_string_length(type));
}
}  // namespace

// The cancellable goes only to GetAll, so only that call can be cut short, and only by the
// destructor.
PropertyProxy::PropertyProxy(Bus& bus, std::string destination, std::string path, std::string interface,
                             int call_timeout)
    : bus_(bus),
      destination_(std::move(destination)),
      path_(std::move(path)),
      interface_(std::move(interface)),
      call_timeout_(call_timeout),
      cancellable_(base::adopt(g_cancellable_new())) {}

PropertyProxy::~PropertyProxy() {
    if (fetch_ == Fetch::pending) {
        // The reply's callback points at this proxy: let it run, cancelled, before going.
        g_cancellable_cancel(cancellable_.get());
        // A cancelled GetAll finishes with an error, so get_all_done_cb sets failed and this loop
        // ends; other replies and signals may be dispatched meanwhile.
        bus_.wait_until([this] { return fetch_ != Fetch::pending; });
    }
    // When the fetch failed, get_all_done_cb has already unsubscribed and zeroed subscription_, so
    // this does nothing.
    unsubscribe();
}

// Answers from kept_ when the name is there, otherwise with one Get whose value is then kept. The
// type check runs on each read, so a mismatching value stays kept and fails every read; for
// example, a kept "o" read as G_VARIANT_TYPE_STRING gives "Property PrimaryConnection has type
// 'o', expected 's'".
std::expected<base::Owned<GVariant>, std::string> PropertyProxy::read(const std::string& name,
                                                                      const GVariantType* type) {
    if (auto ok = fetched(); !ok) return std::unexpected(ok.error());
    if (!kept_.contains(name)) {
        auto value = get(name);
        // A failed Get keeps nothing, so the next read asks again.
        if (!value) return std::unexpected(value.error());
        // Newer than anything announced while the Get was on its way.
        kept_.insert_or_assign(name, std::move(*value));
    }
    const auto& value = kept_.at(name);
    if (!g_variant_is_of_type(value.get(), type))
        return std::unexpected(fmt::format("Property {} has type '{}', expected '{}'", name,
                                           g_variant_get_type_string(value.get()), type_text(type)));
    return value;
}

// try_emplace leaves an existing flag alone, so two streams on one name share a flag. A new flag
// starts set when the fetch is already done, which makes the first next() return at once;
// otherwise get_all_done_cb sets it.
PropertyProxy::Changes PropertyProxy::changes(const std::string& name) {
    notice_pending_.try_emplace(name, fetch_ == Fetch::done);
    return Changes(this, name);
}

void PropertyProxy::start_fetch() {
    // After a failed fetch it stays failed, so every later read returns the stored error without
    // asking the bus again.
    if (fetch_ != Fetch::not_started) return;
    fetch_ = Fetch::pending;
    // Subscribed first, so that no announcement falls between the fetch and the subscription.
    subscribe();
    g_dbus_connection_call(bus_.connection(), destination_.c_str(), path_.c_str(), kPropertiesInterface,
                           "GetAll", g_variant_new("(s)", interface_.c_str()), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NONE, call_timeout_, cancellable_.get(), get_all_done_cb, this);
}

// The wait is bounded only by call_timeout_ on GetAll; with kNoCallTimeout (G_MAXINT) GDBus sets
// no limit at all.
std::expected<void, std::string> PropertyProxy::fetched() {
    start_fetch();
    bus_.wait_until([this] { return fetch_ != Fetch::pending; });
    if (fetch_ == Fetch::failed) return std::unexpected(fetch_error_);
    return {};
}

std::expected<base::Owned<GVariant>, std::string> PropertyProxy::get(const std::string& name) {
    CallResult call;
    g_dbus_connection_call(bus_.connection(), destination_.c_str(), path_.c_str(), kPropertiesInterface,
                           "Get", g_variant_new("(ss)", interface_.c_str(), name.c_str()),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_, nullptr,
                           call_done_cb, &call);
    // The wait has to outlast the callback, because call lives on this frame.
    bus_.wait_until([&call] { return call.done; });
    if (!call.reply) return std::unexpected(describe(call.error.get()));
    GVariant* value = nullptr;
    // The "v" extraction yields a new reference to the inner value, which adopt then owns.
    g_variant_get(call.reply.get(), "(v)", &value);
    return base::adopt(value);
}

void PropertyProxy::wait_notice(const std::string& name) {
    start_fetch();
    // at() throws std::out_of_range for a name that never went through changes(); every Changes is
    // made there, so its entry exists.
    bool& pending = notice_pending_.at(name);
    // After a failed first fetch nothing sets the flag, so this wait lasts for good.
    bus_.wait_until([&pending] { return pending; });
    // Cleared only after waking, so all announcements up to this point count as this one notice.
    pending = false;
}

void PropertyProxy::subscribe() {
    // GDBus filters on sender, path and first argument (the interface), and the callback checks
    // the argument types as well.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.connection(), destination_.c_str(), kPropertiesInterface, "PropertiesChanged", path_.c_str(),
        interface_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, properties_changed_cb, this, nullptr);
}

void PropertyProxy::unsubscribe() {
    // GDBus checks the subscription before each delivery, so nothing reaches this proxy later.
    if (subscription_ != 0)
        g_dbus_connection_signal_unsubscribe(bus_.connection(), std::exchange(subscription_, 0));
}

void PropertyProxy::keep(const char* name, base::Owned<GVariant> value) {
    kept_.insert_or_assign(name, std::move(value));
}

void PropertyProxy::announce(const std::string& name) {
    if (fetch_ != Fetch::done) return;  // the fetch's end gives the first notice
    // Names nobody watches are ignored, and no entry is created for them.
    if (auto it = notice_pending_.find(name); it != notice_pending_.end()) it->second = true;
}

void PropertyProxy::get_all_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PropertyProxy*>(data);
    base::Owned<GError> error;
    auto reply = base::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply) {
        // Any failure, a cancellation by the destructor included, stores the text that later reads
        // return and drops the subscription, so no notices follow.
        self->fetch_ = Fetch::failed;
        self->fetch_error_ = describe(error.get());
        self->unsubscribe();
        return;
    }
    // Replies and signals are dispatched in the order they arrived, so this answer is newer
    // than every announcement seen so far.
    self->kept_.clear();
    g_autoptr(GVariant) values = g_variant_get_child_value(reply.get(), 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, values);
    // "&s" borrows the name from values; "v" gives a new reference that keep takes over.
    const char* name = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) self->keep(name, base::adopt(value));
    self->fetch_ = Fetch::done;
    // The first notice for every watched name, including names asked for before the fetch began.
    for (auto& [watched, pending] : self->notice_pending_) pending = true;
}

void PropertyProxy::properties_changed_cb(GDBusConnection*, const char*, const char*, const char*,
                                          const char*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PropertyProxy*>(data);
    // A signal with other argument types is dropped whole.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const char* interface = nullptr;
    g_variant_get_child(parameters, 0, "&s", &interface);
    if (self->interface_ != interface) return;

    g_autoptr(GVariant) changed = g_variant_get_child_value(parameters, 1);
    GVariantIter iter;
    g_variant_iter_init(&iter, changed);
    const char* name = nullptr;
    GVariant* value = nullptr;
    // A sent value replaces the kept one and raises a notice even when it is equal.
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
        self->keep(name, base::adopt(value));
        self->announce(name);
    }
    g_autoptr(GVariant) invalidated = g_variant_get_child_value(parameters, 2);
    g_variant_iter_init(&iter, invalidated);
    while (g_variant_iter_next(&iter, "&s", &name)) {
        // Forgotten, so that the next read asks with Get.
        self->kept_.erase(name);
        self->announce(name);
    }
}

}  // namespace tessaly::network_monitor
