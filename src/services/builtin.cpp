#include "services/builtin.h"

#include <fmt/format.h>
#include <glib.h>

#include <filesystem>

#include "services/event.h"
#include "services/unsupported.h"
#include "services/window.h"
#include "shell/app.h"

namespace tessaly::services {

std::vector<std::unique_ptr<shell::Service>> builtin_services() {
    std::vector<std::unique_ptr<shell::Service>> list;
    list.push_back(std::make_unique<PathService>());
    list.push_back(std::make_unique<EventService>());
    list.push_back(std::make_unique<WindowService>());
    list.push_back(std::make_unique<UnusedService>("webview"));
    list.push_back(std::make_unique<AppInfoService>());
    list.push_back(std::make_unique<UnusedService>("resources"));
    list.push_back(std::make_unique<UnusedService>("image"));
    list.push_back(std::make_unique<UnusedService>("menu"));
    return list;
}

std::optional<std::string> PathService::base_directory(int number, const std::string& identifier) {
    namespace fs = std::filesystem;
    auto app_dir = [&](const char* base) { return (fs::path(base) / identifier).string(); };
    switch (number) {
        case 2:
            return g_get_user_cache_dir();
        case 3:
            return g_get_user_config_dir();
        case 4:
        case 5:
            return g_get_user_data_dir();
        case 12:
            return g_get_tmp_dir();
        case 13:
            return app_dir(g_get_user_config_dir());
        case 14:
        case 15:
            return app_dir(g_get_user_data_dir());
        case 16:
            return app_dir(g_get_user_cache_dir());
        case 21:
            return g_get_home_dir();
        default:
            return std::nullopt;
    }
}

void PathService::handle(shell::App& app, shell::Invoke& call) {
    if (call.command_name() != "resolve_directory") return reject_unsupported(call);
    const auto& a = call.args;
    if (!a.is_object() || !a.contains("directory") || !a["directory"].is_number_integer()) {
        call.responder->reject("invalid args `directory` for command `resolve_directory`: expected a number");
        return;
    }
    auto dir = base_directory(a["directory"].get<int>(), app.context().identifier);
    if (!dir) {
        call.responder->reject(fmt::format("unknown base directory: {}", a["directory"].dump()));
        return;
    }
    std::string path = *dir;
    if (a.contains("path") && a["path"].is_string() && !a["path"].get<std::string>().empty())
        path = (std::filesystem::path(path) / a["path"].get<std::string>()).string();
    call.responder->resolve(path);
}

void AppInfoService::handle(shell::App& app, shell::Invoke& call) {
    std::string cmd = call.command_name();
    if (cmd == "name")
        call.responder->resolve(app.context().product_name);
    else if (cmd == "version")
        call.responder->resolve(app.context().version);
    else if (cmd == "identifier")
        call.responder->resolve(app.context().identifier);
    else
        reject_unsupported(call);
}

void UnusedService::handle(shell::App&, shell::Invoke& call) { reject_unsupported(call); }

}  // namespace tessaly::services
