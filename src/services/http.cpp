#include "services/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "permissions/url_scope.h"
#include "services/fs.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"

namespace tessaly::services {

namespace {

using base::lower_ascii;
using nlohmann::json;
using shell::CallError;
using shell::whole_number;
using Header = std::pair<std::string, std::string>;

constexpr const char* cancelled_text = "Request cancelled";

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct Request {
    std::string method;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    long connect_timeout_ms = HttpService::default_connect_timeout_ms;
    int max_redirections = HttpService::default_max_redirections;
    permissions::UrlScope scope;  // every redirect target must pass it as well
    std::atomic<bool> cancelled = false;
    bool sending = false;
};

struct Response {
    long status = 0;
    std::string status_text;
    std::string url;
    std::vector<Header> headers;
    std::string body;
};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!g_ascii_isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// A header value may not carry a line break or NUL: it would let the page write a header of
// its own choosing, or a second request.
bool is_header_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// For answers without a reason phrase (HTTP/2 has none).
std::string_view reason_phrase(long status) {
    static const std::map<long, std::string_view> phrases = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    auto it = phrases.find(status);
    return it == phrases.end() ? std::string_view() : it->second;
}

// Header lines of the last response of one transfer: a status line starts a new set, so the
// lines of an interim answer (100 Continue) do not stay.
struct HeaderSink {
    std::string reason;
    std::vector<Header> headers;
};

size_t header_cb(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<HeaderSink*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        sink->headers.clear();
        sink->reason.clear();
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos) sink->reason = std::string(trim(line.substr(second + 1)));
        return size * count;
    }
    auto text = trim(line);
    if (text.empty()) return size * count;
    if ((line.front() == ' ' || line.front() == '\t') && !sink->headers.empty()) {
        // An obsolete folded line continues the previous value.
        sink->headers.back().second += " " + std::string(text);
        return size * count;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return size * count;
    sink->headers.emplace_back(lower_ascii(trim(text.substr(0, colon))),
                               std::string(trim(text.substr(colon + 1))));
    return size * count;
}

size_t body_cb(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

std::string host_of(const std::string& url) {
    g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    return host ? lower_ascii(host) : std::string();
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Makes sure the cookie file exists, owned by the user alone, before libcurl writes into it;
// libcurl keeps the mode of a file that is there.
void prepare_cookie_file(const std::string& path) {
    g_autofree char* dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0700);
    base::UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
}

}  // namespace

struct HttpService::State {
    HttpOptions options;
    std::string cookie_file;
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<Request>> requests;
    std::map<std::uint32_t, std::shared_ptr<Response>> responses;
    std::uint32_t next_rid = 1;

    std::uint32_t new_rid() { return next_rid++; }  // under the mutex
    std::expected<Response, std::string> perform(Request& request);
};

std::expected<Response, std::string> HttpService::State::perform(Request& request) {
    std::string method = request.method;
    std::string url = request.url;
    std::vector<Header> headers = request.headers;
    std::optional<std::string> body = request.body;
    int redirects = 0;
    // Everything the handle points at is declared before it, so that it outlives the handle.
    char error_buffer[CURL_ERROR_SIZE];
    HeaderSink header_sink;
    std::string received;
    SlistPtr header_list;
    SlistPtr connect_to;

    CurlPtr handle(curl_easy_init());
    if (!handle) return std::unexpected("failed to create an HTTP client");
    CURL* h = handle.get();
    prepare_cookie_file(cookie_file);

    // What stays the same for every hop of the request. The handle is kept across redirects
    // for its connections and its cookies.
    for (const auto& entry : options.connect_to)
        connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below, each one checked
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    // A peer that stops sending for two minutes will not hold the request for ever.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
    if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, cookie_file.c_str());
    curl_easy_setopt(h, CURLOPT_COOKIEJAR, cookie_file.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, body_cb);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.cancelled);

    for (;;) {
        if (request.cancelled) return std::unexpected(cancelled_text);

        error_buffer[0] = '\0';
        header_sink = {};
        received.clear();
        header_list.reset();
        auto add_header = [&](const std::string& line) {
            header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
        };
        bool has_content_type = false;
        for (const auto& [name, value] : headers) {
            if (lower_ascii(name) == "content-type") has_content_type = true;
            add_header(value.empty() ? name + ";" : name + ": " + value);
        }
        // Send no header the page did not ask for.
        if (!has_content_type) add_header("Content-Type:");
        add_header("Expect:");

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_sink);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

        // The method of this hop, undoing what the previous one set.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
        if (method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (body || method == "POST") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body ? body->size() : 0));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
            if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            if (request.cancelled || rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(cancelled_text);
            std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
            return std::unexpected(fmt::format("error sending request for url ({}): {}", url, trim(detail)));
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (is_redirect(status) && location && request.max_redirections > 0) {
            if (redirects >= request.max_redirections)
                return std::unexpected(
                    fmt::format("error following redirect for url ({}): too many redirects (at most {})",
                                request.url, request.max_redirections));
            auto target = request.scope.check(location);
            if (!target) return std::unexpected(target.error());
            ++redirects;
            if ((status == 303 && method != "HEAD") ||
                ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.reset();
                std::erase_if(headers, [](const Header& header) {
                    auto name = lower_ascii(header.first);
                    return name == "content-type" || name == "content-length";
                });
            }
            if (host_of(*target) != host_of(url)) {
                // Credentials the page gave for one host are not handed to another.
                std::erase_if(headers, [](const Header& header) {
                    auto name = lower_ascii(header.first);
                    return name == "authorization" || name == "cookie" || name == "proxy-authorization";
                });
            }
            url = *target;
            continue;
        }

        Response response;
        response.status = status;
        response.status_text =
            header_sink.reason.empty() ? std::string(reason_phrase(status)) : header_sink.reason;
        char* effective = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
        response.url = effective ? effective : url;
        response.headers = std::move(header_sink.headers);
        response.body = std::move(received);
        return response;
    }
}

