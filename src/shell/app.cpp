/*
 * Builds the application and routes its traffic. Builder gathers services, a setup hook and a
 * command handler; run() then starts the toolkit, creates the App, adds and sets up the services,
 * opens the configured windows, runs the hook and the event loop, and ends the process with the
 * stored status. A bridge call goes either to the command handler or, after the permission check,
 * to the service named in its command. Events and callback messages may come from any thread; they
 * are posted to the main thread and evaluated as scripts in the windows whose labels match.
 */
#include "shell/app.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "logger/log.h"
#include "permissions/check.h"
#include "shell/bridge_script.h"
#include "shell/fatal.h"
#include "shell/window.h"

namespace tessaly::shell {

App::App(context::AppContext context, std::shared_ptr<ManagedState> state)
    : context_(std::move(context)), state_(std::move(state)), runtime_(std::make_unique<RunTime>()) {}

App::~App() = default;

// A linear search in creation order; the first window with the label wins.
Window* App::window(const std::string& label) {
    for (auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

void App::emit(const std::string& event, const nlohmann::json& payload) {
    // The lambda captures copies of event and payload, so the caller's objects may be gone before
    // delivery on the main thread.
    RunTime::run_on_main([this, event, payload] { deliver_event({}, event, payload); });
}

void App::emit_to(const std::string& target_label, const std::string& event, const nlohmann::json& payload) {
    RunTime::run_on_main(
        [this, target_label, event, payload] { deliver_event(target_label, event, payload); });
}

void App::deliver_event(const std::string& target_label, const std::string& event,
                        const nlohmann::json& payload) {
    // A handler may listen or unlisten while it runs: deliver to the listeners of this moment.
    for (const auto& l : listeners_.receivers(event, target_label)) {
        // A listener whose window no longer exists is skipped without error.
        if (Window* w = window(l.target_label)) {
            // The page sees the event name, the id the listener got from listen() and the payload,
            // wrapped as a call to the listener's handler id.
            nlohmann::json message{{"event", event}, {"id", l.event_id}, {"payload", payload}};
            w->evaluate(callback_script(l.handler_id, wire_json(message)));
        }
    }
}

unsigned App::listen(const std::string& event, const std::string& target_label, unsigned handler_id) {
    return listeners_.listen(event, target_label, handler_id);
}

void App::unlisten(const std::string& event, unsigned event_id) { listeners_.unlisten(event, event_id); }

void App::document_replaced(const std::string& window_label) { listeners_.drop_window(window_label); }

void App::send_to_callback(const std::string& window_label, unsigned document, unsigned callback_id,
                           const nlohmann::json& message) {
    RunTime::run_on_main([this, window_label, document, callback_id, message] {
        // A newer document numbers its callbacks anew: what was meant for the old one is dropped.
        Window* w = window(window_label);
        // For example, a message for document 3 that arrives after the window moved on to document
        // 4 is dropped.
        if (w && w->document() == document) w->evaluate(callback_script(callback_id, wire_json(message)));
    });
}

void App::dispatch(Invoke call, bool page_is_local) {
    // Names without the prefix skip the permission table entirely; no handler, or a handler that
    // answers false, yields command_not_found.
    if (!permissions::is_plugin_command(call.command)) {
        if (!command_handler_ || !command_handler_(*this, call))
            call.responder->reject(CallError::command_not_found(call.command));
        return;
    }
    auto grants = permissions::check_command(permissions(), call.command, call.window_label,
                                             call.webview_label, page_is_local);
    if (!grants) {
        // The page is told only that the command is not allowed, not which check refused it.
        call.responder->reject(CallError::not_allowed(call.command));
        return;
    }
    // The grants ride along with the call so the service can work out its scopes from them.
    call.grants.assign(grants->begin(), grants->end());
    auto parts = permissions::split_command(call.command);
    // A name that cannot be split gives an empty service name, which is then matched against the
    // services like any other.
    std::string service_name = parts ? std::string(parts->service) : std::string();
    // Services are searched in the order they were added, so of two with the same name only the
    // first is reached.
    for (auto& s : services_) {
        if (s->name() == service_name) {
            s->handle(*this, call);
            return;
        }
    }
    call.responder->reject(CallError::plugin_not_found(service_name));
}

void App::exit(int status) {
    exit_status_ = status;
    // Before the loop runs, only the status is stored.
    if (gtk_main_level() > 0) gtk_main_quit();
}

namespace {
std::string random_key() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop keeps filling from where it
    // stopped; EINTR is retried and any other error ends the program.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal(fmt::format("failed to draw the bridge key from the system's random source: {}",
                              std::strerror(errno)));
        }
        got += static_cast<std::size_t>(n);
    }
    std::string hex;
    // Two lowercase hex digits per byte, so the 16 bytes become a 32-character key.
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}
}  // namespace

// The key is drawn once per builder and handed to every window that run() creates.
Builder::Builder() : bridge_key_(random_key()) {}

Builder& Builder::service(std::unique_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::builtins(std::vector<std::unique_ptr<Service>> services) {
    for (auto& s : services) builtins_.push_back(std::move(s));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_hook_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}

void Builder::run(context::AppContext context) {
    g_autoptr(GError) error = nullptr;
    // The error may stay null on failure, hence the fallback text.
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error))
        fatal(fmt::format("Failed to initialize gtk backend!: {}",
                          error ? error->message : "cannot open display"));

    // Leaked on purpose: it lives until the process exits and is never torn down.
    auto* app = new App(std::move(context), state_);
    app->set_command_handler(std::move(command_handler_));
    app->setup_hook_ = std::move(setup_hook_);
    // Built-ins are added without a setup() call; each registered service is set up right after it
    // is added, so its setup sees the built-ins and earlier services but not later ones.
    for (auto& s : builtins_) app->add_service(std::move(s));
    for (auto& s : services_) {
        app->add_service(std::move(s));
        // A service may end the process here (a second instance hands over and exits).
        app->services_.back()->setup(*app);
    }

    // Only configurations marked create get a window at start-up.
    for (const auto& config : app->context().windows) {
        if (!config.create) continue;
        app->windows_.push_back(std::make_unique<Window>(*app, config, bridge_key_));
    }
    // The hook runs after the windows exist and before the loop starts.
    if (app->setup_hook_) app->setup_hook_(*app);

    gtk_main();
    // _exit skips stdio flushing and static destructors, so buffered output is flushed by hand
    // first.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(app->exit_status_);
}

}  // namespace tessaly::shell
