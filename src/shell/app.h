#pragma once
// The application: owns the configuration, the managed state, the run time, the services, the
// main window and the event registry. Services and callbacks reach everything through it.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "shell/event_listeners.h"
#include "shell/invoke.h"
#include "shell/managed_state.h"
#include "shell/runtime.h"
#include "shell/service.h"
#include "shell/window_host.h"

namespace tessaly::shell {

class Window;

// The program's own commands: answers false for a name it does not own.
using CommandHandler = std::function<bool(App&, Invoke&)>;
// Runs once when the event loop starts, after the main window exists.
using SetupHook = std::function<void(App&)>;

class App final : public WindowHost {
  public:
    App(context::AppContext context, std::shared_ptr<ManagedState> state);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const context::AppContext& context() const override { return context_; }
    permissions::PermissionTable& permissions() { return context_.permissions; }
    ManagedState& state() { return *state_; }
    RunTime& runtime() { return *runtime_; }

    template <typename T>
    T* service() const {
        for (auto& s : services_)
            if (auto* p = dynamic_cast<T*>(s.get())) return p;
        return nullptr;
    }

    // The window with this label, or null. Main thread only.
    Window* window(const std::string& label);

    // Events to the page. Any thread; delivered on the main thread.
    void emit(const std::string& event, const nlohmann::json& payload);
    void emit_to(const std::string& target_label, const std::string& event,
                 const nlohmann::json& payload) override;

    // Event listeners registered by the page: answers the event id.
    unsigned listen(const std::string& event, const std::string& target_label, unsigned handler_id);
    void unlisten(const std::string& event, unsigned event_id);

    // Sends a channel message to a page callback of the document that asked for it (e.g. a
    // streamed HTTP body). Any thread.
    void send_to_callback(const std::string& window_label, unsigned document, unsigned callback_id,
                          const nlohmann::json& message);

    // Entry of a bridge call, after the page was authenticated. Main thread.
    void dispatch(Invoke call, bool page_is_local) override;

    // The window shows a new document: the listeners of the old one are dropped. Main thread.
    void document_replaced(const std::string& window_label) override;

    // Asks the event loop to end with this status.
    void exit(int status) override;

    // Services answer in the order they were added; the handler takes what no service owns.
    void add_service(std::unique_ptr<Service> service) { services_.push_back(std::move(service)); }
    void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

  private:
    friend class Builder;
    void deliver_event(const std::string& target_label, const std::string& event,
                       const nlohmann::json& payload);

    context::AppContext context_;
    std::shared_ptr<ManagedState> state_;
    std::unique_ptr<RunTime> runtime_;
    std::vector<std::unique_ptr<Service>> services_;
    std::vector<std::unique_ptr<Window>> windows_;
    CommandHandler command_handler_;
    SetupHook setup_hook_;
    EventListeners listeners_;
    int exit_status_ = 0;
};

// Builds and runs the application; the order of its calls is the start-up order.
class Builder {
  public:
    Builder();
    Builder& service(std::unique_ptr<Service> service);
    // The built-in services, added before the registered ones.
    Builder& builtins(std::vector<std::unique_ptr<Service>> services);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);
    std::shared_ptr<ManagedState> state() { return state_; }
    // Creates the toolkit, adds the built-in services, sets up the registered ones in order,
    // then runs the event loop. Never returns: the process exits with the loop's status.
    [[noreturn]] void run(context::AppContext context);

  private:
    std::vector<std::unique_ptr<Service>> builtins_;
    std::vector<std::unique_ptr<Service>> services_;
    SetupHook setup_hook_;
    CommandHandler command_handler_;
    std::shared_ptr<ManagedState> state_ = std::make_shared<ManagedState>();
    std::string bridge_key_;  // this run's random key, drawn when the builder is created
};

}  // namespace tessaly::shell
