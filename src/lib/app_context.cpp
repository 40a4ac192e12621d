// The built-in configuration: assembled here, where the embedded user interface is linked in.
#include "context/app_context.h"

namespace tessaly::context {

AppContext build_app_context() {
    AppContext c;
    c.product_name = "Tessaly Client";
    c.version = "1.0.0";
    c.identifier = "com.quenby.tessalyclient";
    c.windows.push_back(WindowConfig{});
    c.plugin_config = {{"deep-link", {{"desktop", {{"schemes", {"tessalyclient"}}}}}}};
    c.package_info = {"Tessaly Client", 1, 0, 0, "Quenby", "Tessaly Client", "tessalyclient-linux"};
    c.default_window_icon = {32, 32, default_window_icon_rgba()};
    c.assets = &embedded_assets();
    c.permissions = make_permission_table();
    return c;
}

}  // namespace tessaly::context
