#include "services/deep_link.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/owned.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/process_args.h"

namespace tessaly::services {

namespace {
std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(),
                           [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return s;
}

constexpr int kToolSeconds = 10;
}  // namespace

std::string DeepLinkService::exec_quote(const std::string& path) {
    // Two layers: the Exec line's argument quoting, then the string escapes of every value.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {
struct ToolRun {
    bool done = false;
    base::Owned<GError> error;
};

// Runs a desktop tool with a time limit, so that a stuck tool cannot hold start-up.
std::expected<int, std::string> run_tool(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSubprocess) process = g_subprocess_newv(
        args.data(),
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        &error);
    if (!process) return std::unexpected(error->message);
    g_autoptr(GMainContext) context = g_main_context_new();
    g_main_context_push_thread_default(context);
    ToolRun run;
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<ToolRun*>(data);
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, r->error.out());
            r->done = true;
        },
        &run);
    gint64 deadline = g_get_monotonic_time() + kToolSeconds * G_USEC_PER_SEC;
    while (!run.done && g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(context, FALSE)) g_usleep(2000);
    }
    if (!run.done) {
        g_subprocess_force_exit(process);
        while (!run.done) g_main_context_iteration(context, TRUE);
        g_main_context_pop_thread_default(context);
        return std::unexpected(fmt::format("{} did not finish within {} s", argv[0], kToolSeconds));
    }
    g_main_context_pop_thread_default(context);
    if (run.error) return std::unexpected(run.error->message);
    return g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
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

    std::string executable = shell::executable_path();
    if (executable.empty()) return std::unexpected("cannot find the program's own executable");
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

    // Refreshing the cache is a courtesy to the desktop; only a tool that cannot run is a failure.
    if (auto r = run_tool({"update-desktop-database", dir.string()}); !r) return std::unexpected(r.error());
    auto r = run_tool({"xdg-mime", "default", entry_name, mime});
    if (!r) return std::unexpected(r.error());
    if (*r != 0) return std::unexpected(fmt::format("xdg-mime exited with status {}", *r));
    return {};
}

void DeepLinkService::handle(shell::App&, shell::Invoke& call) {
    if (call.command_name() == "get_current") {
        call.responder->resolve(current_ ? nlohmann::json::array({*current_}) : nlohmann::json());
        return;
    }
    reject_unsupported(call);
}

}  // namespace tessaly::services
