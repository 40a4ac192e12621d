#include "network_monitor/status.h"

#include <glib.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace tessaly::network_monitor {

namespace {
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";

struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// Keeps an object's property values from one GetAll; a value not kept is asked with Get.
class PropertyCache {
  public:
    PropertyCache(GDBusConnection* connection, std::string path, std::string interface)
        : connection_(connection), path_(std::move(path)), interface_(std::move(interface)) {}

    std::expected<Variant, std::string> read(const std::string& name, const GVariantType* type) {
        if (!fetched_) {
            fetched_ = true;
            GError* error = nullptr;
            Variant all(g_dbus_connection_call_sync(
                connection_, kService, path_.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                g_variant_new("(s)", interface_.c_str()), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
                25000, nullptr, &error));
            if (!all) {
                fetch_error_ = error->message;
                g_clear_error(&error);
            } else {
                GVariantIter* iter = nullptr;
                g_variant_get(all.get(), "(a{sv})", &iter);
                const char* key;
                GVariant* value;
                while (g_variant_iter_next(iter, "{&sv}", &key, &value)) values_[key] = Variant(value);
                g_variant_iter_free(iter);
            }
        }
        if (fetch_error_) return std::unexpected(*fetch_error_);
        auto it = values_.find(name);
        if (it == values_.end()) {
            GError* error = nullptr;
            Variant got(g_dbus_connection_call_sync(
                connection_, kService, path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", interface_.c_str(), name.c_str()), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NONE, 25000, nullptr, &error));
            if (!got) {
                std::string why = error->message;
                g_clear_error(&error);
                return std::unexpected(why);
            }
            GVariant* inner = nullptr;
            g_variant_get(got.get(), "(v)", &inner);
            it = values_.emplace(name, Variant(inner)).first;
        }
        if (!g_variant_is_of_type(it->second.get(), type))
            return std::unexpected("property " + name + " has type " +
                                   g_variant_get_type_string(it->second.get()));
        return Variant(g_variant_ref(it->second.get()));
    }

    // Forgets the kept values so that the next read asks the bus again.
    void refresh() {
        fetched_ = false;
        fetch_error_.reset();
        values_.clear();
    }

  private:
    GDBusConnection* connection_;
    std::string path_;
    std::string interface_;
    bool fetched_ = false;
    std::optional<std::string> fetch_error_;
    std::map<std::string, Variant> values_;
};

std::expected<guint32, std::string> read_state(PropertyCache& proxy) {
    auto v = proxy.read("State", G_VARIANT_TYPE_UINT32);
    if (!v) return std::unexpected(v.error());
    return g_variant_get_uint32(v->get());
}
}  // namespace

nlohmann::ordered_json to_json(const WifiStatusPayload& status) {
    nlohmann::ordered_json j;
    j["connected"] = status.connected;
    j["ssid"] = status.ssid ? nlohmann::ordered_json(*status.ssid) : nlohmann::ordered_json(nullptr);
    return j;
}

const char* network_manager_service_name() { return kService; }

std::string system_bus_address() {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return env && *env ? env : "unix:path=/var/run/dbus/system_bus_socket";
}

WifiStatusPayload active_connection_status(GDBusConnection* connection, const std::string& path) {
    if (!g_variant_is_object_path(path.c_str())) return {};
    PropertyCache proxy(connection, path, kActiveInterface);
    auto state = read_state(proxy);
    if (!state) return {};
    if (*state == 1) {
        // Activating: look once more after a short wait.
        g_usleep(500 * 1000);
        proxy.refresh();
        if (auto again = read_state(proxy)) state = again;
    }
    if (*state != 2) return {};
    auto id = proxy.read("Id", G_VARIANT_TYPE_STRING);
    if (!id) return {};
    return {true, std::string(g_variant_get_string(id->get(), nullptr))};
}

std::expected<WifiStatusPayload, std::string> get_wifi_status() {
    GError* error = nullptr;
    GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
        system_bus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!raw) {
        std::string why = error->message;
        g_clear_error(&error);
        return std::unexpected("Failed to connect to D-Bus: " + why);
    }
    std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> connection(raw, [](GDBusConnection* c) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    });
    PropertyCache manager(connection.get(), "/org/freedesktop/NetworkManager",
                          "org.freedesktop.NetworkManager");
    auto primary = manager.read("PrimaryConnection", G_VARIANT_TYPE_OBJECT_PATH);
    if (!primary) return std::unexpected("Failed to get primary connection: " + primary.error());
    return active_connection_status(connection.get(), g_variant_get_string(primary->get(), nullptr));
}

}  // namespace tessaly::network_monitor
