#include "services/opener.h"

#include <fmt/format.h>
#include <glib.h>

#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/scope.h"

namespace tessaly::services {

void OpenerService::handle(shell::App& app, shell::Invoke& call) {
    if (call.command_name() != "open_url") return reject_unsupported(call);
    const auto& a = call.args;
    if (!a.is_object() || !a.contains("url") || !a["url"].is_string()) {
        call.responder->reject("invalid args `url` for command `open_url`: expected a string");
        return;
    }
    if (a.contains("with") && !a["with"].is_null()) return reject_unsupported(call);
    auto url =
        shell::url_scope_of_call(app.permissions(), call.grants, "opener").check(a["url"].get<std::string>());
    if (!url) return call.responder->reject(url.error());

    // The address is one argument and begins with its scheme, so it can never read as an option.
    const char* argv[] = {"xdg-open", url->c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr, nullptr,
                       nullptr, &error)) {
        std::string why = error->message;
        g_clear_error(&error);
        call.responder->reject(fmt::format("failed to open {}: {}", *url, why));
        return;
    }
    call.responder->resolve(nullptr);
}

}  // namespace tessaly::services
