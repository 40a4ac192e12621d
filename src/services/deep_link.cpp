#include "services/deep_link.h"

#include <fmt/format.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/ascii.h"
#include "base/backslash_escape.h"
#include "base/child_process.h"
#include "base/main_context.h"
#include "logger/config_dir.h"
#include "logger/log.h"
#include "logger/log_text.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/process_args.h"
#include "shell/whatwg_url.h"

namespace tessaly::services {

std::string DeepLinkService::exec_quote(const std::string& path) {
    // Quoted only where the desktop-entry rules need it: xdg-open's generic mode reads the
    // first word of Exec as the program's name, quotes and all.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    bool needs_quotes = path.empty();
    for (unsigned char c : path)
        if (kReserved.find(static_cast<char>(c)) != std::string_view::npos || c < 0x20 || c == 0x7f)
            needs_quotes = true;
    // Two layers: the Exec line's argument quoting, then the string escapes of every value.
    std::string quoted = needs_quotes ? "\"" : "";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (needs_quotes) quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (const char* escape = base::backslash_escape(c))
            out += escape;
        else
            out += c;
    }
    return out;
}

std::expected<int, std::string> DeepLinkService::run_tool(const std::vector<std::string>& argv,
                                                          const std::map<std::string, std::string>& env,
                                                          std::chrono::seconds limit) {
    auto child = base::spawn_child({argv, std::nullopt, env, base::ChildOutput::Discard});
    if (!child) return std::unexpected(child.error());
    // The exit arrives on a context of this thread's own, so that waiting for it with a time
    // limit dispatches nothing else.
    struct Exit {
        bool done = false;
        int status = 0;
    } exit;
    g_autoptr(GMainContext) context = g_main_context_new();
    g_autoptr(GSource) watch = g_child_watch_source_new(child->pid);
    g_source_set_callback(watch, G_SOURCE_FUNC(+[](GPid, gint status, gpointer data) {
                              auto* e = static_cast<Exit*>(data);
                              e->status = status;
                              e->done = true;
                          }),
                          &exit, nullptr);
    g_source_attach(watch, context);
    if (!base::iterate_until(
            context, [&exit] { return exit.done; }, limit)) {
        kill(child->pid, SIGKILL);
        while (!exit.done) g_main_context_iteration(context, TRUE);
        return std::unexpected(fmt::format("{} did not finish within {} s", argv[0], limit.count()));
    }
    return WIFEXITED(exit.status) ? WEXITSTATUS(exit.status) : -1;
}

std::expected<std::filesystem::path, std::string> DeepLinkService::applications_directory(
    const logger::ConfigDirSources& sources) {
    if (auto xdg = sources.getenv("XDG_DATA_HOME"); xdg && xdg->starts_with('/'))
        return std::filesystem::path(*xdg) / "applications";
    if (auto home = logger::home_directory(sources)) return *home / ".local" / "share" / "applications";
    return std::unexpected("cannot find the user's home directory");
}

namespace {
// Whether a text claims one of the schemes, read as the URL parser reads a scheme: after leading
// controls and spaces, with tabs and line breaks dropped, in any case.
bool names_scheme(const std::string& text, const std::vector<std::string>& schemes) {
    std::string head;
    for (char c : text) {
        if (head.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        head += static_cast<char>(g_ascii_tolower(c));
        if (c == ':') break;
    }
    return std::ranges::any_of(schemes, [&](const std::string& s) { return head == s + ":"; });
}
}  // namespace

std::expected<std::optional<std::string>, std::string> DeepLinkService::launch_link(
    const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;
    auto url = shell::parse_whatwg_url(args[1]);
    if (!url) {
        if (names_scheme(args[1], schemes)) return std::unexpected(url.error());
        return std::nullopt;  // not meant as a link of ours
    }
    if (std::ranges::find(schemes, url->scheme) == schemes.end()) return std::nullopt;
    return std::move(url->href);
}

void DeepLinkService::setup(shell::App& app) {
    const auto& config = app.context().plugin_config;
    try {
        for (const auto& s : config.at("deep-link").at("desktop").at("schemes"))
            schemes_.push_back(base::lower_ascii(s.get<std::string>()));
    } catch (const nlohmann::json::exception&) {
    }
    const auto args = shell::process_arguments();
    if (auto link = launch_link(args, schemes_)) {
        current_ = std::move(*link);
    } else {
        logger::logf(logger::Level::Warn, "deep-link",
                     "The launch link cannot be parsed ({}), so none is taken: {}", link.error(),
                     logger::escape_control_characters(logger::mask_link_token(args[1])));
    }
    // Sent when the service takes a link; nothing listens this early, as intended.
    if (current_) app.emit("deep-link://new-url", nlohmann::json::array({*current_}));
}

std::expected<void, std::string> DeepLinkService::register_scheme(const std::string& scheme) const {
    const auto sources = logger::process_config_dir_sources();
    auto applications = applications_directory(sources);
    if (!applications) return std::unexpected(applications.error());
    const std::filesystem::path& dir = *applications;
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
    // The tools find the user's files from HOME: the same home as the entry's.
    std::map<std::string, std::string> env;
    if (auto home = logger::home_directory(sources)) env["HOME"] = home->string();
    if (auto r = run_tool({"update-desktop-database", dir.string()}, env); !r)
        return std::unexpected(r.error());
    auto r = run_tool({"xdg-mime", "default", entry_name, mime}, env);
    if (!r) return std::unexpected(r.error());
    if (*r != 0) return std::unexpected(fmt::format("xdg-mime exited with status {}", *r));
    return {};
}

void DeepLinkService::handle(shell::App&, shell::Invoke& call) {
    if (call.command_name() == "get_current") {
        // The page starts an enrollment with the launch link, which arrived once: a later
        // document (the page loaded again after its web process ended, or reloaded) would run
        // it again, and a single-use token would then fail after a working set-up.
        std::pair asker{call.window_label, call.document};
        if (current_ && !current_asked_by_) current_asked_by_ = asker;
        const bool theirs = current_ && current_asked_by_ == asker;
        call.responder->resolve(theirs ? nlohmann::json::array({*current_}) : nlohmann::json());
        return;
    }
    reject_unsupported(call);
}

}  // namespace tessaly::services