HttpService::HttpService() : HttpService(HttpOptions{}) {}

HttpService::HttpService(HttpOptions options) : state_(std::make_shared<State>()) {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    state_->cookie_file = options.cookie_file ? *options.cookie_file : app_data_dir() + "/cookies.txt";
    state_->options = std::move(options);
}

HttpService::~HttpService() {
    // Requests still on their way end as soon as they notice.
    std::lock_guard lock(state_->mutex);
    for (auto& [rid, request] : state_->requests) request->cancelled = true;
}

void HttpService::handle(shell::App& app, shell::Invoke& call) {
    const std::string command = call.command_name();
    if (command == "fetch") return fetch(app, call);
    if (command == "fetch_send") return send(app, call);
    if (command == "fetch_read_body") return read_body(app, call);
    if (command == "fetch_cancel") return cancel(call);
    reject_unsupported(call);
}

void HttpService::fetch(shell::App& app, shell::Invoke& call) {
    shell::CallArgs args(call);
    auto client_config = args.object("clientConfig", "expected an object");
    if (!client_config) return call.responder->reject(client_config.error());
    const json& config = **client_config;
    // Every member of the request's configuration is refused as the argument `clientConfig`.
    auto invalid = [&](std::string_view why) { call.responder->reject(args.invalid("clientConfig", why)); };
    auto request = std::make_shared<Request>();

    request->method = "GET";
    if (auto it = config.find("method"); it != config.end() && !it->is_null()) {
        if (!it->is_string() || !is_token(it->get<std::string>()))
            return invalid("`method` must be an HTTP method name");
        request->method = it->get<std::string>();
    }
    auto url = config.find("url");
    if (url == config.end() || !url->is_string()) return invalid("`url` must be a string");

    if (auto it = config.find("headers"); it != config.end() && !it->is_null()) {
        if (!it->is_array()) return invalid("`headers` must be a list of name-value pairs");
        for (const auto& pair : *it) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return invalid("`headers` must be a list of name-value pairs");
            auto name = pair[0].get<std::string>();
            auto value = pair[1].get<std::string>();
            if (!is_token(name) || !is_header_value(value))
                return call.responder->reject(CallError::invalid(fmt::format("invalid header: {}", name)));
            request->headers.emplace_back(std::move(name), std::string(trim(value)));
        }
    }
    if (auto it = config.find("data"); it != config.end() && !it->is_null()) {
        if (!it->is_array()) return invalid("`data` must be a list of bytes");
        std::string body;
        body.reserve(it->size());
        for (const auto& byte : *it) {
            auto value = whole_number(byte);
            if (!value || *value > 255) return invalid("`data` must be a list of bytes");
            body.push_back(static_cast<char>(*value));
        }
        request->body = std::move(body);
    }
    if (auto it = config.find("connectTimeout"); it != config.end() && !it->is_null()) {
        if (!it->is_number() || it->get<double>() <= 0)
            return invalid("`connectTimeout` must be a positive number of milliseconds");
        request->connect_timeout_ms = static_cast<long>(std::min(it->get<double>(), 86'400'000.0));
    }
    if (auto it = config.find("maxRedirections"); it != config.end() && !it->is_null()) {
        auto value = whole_number(*it);
        if (!value) return invalid("`maxRedirections` must be a whole number");
        request->max_redirections = static_cast<int>(std::min<std::uint64_t>(*value, 100));
    }

    request->scope = permissions::url_scope_of_call(app.permissions(), call.grants);
    auto admitted = request->scope.check(url->get<std::string>());
    if (!admitted) return call.responder->reject(CallError::out_of_scope(admitted.error()));
    request->url = std::move(*admitted);

    std::uint32_t rid;
    {
        std::lock_guard lock(state_->mutex);
        rid = state_->new_rid();
        state_->requests.emplace(rid, std::move(request));
    }
    call.responder->resolve(rid);
}

