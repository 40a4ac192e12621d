/*
 * Checks the exact JSON text of a status payload: keys in a fixed order, no spaces, null when
 * there is no name, and quotes and backslashes escaped.
 */
#include <gtest/gtest.h>

#include "network_monitor/status.h"

namespace tessaly::network_monitor {
namespace {

TEST(TheWifiStatusPayload, IsWrittenConnectedFirstWithoutSpaces) {
    const WifiStatusPayload none;
    const WifiStatusPayload named{true, "Office \"5G\" \\ net"};
    EXPECT_EQ(none.to_json().dump(), R"({"connected":false,"ssid":null})");
    EXPECT_EQ(named.to_json().dump(), R"({"connected":true,"ssid":"Office \"5G\" \\ net"})");
}

}  // namespace
}  // namespace tessaly::network_monitor
