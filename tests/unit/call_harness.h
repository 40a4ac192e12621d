#pragma once
// Drives bridge calls the way the shell does, without a window: an App with the built
// permission set (or a context of the test's own), calls that carry the grants the table holds
// for them, and answers recorded as they arrive. The default main context is held for the whole
// test, so answers from workers queue for the test's thread and arrive as it iterates.

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "context/app_context.h"
#include "permissions/permission_table.h"
#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/managed_state.h"
#include "shell/service.h"

namespace tessaly::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// How a call was answered.
struct Reply {
    bool arrived = false;
    std::string text;  // the JSON text the page receives
    std::optional<json> ok;
    std::optional<std::string> bytes;
    std::optional<std::string> err;
};

// One call on its way; the answer lands here, on the thread that iterates the main context.
class PendingCall {
  public:
    bool arrived() const {
        std::lock_guard lock(mutex_);
        return reply_.arrived;
    }
    Reply reply() const {
        std::lock_guard lock(mutex_);
        return reply_;
    }
    void deliver(const std::string& text) {
        auto parsed = json::parse(text);
        {
            std::lock_guard lock(mutex_);
            reply_.arrived = true;
            reply_.text = text;
            if (parsed.contains("ok")) reply_.ok = parsed["ok"];
            if (parsed.contains("err")) reply_.err = parsed["err"].get<std::string>();
            if (parsed.contains("bytes")) {
                gsize size = 0;
                g_autofree guchar* data = g_base64_decode(parsed["bytes"].get<std::string>().c_str(), &size);
                reply_.bytes = data ? std::string(reinterpret_cast<char*>(data), size) : std::string();
            }
        }
        if (on_arrival) on_arrival();
    }
    std::function<void()> on_arrival;  // runs where the answer is delivered

  private:
    mutable std::mutex mutex_;
    Reply reply_;
};

// What a call carries besides its JSON arguments.
struct CallInput {
    std::optional<std::string> raw_body;
    std::map<std::string, std::string> headers;
};

// A call as the shell hands it on, answered into `pending`.
inline shell::Invoke make_call(std::string command, json args, std::shared_ptr<PendingCall> pending,
                               CallInput input = {}) {
    shell::Invoke call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.raw_body = std::move(input.raw_body);
    call.headers = std::move(input.headers);
    call.responder =
        std::make_shared<shell::Responder>([pending](std::string text) { pending->deliver(text); });
    return call;
}

// The identity and the built permission set; no window, no assets.
inline context::AppContext test_context() {
    context::AppContext context;
    context.identifier = std::string(context::kAppIdentifier);
    context.permissions = permissions::make_permission_table();
    return context;
}

class CallHarness {
  public:
    explicit CallHarness(context::AppContext context = test_context(),
                         std::shared_ptr<shell::ManagedState> state = std::make_shared<shell::ManagedState>())
        : app_(std::move(context), std::move(state)) {
        g_main_context_acquire(nullptr);
    }
    ~CallHarness() {
        drain();
        g_main_context_release(nullptr);
    }
    CallHarness(const CallHarness&) = delete;
    CallHarness& operator=(const CallHarness&) = delete;

    shell::App& app() { return app_; }

    // Hands the call to the service, as the shell does once the permission check admitted it.
    std::shared_ptr<PendingCall> start(shell::Service& service, const std::string& command, json args,
                                       CallInput input = {}) {
        auto pending = std::make_shared<PendingCall>();
        auto call =
            make_call("plugin:" + service.name() + "|" + command, std::move(args), pending, std::move(input));
        auto& table = app_.permissions().allowed_commands;
        if (auto it = table.find(call.command); it != table.end()) call.grants = it->second;
        service.handle(app_, call);
        return pending;
    }

    // Iterates the main context until the answer is there or the time is up.
    Reply wait(PendingCall& pending, std::chrono::milliseconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pending.arrived() && std::chrono::steady_clock::now() < deadline) {
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
        return pending.reply();
    }

    // Iterates the main context for a while.
    void pump(std::chrono::milliseconds duration) {
        auto deadline = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
    }

    // Runs what the main context has queued.
    void drain() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    Reply call(shell::Service& service, const std::string& command, json args, CallInput input = {},
               std::chrono::milliseconds limit = 60s) {
        auto pending = start(service, command, std::move(args), std::move(input));
        return wait(*pending, limit);
    }

  private:
    shell::App app_;
};

}  // namespace tessaly::testing
