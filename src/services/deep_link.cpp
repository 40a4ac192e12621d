#include "services/deep_link.h"

#include <fmt/format.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "shell/app.h"
#include "shell/process_args.h"

namespace tessaly::services {

namespace {
std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(),
                           [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return s;
}

// Desktop-entry Exec quoting: the path as one argument whatever characters it holds.
std::string exec_quote(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::expected<void, std::string> run_tool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    int status = 0;
    g_autofree char* out = nullptr;
    g_autofree char* err = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                      &status, &error)) {
        std::string why = error->message;
        g_clear_error(&error);
        return std::unexpected(why);
    }
    if (!g_spawn_check_wait_status(status, &error)) {
        std::string why = argv[0] + ": " + error->message;
        g_clear_error(&error);
        return std::unexpected(why);
    }
    return {};
}
}  // namespace

std::optional<std::string> DeepLinkService::launch_link(const std::vector<std::string>& args,
                                                        const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;
    GError* error = nullptr;
    g_autoptr(GUri) uri = g_uri_parse(args[1].c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string scheme = lower(g_uri_get_scheme(uri));
    if (std::ranges::find(schemes, scheme) == schemes.end()) return std::nullopt;
    g_autofree char* text = g_uri_to_string(uri);
    std::string serialised = text;
    // The serialisation carries the scheme in lower case.
    auto colon = serialised.find(':');
    if (colon != std::string::npos) serialised.replace(0, colon, scheme);
    return serialised;
}

void DeepLinkService::setup(shell::App& app) {
    const auto& config = app.context().plugin_config;
    try {
        for (const auto& s : config.at("deep-link").at("desktop").at("schemes")) schemes_.push_back(lower(s));
    } catch (const nlohmann::json::exception&) {
    }
    current_ = launch_link(shell::process_arguments(), schemes_);
    // Sent when the service takes a link; nothing listens this early, as intended.
    if (current_) app.emit("deep-link://new-url", nlohmann::json::array({*current_}));
}

std::expected<void, std::string> DeepLinkService::register_scheme(const std::string& scheme) const {
    std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));

    std::string entry_name = "tessalyclient-handler.desktop";
    std::string mime = "x-scheme-handler/" + scheme;
    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tessaly Client\n"
        "Exec=" +
        exec_quote(shell::executable_path()) +
        " %u\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType=" +
        mime + ";\n";
    std::filesystem::path file = dir / entry_name;
    std::filesystem::path temp = dir / (entry_name + ".tmp");
    {
        std::ofstream out(temp, std::ios::trunc);
        out << content;
        if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", temp.string()));
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) return std::unexpected(fmt::format("cannot write {}: {}", file.string(), ec.message()));

    if (auto r = run_tool({"update-desktop-database", dir.string()}); !r) return r;
    return run_tool({"xdg-mime", "default", entry_name, mime});
}

void DeepLinkService::handle(shell::App&, shell::Invoke& call) {
    if (call.command_name() == "get_current") {
        call.responder->resolve(current_ ? nlohmann::json::array({*current_}) : nlohmann::json());
        return;
    }
    call.responder->reject(fmt::format("{} is not supported by this program", call.command));
}

}  // namespace tessaly::services
