#pragma once
// Whether the computer is on a network, and on which one, from NetworkManager's primary
// connection.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "network_monitor/bus.h"
#include "network_monitor/properties.h"

namespace tessaly::network_monitor {

struct WifiStatusPayload {
    bool connected = false;
    std::optional<std::string> ssid;  // the connection's name; none whenever not connected

    // {"connected":...,"ssid":...}, in that order.
    nlohmann::ordered_json to_json() const;
    bool operator==(const WifiStatusPayload&) const = default;
};

// NetworkManager's own object. Making one asks the bus nothing.
class NetworkManagerProxy {
  public:
    static std::expected<NetworkManagerProxy, std::string> create(Bus& bus,
                                                                  int call_timeout = kDefaultCallTimeout);

    // The object path of the primary active connection; "/" when there is none.
    std::expected<std::string, std::string> primary_connection();
    PropertyProxy::Changes primary_connection_changes();

  private:
    explicit NetworkManagerProxy(std::unique_ptr<PropertyProxy> properties)
        : properties_(std::move(properties)) {}
    std::unique_ptr<PropertyProxy> properties_;
};

// One active connection of NetworkManager. Making one asks the bus nothing.
class ActiveConnectionProxy {
  public:
    static std::expected<ActiveConnectionProxy, std::string> create(Bus& bus, const std::string& path);

    std::expected<std::uint32_t, std::string> state();
    // The connection's name (not the radio network's SSID).
    std::expected<std::string, std::string> id();

  private:
    explicit ActiveConnectionProxy(std::unique_ptr<PropertyProxy> properties)
        : properties_(std::move(properties)) {}
    std::unique_ptr<PropertyProxy> properties_;
};

// Whether the active connection at the path is activated, and its name. Never fails: every
// failure is "not connected". An activating connection is looked at once more after a short
// wait on the bus, during which its announcements come in.
WifiStatusPayload active_connection_status(Bus& bus, const std::string& path);

// The answer of the command: a connection of its own to the system bus for each call, closed
// when the call ends. Runs on a worker thread; it waits on its own connection only.
std::expected<WifiStatusPayload, std::string> get_wifi_status(
    std::chrono::milliseconds connect_limit = kConnectTimeout);

}  // namespace tessaly::network_monitor
