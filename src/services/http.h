#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/service.h"

namespace tessaly::shell {
class RunTime;
}

namespace tessaly::services {

// Where body pieces of "fetch_read_body" go: (window label, channel id, message).
using ChannelSink = std::function<void(const std::string&, unsigned, const nlohmann::json&)>;

struct HttpOptions {
    // Product defaults: the system's CA bundle, normal name resolution, $APPDATA/cookies.txt,
    // the page's channel and the limits below. Tests only: a CA file of their own,
    // CURLOPT_CONNECT_TO entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT"), a sink that captures
    // the channel messages, and shorter limits.
    std::optional<std::string> ca_file;
    std::vector<std::string> connect_to;
    std::optional<std::string> cookie_file;
    ChannelSink channel_sink;
    // The whole exchange of one request, every redirect included.
    std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
    // How long an answer waits for the page to read its body, and a request to be sent.
    std::chrono::milliseconds unread_lifetime = std::chrono::seconds(60);
};

// "plugin:http|...": requests to addresses of the URL scope with libcurl, loaded at the first
// request or by `preload`, each on a worker thread. A request is prepared by `fetch`, sent by
// `fetch_send`, and its body, held in memory with the response, streamed to the page by
// `fetch_read_body`: whole, or given `limit`, only the pieces that hold its first `limit` bytes
// and, with the end, the whole body's `length`.
class HttpService : public shell::Service {
  public:
    HttpService();
    explicit HttpService(HttpOptions options);
    ~HttpService() override;

    std::string name() const override { return "http"; }
    void handle(shell::App& app, shell::Invoke& call) override;

    // Starts loading libcurl on a worker of the run time, for a request that is about to come;
    // returns at once. Any thread, any number of times: the library is loaded once.
    static void preload(shell::RunTime& runtime);

    // The size of one body piece on the channel.
    static constexpr std::size_t chunk_size = 64 * 1024;
    // Redirects followed when the request names no limit.
    static constexpr int default_max_redirections = 5;
    // Connection set-up (TCP and TLS) time-out when the request names none, in milliseconds.
    static constexpr long default_connect_timeout_ms = 30'000;
    // The most one answer's body may hold once decoded; an enrollment answer is a few kilobytes.
    static constexpr std::size_t max_body_size = 16 * 1024 * 1024;
    // The most one answer's header lines may hold together, those of interim answers and the
    // trailers after a chunked body included. libcurl's own bound (300 KB) leaves trailers out;
    // its bound on one header line (100 KiB) is past this one.
    static constexpr std::size_t max_header_size = 64 * 1024;
    // The longest trailer line, its line break left out: libcurl's own bound (it holds a trailer
    // line with its CRLF and a NUL in 4 KiB), past which it fails as if memory had run out.
    static constexpr std::size_t max_trailer_line = 4093;
    // The most the bodies not read yet hold together, and on their own the requests not sent
    // yet; the oldest go first beyond it.
    static constexpr std::size_t max_unread_size = 2 * max_body_size;

    struct State;

  private:
    void fetch(shell::App& app, shell::Invoke& call);
    void send(shell::App& app, shell::Invoke& call);
    void read_body(shell::App& app, shell::Invoke& call);
    void cancel(shell::Invoke& call);

    // Shared with the worker threads, which may outlive the service.
    std::shared_ptr<State> state_;
};

}  // namespace tessaly::services
