#include "services/window.h"

#include <fmt/format.h>

#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/window.h"

namespace tessaly::services {

void WindowService::handle(shell::App& app, shell::Invoke& call) {
    std::string label = call.window_label;
    if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
        label = call.args["label"].get<std::string>();
    shell::Window* window = app.window(label);
    std::string cmd = call.command_name();
    if (cmd != "start_dragging" && cmd != "minimize" && cmd != "close") {
        reject_unsupported(call);
        return;
    }
    if (!window) {
        call.responder->reject(fmt::format("window not found: {}", label));
        return;
    }
    if (cmd == "start_dragging") {
        if (!window->start_dragging()) {
            call.responder->reject("cannot start dragging: no mouse button is held");
            return;
        }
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
