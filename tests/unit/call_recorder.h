#pragma once
// Builds bridge calls for tests and records how each was answered.

#include <glib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/invoke.h"

namespace tessaly::testing {

struct Answer {
    std::optional<std::string> reply;  // the JSON text the page would receive
    nlohmann::json json() const { return reply ? nlohmann::json::parse(*reply) : nlohmann::json(); }
    bool ok() const { return reply && json().contains("ok"); }
    std::string error() const {
        return reply && json().contains("err") ? json()["err"].get<std::string>() : "";
    }
};

inline shell::Invoke make_call(std::string command, nlohmann::json args, std::shared_ptr<Answer> answer) {
    shell::Invoke call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.responder =
        std::make_shared<shell::Responder>([answer](std::string reply) { answer->reply = reply; });
    return call;
}

// Answers are delivered on the default main context; own it so that they arrive at once.
struct OwnMainContext {
    OwnMainContext() { g_main_context_acquire(nullptr); }
    ~OwnMainContext() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_main_context_release(nullptr);
    }
};

// Runs the default main context until the answer has come or the time is up.
inline bool wait_for_answer(const Answer& answer, int timeout_ms = 10000) {
    gint64 deadline = g_get_monotonic_time() + timeout_ms * 1000LL;
    while (!answer.reply && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return answer.reply.has_value();
}

}  // namespace tessaly::testing