void HttpService::send(shell::App& app, shell::Invoke& call) {
    auto rid = shell::CallArgs(call).id("rid", "expected a request id");
    if (!rid) return call.responder->reject(rid.error());
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->requests.find(*rid);
        if (it == state_->requests.end())
            return call.responder->reject(CallError::failed(fmt::format("no request with id {}", *rid)));
        request = it->second;
        if (request->cancelled) {
            state_->requests.erase(it);
            return call.responder->reject(CallError::failed(cancelled_text));
        }
        if (request->sending)
            return call.responder->reject(
                CallError::failed(fmt::format("request {} was already sent", *rid)));
        request->sending = true;
    }
    app.runtime().spawn([state = state_, request, rid = *rid, responder = call.responder] {
        auto response = state->perform(*request);
        std::uint32_t response_rid = 0;
        {
            std::lock_guard lock(state->mutex);
            state->requests.erase(rid);
            if (response) {
                response_rid = state->new_rid();
                state->responses.emplace(response_rid, std::make_shared<Response>(*response));
            }
        }
        if (!response) return responder->reject(CallError::failed(response.error()));
        json headers = json::array();
        for (auto& [name, value] : response->headers) headers.push_back(json::array({name, value}));
        json answer;
        answer["status"] = response->status;
        answer["statusText"] = response->status_text;
        answer["url"] = response->url;
        answer["headers"] = std::move(headers);
        answer["rid"] = response_rid;
        responder->resolve(answer);
    });
}

void HttpService::read_body(shell::App& app, shell::Invoke& call) {
    shell::CallArgs args(call);
    auto rid = args.id("rid", "expected a response id");
    if (!rid) return call.responder->reject(rid.error());
    auto channel = args.id("streamChannel", "expected a channel id");
    if (!channel) return call.responder->reject(channel.error());

    std::shared_ptr<Response> response;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->responses.find(*rid);
        if (it == state_->responses.end())
            return call.responder->reject(CallError::failed(fmt::format("no response with id {}", *rid)));
        response = std::move(it->second);
        state_->responses.erase(it);
    }

    ChannelSink sink = state_->options.channel_sink;
    if (!sink) {
        shell::App* target = &app;
        sink = [target](const std::string& window, unsigned id, const json& message) {
            target->send_to_callback(window, id, message);
        };
    }
    // From a worker, the pieces and then the answer each queue for the main thread in that
    // order, so the page has the whole body when its call resolves.
    app.runtime().spawn([sink = std::move(sink), response, channel = *channel, window = call.window_label,
                         responder = call.responder] {
        const std::string& body = response->body;
        unsigned index = 0;
        for (std::size_t at = 0; at < body.size(); at += chunk_size) {
            std::size_t size = std::min(chunk_size, body.size() - at);
            g_autofree char* encoded =
                g_base64_encode(reinterpret_cast<const guchar*>(body.data() + at), size);
            sink(window, channel, json{{"index", index++}, {"message", {{"chunk", encoded}}}});
        }
        sink(window, channel, json{{"index", index}, {"message", {{"end", true}}}});
        responder->resolve(nullptr);
    });
}

void HttpService::cancel(shell::Invoke& call) {
    auto rid = shell::CallArgs(call).id("rid", "expected a request id");
    if (!rid) return call.responder->reject(rid.error());
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->requests.find(*rid);
        if (it == state_->requests.end())
            return call.responder->reject(CallError::failed(fmt::format("no request with id {}", *rid)));
        it->second->cancelled = true;
    }
    call.responder->resolve(nullptr);
}

}  // namespace tessaly::services
