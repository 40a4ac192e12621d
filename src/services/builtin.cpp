/*
 * Builds the list of built-in services and answers the path and app-information calls.
 * PathService::handle reads the "directory" number, base_directory maps it to a GLib or host
 * directory (some joined with the application identifier), and an optional "path" is appended.
 * AppInfoService answers three commands from the app context. UnusedService::handle sends every
 * command to reject_unsupported.
 */
#include "services/builtin.h"

#include <fmt/format.h>
#include <glib.h>

#include <filesystem>

#include "services/event.h"
#include "services/unsupported.h"
#include "services/window.h"
#include "shell/app.h"
#include "shell/call_args.h"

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

std::expected<std::string, shell::CallError> PathService::base_directory(
    std::int64_t number, const std::string& identifier) const {
    namespace fs = std::filesystem;
    // Example: with identifier "com.example.app", number 13 answers the user config directory
    // followed by "/com.example.app".
    auto app_dir = [&](const char* base) { return (fs::path(base) / identifier).string(); };
    switch (number) {
        case 2:
            return g_get_user_cache_dir();
        case kConfigDirectory:
            // The configuration directory comes from the sources handed to the constructor, not
            // from GLib.
            if (auto dir = logger::config_directory(sources_)) return dir->string();
            return std::unexpected(shell::CallError::failed(kNoConfigDirectory));
        case 4:
        case 5:
            // Numbers 4 and 5 both answer the plain user data directory; 14 and 15 likewise share
            // the per-application one.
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
            // The host's own answer, so the page's home is the one its configuration lives in
            // (GLib's takes an empty HOME as the home directory).
            if (auto home = logger::home_directory(sources_)) return home->string();
            return std::unexpected(shell::CallError::failed("no home directory is known"));
        default:
            // Any number not listed, negative ones included, is an invalid call rather than a
            // failure.
            return std::unexpected(
                shell::CallError::invalid(fmt::format("unknown base directory: {}", number)));
    }
}

void PathService::handle(shell::App& app, shell::Invoke& call) {
    if (call.command_name() != "resolve_directory") return reject_unsupported(call);
    shell::CallArgs args(call);
    auto number = args.integer("directory", "expected a number");
    if (!number) return call.responder->reject(number.error());
    // A failure of base_directory reaches the caller as it is: invalid for unknown numbers, failed
    // for 3 or 21 when no directory is known.
    auto dir = base_directory(*number, app.context().identifier);
    if (!dir) return call.responder->reject(dir.error());
    std::string path = *dir;
    // A missing or empty "path" answers the base directory alone; otherwise the path is joined
    // with std::filesystem's '/'.
    if (auto more = args.optional_string("path"); more && !more->empty())
        path = (std::filesystem::path(path) / *more).string();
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
