#include <gtest/gtest.h>

#include "network_monitor/status.h"

namespace tessaly::network_monitor {
namespace {

TEST(TheWifiStatusPayload, IsWrittenConnectedFirstWithoutSpaces) {
    EXPECT_EQ(to_json({}).dump(), R"({"connected":false,"ssid":null})");
    EXPECT_EQ(to_json({true, "Office \"5G\" \\ net"}).dump(), R"({"connected":true,"ssid":"Office \"5G\" \\ net"})");
}

}  // namespace
}  // namespace tessaly::network_monitor
