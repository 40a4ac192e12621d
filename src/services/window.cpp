/*
 * Serves the title bar's three window commands: the target window is found by label, anything but
 * those three commands is refused as unsupported, and each command either resolves with null or
 * rejects with a text error.
 */
#include "services/window.h"

#include <fmt/format.h>

#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"
#include "shell/window.h"

namespace tessaly::services {

void WindowService::handle(shell::App& app, shell::Invoke& call) {
    using shell::CallError;
    shell::CallArgs args(call);
    // Without a "label" argument, the call acts on the window that sent it.
    std::string label = args.optional_string("label").value_or(call.window_label);
    shell::Window* window = app.window(label);
    const std::string& cmd = args.command();
    // The command is checked before the window, so an unknown command is answered as unsupported
    // even when no window has that label.
    if (cmd != "start_dragging" && cmd != "minimize" && cmd != "close") return reject_unsupported(call);
    if (!window) return call.responder->reject(CallError::failed(fmt::format("window not found: {}", label)));
    if (cmd == "start_dragging") {
        if (!window->start_dragging())
            return call.responder->reject(
                CallError::failed("cannot start dragging: no mouse button is held"));
    } else if (cmd == "minimize") {
        window->minimize();
    } else {
        // Answer first: closing ends the program and the page with it.
        call.responder->resolve(nullptr);
        window->close();
        return;
    }
    call.responder->resolve(nullptr);
}

}  // namespace tessaly::services
