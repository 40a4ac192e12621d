#include "services/opener.h"

#include <fmt/format.h>
#include <glib.h>

#include "base/child_process.h"
#include "permissions/url_scope.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"

namespace tessaly::services {

void OpenerService::handle(shell::App& app, shell::Invoke& call) {
    using shell::CallError;
    if (call.command_name() != "open_url") return reject_unsupported(call);
    shell::CallArgs args(call);
    auto given = args.string("url", "expected a string");
    if (!given) return call.responder->reject(given.error());
    if (args.given("with")) return reject_unsupported(call);
    auto url = permissions::url_scope_of_call(app.permissions(), call.grants, "opener").check(*given);
    if (!url) return call.responder->reject(CallError::out_of_scope(url.error()));

    // The address is one argument and begins with its scheme, so it can never read as an option.
    auto child = base::spawn_child({{"xdg-open", *url}, std::nullopt, {}, base::ChildOutput::Inherit});
    if (!child)
        return call.responder->reject(
            CallError::failed(fmt::format("failed to open {}: {}", *url, child.error())));
    // The main loop reaps it; nobody waits for the desktop's opener.
    g_child_watch_add(
        child->pid, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
    call.responder->resolve(nullptr);
}

}  // namespace tessaly::services
