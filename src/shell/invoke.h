#pragma once
// One call of the script bridge as the shell hands it to a service or to the command handler.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "permissions/permission_table.h"
#include "shell/call_error.h"

namespace tessaly::shell {

// JSON text for the page. Strings from outside (file names, process output) may hold invalid
// UTF-8; it is replaced rather than thrown on.
template <typename Json>
std::string wire_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Answers are bounded before they reach the page's script engine, as messages are before they
// are read: the largest answer the page asks for is a file the file service reads (at most
// 64 MiB), which travels as base64.
inline constexpr std::size_t kMaxAnswerBytes = 96 * 1024 * 1024;

// What a call resolves with: a JSON value, or raw bytes (the page receives an ArrayBuffer).
struct Bytes {
    std::string data;
};

// Answers a call exactly once. Safe to use from any thread: the answer is delivered to the page
// on the main thread. Later answers are ignored.
class Responder {
  public:
    using Deliver = std::function<void(std::string reply_json)>;
    explicit Responder(Deliver deliver);
    ~Responder();  // a call dropped without an answer is rejected, never left hanging
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void resolve(const nlohmann::json& value);
    // Keeps the members in the order they were set.
    void resolve_ordered(const nlohmann::ordered_json& value);
    void resolve_bytes(std::string bytes);
    // The page's call rejects with the error's text.
    void reject(const CallError& error);

  private:
    void send(std::string reply);
    std::mutex mutex_;
    Deliver deliver_;
};

struct Invoke {
    std::string command;  // as sent, e.g. "plugin:fs|mkdir"
    nlohmann::json args = nlohmann::json::object();
    std::optional<std::string> raw_body;         // set when the page sent raw bytes instead of JSON
    std::map<std::string, std::string> headers;  // call headers (e.g. fs write: "path")
    std::string window_label = "main";
    std::string webview_label = "main";
    unsigned document = 0;  // the window's document that sent the call (Window::document)
    std::vector<permissions::CommandGrant> grants;  // grants of the permission set that admitted the call
    std::shared_ptr<Responder> responder;

    // The command part after "plugin:<service>|".
    std::string command_name() const;
};

}  // namespace tessaly::shell
