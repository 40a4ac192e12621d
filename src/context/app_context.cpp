/*
 * Builds the program's fixed configuration record and derives the single-instance D-Bus names from
 * the identifier; both name functions share one rewrite of the identifier.
 */
#include "context/app_context.h"

#include "base/link_scheme.h"

namespace tessaly::context {

namespace {
// For example "com.quenby-x" becomes "com_quenby_x", since bus names and object paths do not take
// those characters there.
std::string bus_segment(const std::string& identifier) {
    std::string s = identifier;
    for (char& c : s)
        if (c == '.' || c == '-') c = '_';
    return s;
}
}  // namespace

AppContext build_app_context(const EmbeddedAssetStore& assets, const std::uint8_t* window_icon_rgba) {
    AppContext c;
    c.product_name = "Tessaly Client";
    c.version = "1.0.0";
    c.identifier = std::string(kAppIdentifier);
    c.windows.push_back(WindowConfig{});
    c.plugin_config = {{"deep-link", {{"desktop", {{"schemes", {base::kLinkScheme}}}}}}};
    c.package_info = {"Tessaly Client", 1, 0, 0, "Quenby", "Tessaly Client", "tessalyclient-linux"};
    c.default_window_icon = {kWindowIconSize, kWindowIconSize, window_icon_rgba};
    // Only the pointer is kept: the store must outlive the returned context.
    c.assets = &assets;
    c.permissions = permissions::make_permission_table();
    return c;
}

std::string single_instance_bus_name(const std::string& identifier) {
    return "org." + bus_segment(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(const std::string& identifier) {
    return "/org/" + bus_segment(identifier) + "/SingleInstance";
}

}  // namespace tessaly::context
