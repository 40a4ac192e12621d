/*
 * Turns NetworkManager properties into a WifiStatusPayload. NetworkManagerProxy reads the
 * PrimaryConnection object path; active_connection_status then builds an ActiveConnectionProxy on
 * that path and reads its State and Id, each proxy through its own PropertyProxy on the caller's
 * Bus. get_wifi_status runs this sequence once on a fresh bus connection and prefixes each failure
 * with the stage it came from.
 */
#include "network_monitor/status.h"

#include <chrono>

namespace tessaly::network_monitor {

namespace {
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";

constexpr std::uint32_t kActivating = 1;
constexpr std::uint32_t kActivated = 2;
constexpr std::chrono::milliseconds kActivatingWait{500};
}  // namespace

nlohmann::ordered_json WifiStatusPayload::to_json() const {
    nlohmann::ordered_json j;
    j["connected"] = connected;
    // An empty optional becomes JSON null, so both keys are always present, e.g.
    // {"connected":false,"ssid":null}.
    j["ssid"] = ssid ? nlohmann::ordered_json(*ssid) : nlohmann::ordered_json(nullptr);
    return j;
}

std::expected<NetworkManagerProxy, std::string> NetworkManagerProxy::create(Bus& bus, int call_timeout) {
    // call_timeout reaches every GetAll and Get made through this proxy.
    return NetworkManagerProxy(
        std::make_unique<PropertyProxy>(bus, kService, kManagerPath, kManagerInterface, call_timeout));
}

std::expected<std::string, std::string> NetworkManagerProxy::primary_connection() {
    auto value = properties_->read("PrimaryConnection", G_VARIANT_TYPE_OBJECT_PATH);
    if (!value) return std::unexpected(value.error());
    // The borrowed string is copied into the returned std::string before value releases it.
    return g_variant_get_string(value->get(), nullptr);
}

PropertyProxy::Changes NetworkManagerProxy::primary_connection_changes() {
    return properties_->changes("PrimaryConnection");
}

std::expected<ActiveConnectionProxy, std::string> ActiveConnectionProxy::create(Bus& bus,
                                                                                const std::string& path) {
    // GDBus refuses a malformed path with a critical warning instead of an error.
    if (!g_variant_is_object_path(path.c_str())) return std::unexpected("Invalid object path: " + path);
    // Uses kDefaultCallTimeout, whatever the manager proxy was given.
    return ActiveConnectionProxy(std::make_unique<PropertyProxy>(bus, kService, path, kActiveInterface));
}

std::expected<std::uint32_t, std::string> ActiveConnectionProxy::state() {
    auto value = properties_->read("State", G_VARIANT_TYPE_UINT32);
    if (!value) return std::unexpected(value.error());
    return g_variant_get_uint32(value->get());
}

std::expected<std::string, std::string> ActiveConnectionProxy::id() {
    auto value = properties_->read("Id", G_VARIANT_TYPE_STRING);
    if (!value) return std::unexpected(value.error());
    return g_variant_get_string(value->get(), nullptr);
}

WifiStatusPayload active_connection_status(Bus& bus, const std::string& path) {
    auto connection = ActiveConnectionProxy::create(bus, path);
    // Every failure here returns the default payload: connected false, no ssid.
    if (!connection) return {};
    auto state = connection->state();
    if (!state) return {};
    // Example: State 1 is read, the thread waits 500 ms, and a second read of 2 then reports
    // connected with the Id; if it stays 1, the result is not connected.
    if (*state == kActivating) {
        // The wait takes in the connection's announcements, so the second read sees a State
        // that changed meanwhile; a failed second read leaves the first value.
        bus.wait_for(kActivatingWait);
        if (auto again = connection->state()) state = again;
    }
    // Only the activated state counts; any other value, including a State still activating after
    // the wait, is not connected.
    if (*state != kActivated) return {};
    auto id = connection->id();
    if (!id) return {};
    // ssid is filled with the connection's Id, not the radio network's name.
    return {true, std::move(*id)};
}

std::expected<WifiStatusPayload, std::string> get_wifi_status(std::chrono::milliseconds connect_limit) {
    auto bus = Bus::connect(system_bus_address(), connect_limit);
    // Each stage adds its own prefix, e.g. "Failed to get primary connection: " followed by the
    // D-Bus client's text.
    if (!bus) return std::unexpected("Failed to connect to D-Bus: " + bus.error());
    auto manager = NetworkManagerProxy::create(**bus);
    if (!manager) return std::unexpected("Failed to create NetworkManager proxy: " + manager.error());
    auto primary = manager->primary_connection();
    if (!primary) return std::unexpected("Failed to get primary connection: " + primary.error());
    return active_connection_status(**bus, *primary);
}

}  // namespace tessaly::network_monitor
