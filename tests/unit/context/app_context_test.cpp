/*
 * Checks that the built context carries the program's fixed identity, window list, plugin settings
 * and permission table, and the store and icon it was given, and that the single-instance D-Bus
 * names come from an identifier.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <array>

namespace tessaly::context {
namespace {

TEST(TheAppContext, HoldsTheProgramsIdentityOverTheInterfaceItIsGiven) {
    // An empty store is enough, since the identity does not come from assets.
    auto store = EmbeddedAssetStore::from_entries({}, {});
    ASSERT_TRUE(store);
    std::array<std::uint8_t, 4> icon{};
    auto c = build_app_context(*store, icon.data());
    EXPECT_EQ(c.product_name, "Tessaly Client");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.identifier, "com.quenby.tessalyclient");
    EXPECT_EQ(c.plugin_config,
              nlohmann::json::parse(R"({"deep-link":{"desktop":{"schemes":["tessalyclient"]}}})"));
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    // The context points at the given store, so the addresses match.
    EXPECT_EQ(c.assets, &*store);
    EXPECT_EQ(c.default_window_icon.rgba, icon.data());
    EXPECT_EQ(c.default_window_icon.width, 32);
    EXPECT_EQ(c.permissions.allowed_commands.size(), 114u);
}

TEST(TheSingleInstanceNames, AreDerivedFromTheIdentifier) {
    EXPECT_EQ(single_instance_bus_name("com.quenby.tessalyclient"),
              "org.com_quenby_tessalyclient.SingleInstance");
    EXPECT_EQ(single_instance_object_path("com.quenby.tessalyclient"),
              "/org/com_quenby_tessalyclient/SingleInstance");
    // Hyphens become underscores like dots, giving a valid bus name element.
    EXPECT_EQ(single_instance_bus_name("a-b.c"), "org.a_b_c.SingleInstance");
}

}  // namespace
}  // namespace tessaly::context
