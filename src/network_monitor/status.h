#pragma once

#include <gio/gio.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tessaly::network_monitor {

struct WifiStatusPayload {
    bool connected = false;
    std::optional<std::string> ssid;
};

// {"connected":...,"ssid":...}, in that order.
nlohmann::ordered_json to_json(const WifiStatusPayload& status);

const char* network_manager_service_name();

// The system bus address: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
std::string system_bus_address();

// Whether the active connection at the path is activated, and its name. Never fails.
WifiStatusPayload active_connection_status(GDBusConnection* connection, const std::string& path);

// One answer of the command: a fresh bus connection each call. Blocks its (worker) thread.
std::expected<WifiStatusPayload, std::string> get_wifi_status();

}  // namespace tessaly::network_monitor
