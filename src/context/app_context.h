#pragma once
// The built-in configuration record: identity, the main window, the permission set and the
// embedded user interface. Every value is a constant of the program.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_asset_store.h"
#include "permissions/permission_table.h"

namespace tessaly::context {

// The application identifier: it names the application's own directories and the
// single-instance service's bus name.
inline constexpr std::string_view kAppIdentifier = "com.quenby.tessalyclient";

struct WindowConfig {
    std::string label = "main";
    std::string title = "Tessaly Client";
    std::string url = "index.html";
    int width = 400;
    int height = 758;
    bool center = true;
    bool resizable = false;
    bool transparent = true;
    bool decorations = false;
    bool always_on_top = true;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool skip_taskbar = false;
    bool zoom_hotkeys_enabled = false;
    bool drag_drop_enabled = true;
};

struct PackageInformation {
    std::string name;
    unsigned major = 0, minor = 0, patch = 0;
    std::string authors;
    std::string description;
    std::string package_name;
};

// 32x32 RGBA, rows from the top.
struct WindowIcon {
    int width = 32;
    int height = 32;
    const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    nlohmann::json plugin_config;  // {"deep-link": {"desktop": {"schemes": ["tessalyclient"]}}}
    PackageInformation package_info;
    WindowIcon default_window_icon;
    const EmbeddedAssetStore* assets = nullptr;
    permissions::PermissionTable permissions;
};

// The built-in configuration over the embedded user interface, which the program links in:
// embedded_assets() and default_window_icon_rgba() (null: no icon).
AppContext build_app_context(const EmbeddedAssetStore& assets, const std::uint8_t* window_icon_rgba);

// "org.<identifier with . and - as _>.SingleInstance" and the matching object path.
std::string single_instance_bus_name(const std::string& identifier);
std::string single_instance_object_path(const std::string& identifier);

}  // namespace tessaly::context
