#include "services/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "permissions/url_scope.h"
#include "services/fs.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"
#include "shell/runtime.h"

namespace tessaly::services {

namespace {

using base::lower_ascii;
using nlohmann::json;
using shell::CallError;
using shell::whole_number;
using Header = std::pair<std::string, std::string>;

using Clock = std::chrono::steady_clock;

constexpr const char* cancelled_text = "Request cancelled";

// libcurl and the TLS libraries under it are loaded at the first request, or when one is about to
// come, rather than at every start: most starts make no request, an enrollment makes one. curl.h
// gives the types only.
constexpr const char* curl_library = "libcurl.so.4";

struct CurlApi {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_option_by_id) easy_option_by_id;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

std::expected<CurlApi, std::string> load_curl() {
    auto failure = [](std::string_view why) {
        return std::unexpected(
            fmt::format("the HTTP client library {} could not be loaded: {}", curl_library, why));
    };
    // Never closed: libcurl keeps global state for the rest of the program.
    void* library = dlopen(curl_library, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        return failure(why ? why : "unknown error");
    }
    CurlApi api{};
    const char* missing = nullptr;
    auto resolve = [&](auto& slot, const char* name) {
        void* symbol = dlsym(library, name);
        if (!symbol && !missing) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    resolve(api.global_init, "curl_global_init");
    resolve(api.easy_init, "curl_easy_init");
    resolve(api.easy_cleanup, "curl_easy_cleanup");
    resolve(api.easy_setopt, "curl_easy_setopt");
    resolve(api.easy_perform, "curl_easy_perform");
    resolve(api.easy_getinfo, "curl_easy_getinfo");
    resolve(api.easy_strerror, "curl_easy_strerror");
    resolve(api.easy_option_by_id, "curl_easy_option_by_id");
    resolve(api.slist_append, "curl_slist_append");
    resolve(api.slist_free_all, "curl_slist_free_all");
    if (missing) return failure(fmt::format("it has no {}", missing));
    if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return failure(api.easy_strerror(rc));
    return api;
}

// Loaded once, by whichever request or preload comes first; a failure stays the answer of every
// request.
const std::expected<CurlApi, std::string>& curl() {
    static const std::expected<CurlApi, std::string> loaded = load_curl();
    return loaded;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl()->easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl()->slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The options of one handle. The first that libcurl refuses (a text past its length limit, a
// feature it was built without) is kept and fails the request, which would otherwise go out
// without it: a method refused would leave the request a GET.
class HandleOptions {
  public:
    explicit HandleOptions(CURL* handle) : handle_(handle) {}

    // Through the untyped table an int where libcurl reads a long would be read wrong: only the
    // argument types libcurl takes get through.
    template <typename T>
    void operator()(CURLoption option, T value) {
        static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T> ||
                          std::is_same_v<T, std::nullptr_t>,
                      "libcurl options take a long, a curl_off_t or a pointer");
        if (refused_) return;
        CURLcode rc = curl()->easy_setopt(handle_, option, value);
        if (rc == CURLE_OK) return;
        const curl_easyoption* known = curl()->easy_option_by_id(option);
        refused_ = fmt::format("the HTTP client library refused the option {}: {}",
                               known ? known->name : std::to_string(option), curl()->easy_strerror(rc));
    }
    const std::optional<std::string>& refused() const { return refused_; }

  private:
    CURL* handle_;
    std::optional<std::string> refused_;
};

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

    // What it holds from the page while it waits to be sent.
    std::size_t size() const {
        std::size_t total = method.size() + url.size() + (body ? body->size() : 0);
        for (const auto& [name, value] : headers) total += name.size() + value.size();
        return total;
    }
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

// What one transfer received: the header lines of its last response (a status line starts a
// new set, so the lines of an interim answer such as 100 Continue do not stay) and its decoded
// body, within max_header_size and max_body_size. Past them a callback answers 0, which ends the
// transfer.
struct AnswerSink {
    bool head = false;       // the Content-Length of an answer to HEAD describes a body that never comes
    bool connected = false;  // the connection was set up and the request about to go
    long status = 0;
    std::string reason;
    std::vector<Header> headers;
    bool headers_ended = false;  // lines after the end of a final answer's headers are trailers
    std::size_t header_size = 0;
    bool headers_too_large = false;
    std::string body;
    bool too_large = false;

    bool refuse() {
        too_large = true;
        return false;
    }
    bool in_headers() const { return !headers_ended || status < 200; }
    bool body_fits(std::size_t more) { return more <= HttpService::max_body_size - body.size() || refuse(); }
    // At the end of the headers: a body that says it is too large is refused before it comes.
    // The length of an encoded body is not that of the body decoded, which is bounded as it comes.
    bool declared_body_fits() {
        if (head || status < 200 || status == 204 || status == 304) return true;
        for (const auto& [name, value] : headers)
            if (name == "content-encoding" && !value.empty() && lower_ascii(value) != "identity") return true;
        for (const auto& [name, value] : headers) {
            if (name != "content-length") continue;
            std::uint64_t length = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (error == std::errc::result_out_of_range ||
                (error == std::errc() && length > HttpService::max_body_size))
                return refuse();
        }
        return true;
    }
};

// libcurl bounds the header lines but not the trailers after a chunked body, which come here
// too: every line of the transfer counts against one bound.
size_t header_cb(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<AnswerSink*>(user);
    std::string_view line(data, size * count);
    if (line.size() > HttpService::max_header_size - sink->header_size) {
        sink->headers_too_large = true;
        return 0;
    }
    sink->header_size += line.size();
    // A status line starts the next answer after an interim one; among trailers it is none.
    if (line.starts_with("HTTP/") && sink->in_headers()) {
        sink->headers.clear();
        sink->headers_ended = false;
        sink->reason.clear();
        sink->status = 0;
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (first != std::string_view::npos)
            std::from_chars(line.data() + first + 1, line.data() + line.size(), sink->status);
        if (second != std::string_view::npos) sink->reason = std::string(trim(line.substr(second + 1)));
        return size * count;
    }
    auto text = trim(line);
    if (text.empty()) {
        if (std::exchange(sink->headers_ended, true)) return size * count;  // the end of the trailers
        return sink->declared_body_fits() ? size * count : 0;
    }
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

// libcurl hands the body over decoded, so a small compressed answer that unpacks to a large one
// is held to the same bound.
size_t body_cb(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<AnswerSink*>(user);
    if (!sink->body_fits(size * count)) return 0;
    sink->body.append(data, size * count);
    return size * count;
}

int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// From here on libcurl's only time limit is that of the whole exchange.
int prereq_cb(void* user, char*, char*, int, int) {
    static_cast<AnswerSink*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
}

std::string host_of(const std::string& url) {
    g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    return host ? lower_ascii(host) : std::string();
}

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
    return fmt::format("{} ms", duration.count());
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
    // Requests prepared or on their way, oldest first (ids only grow).
    std::map<std::uint32_t, std::shared_ptr<Request>> requests;
    std::size_t unsent_size = 0;
    // Answers whose body the page has not read yet, oldest first.
    std::map<std::uint32_t, std::shared_ptr<Response>> responses;
    std::size_t unread_size = 0;
    std::uint32_t next_rid = 1;

    // These under the mutex.
    std::uint32_t new_rid() { return next_rid++; }
    std::uint32_t prepare(std::shared_ptr<Request> request);
    void drop_unsent(std::uint32_t rid);
    void start_sending(Request& request);
    std::uint32_t keep(std::shared_ptr<Response> response);
    std::shared_ptr<Response> take(std::uint32_t rid);
    // Once options.unread_lifetime has passed, `forget` runs under the mutex, unless the
    // service is gone by then. Any thread.
    static void forget_later(const std::shared_ptr<State>& state, std::function<void(State&)> forget);

    std::expected<Response, std::string> perform(Request& request);
};

// The page may never send a request it prepared. Those are held as unread answers are: within
// max_unread_size together, the oldest dropped first, and each for options.unread_lifetime at
// most (fetch sets the timer). One on its way is the worker's and counts no more.
std::uint32_t HttpService::State::prepare(std::shared_ptr<Request> request) {
    const std::size_t size = request->size();
    for (auto it = requests.begin(); it != requests.end() && size > max_unread_size - unsent_size;) {
        auto next = std::next(it);
        if (!it->second->sending) drop_unsent(it->first);
        it = next;
    }
    auto rid = new_rid();
    unsent_size += size;
    requests.emplace(rid, std::move(request));
    return rid;
}

void HttpService::State::drop_unsent(std::uint32_t rid) {
    auto it = requests.find(rid);
    if (it == requests.end() || it->second->sending) return;
    unsent_size -= it->second->size();
    requests.erase(it);
}

void HttpService::State::forget_later(const std::shared_ptr<State>& state,
                                      std::function<void(State&)> forget) {
    shell::RunTime::add_timeout(static_cast<unsigned>(state->options.unread_lifetime.count()),
                                [weak = std::weak_ptr(state), forget = std::move(forget)] {
                                    if (auto alive = weak.lock()) {
                                        std::lock_guard lock(alive->mutex);
                                        forget(*alive);
                                    }
                                });
}

void HttpService::State::start_sending(Request& request) {
    request.sending = true;
    unsent_size -= request.size();
}

// The page may never read an answer. Unread ones are held within max_unread_size together,
// the oldest dropped first, and each for options.unread_lifetime at most (send sets the timer).
std::uint32_t HttpService::State::keep(std::shared_ptr<Response> response) {
    while (!responses.empty() && response->body.size() > max_unread_size - unread_size)
        take(responses.begin()->first);
    auto rid = new_rid();
    unread_size += response->body.size();
    responses.emplace(rid, std::move(response));
    return rid;
}

std::shared_ptr<Response> HttpService::State::take(std::uint32_t rid) {
    auto it = responses.find(rid);
    if (it == responses.end()) return nullptr;
    auto response = std::move(it->second);
    responses.erase(it);
    unread_size -= response->body.size();
    return response;
}

std::expected<Response, std::string> HttpService::State::perform(Request& request) {
    const auto& api = curl();
    if (!api) return std::unexpected(api.error());
    // One deadline for the whole exchange: each redirect gets only what is left of it.
    const auto deadline = Clock::now() + options.total_timeout;
    const std::string timed_out = fmt::format(
        "error sending request for url ({}): no whole answer within {}, the most this program waits",
        request.url, duration_text(options.total_timeout));

    std::string method = request.method;
    std::string url = request.url;
    std::vector<Header> headers = request.headers;
    std::optional<std::string> body = request.body;
    int redirects = 0;
    // Everything the handle points at is declared before it, so that it outlives the handle.
    char error_buffer[CURL_ERROR_SIZE];
    AnswerSink sink;
    SlistPtr header_list;
    SlistPtr connect_to;

    CurlPtr handle(api->easy_init());
    if (!handle) return std::unexpected("failed to create an HTTP client");
    CURL* h = handle.get();
    HandleOptions set(h);
    prepare_cookie_file(cookie_file);

    // What stays the same for every hop of the request. The handle is kept across redirects
    // for its connections and its cookies.
    for (const auto& entry : options.connect_to)
        connect_to.reset(api->slist_append(connect_to.release(), entry.c_str()));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below, each one checked
    set(CURLOPT_PATH_AS_IS, 1L);      // "." and ".." segments as the page wrote them
    set(CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) set(CURLOPT_CAINFO, options.ca_file->c_str());
    if (connect_to) set(CURLOPT_CONNECT_TO, connect_to.get());
    set(CURLOPT_COOKIEFILE, cookie_file.c_str());
    set(CURLOPT_COOKIEJAR, cookie_file.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, header_cb);
    set(CURLOPT_HEADERDATA, &sink);
    set(CURLOPT_WRITEFUNCTION, body_cb);
    set(CURLOPT_WRITEDATA, &sink);
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, progress_cb);
    set(CURLOPT_XFERINFODATA, &request.cancelled);
    set(CURLOPT_PREREQFUNCTION, prereq_cb);
    set(CURLOPT_PREREQDATA, &sink);

    for (;;) {
        if (request.cancelled) return std::unexpected(cancelled_text);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(timed_out);

        error_buffer[0] = '\0';
        sink = {};
        sink.head = method == "HEAD";
        header_list.reset();
        auto add_header = [&](const std::string& line) {
            header_list.reset(api->slist_append(header_list.release(), line.c_str()));
        };
        bool has_content_type = false;
        for (const auto& [name, value] : headers) {
            if (lower_ascii(name) == "content-type") has_content_type = true;
            add_header(value.empty() ? name + ";" : name + ": " + value);
        }
        // Send no header the page did not ask for.
        if (!has_content_type) add_header("Content-Type:");
        add_header("Expect:");

        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_HTTPHEADER, header_list.get());
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));

        // The method of this hop, undoing what the previous one set.
        set(CURLOPT_CUSTOMREQUEST, nullptr);
        set(CURLOPT_NOBODY, 0L);
        if (method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else if (body || method == "POST") {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
            set(CURLOPT_POSTFIELDS, body ? body->data() : "");
            if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            set(CURLOPT_HTTPGET, 1L);
            if (method != "GET") set(CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        if (set.refused())
            return std::unexpected(
                fmt::format("error sending request for url ({}): {}", url, *set.refused()));

        CURLcode rc = api->easy_perform(h);
        if (rc != CURLE_OK) {
            if (request.cancelled || rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(cancelled_text);
            if (sink.too_large)
                return std::unexpected(fmt::format(
                    "error reading response for url ({}): the answer is larger than {} MiB, the most this "
                    "program accepts",
                    url, max_body_size / (1024 * 1024)));
            // libcurl refuses a header line longer than 100 KiB as if memory had run out.
            if (sink.headers_too_large || (rc == CURLE_OUT_OF_MEMORY && sink.in_headers()))
                return std::unexpected(fmt::format(
                    "error reading response for url ({}): the answer's headers and trailers are larger "
                    "than {} KiB, the most this program accepts",
                    url, max_header_size / 1024));
            // libcurl tells a trailer line past its bound by this text alone.
            if (rc == CURLE_RECV_ERROR && !sink.in_headers() &&
                trim(error_buffer) == "Out of memory in chunked-encoding")
                return std::unexpected(fmt::format(
                    "error reading response for url ({}): a trailer line is longer than {} bytes, the most "
                    "this program accepts",
                    url, max_trailer_line));
            // Decided by the limit in force, not by the clock: libcurl rounds the time it has taken
            // and may end a little before the deadline. Until the connection is set up, libcurl
            // holds it to the shorter of the two limits.
            if (rc == CURLE_OPERATION_TIMEDOUT &&
                (sink.connected || left.count() <= request.connect_timeout_ms))
                return std::unexpected(timed_out);
            std::string detail = error_buffer[0] ? error_buffer : api->easy_strerror(rc);
            return std::unexpected(fmt::format("error sending request for url ({}): {}", url, trim(detail)));
        }

        long status = 0;
        api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        api->easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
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
        response.status_text = sink.reason.empty() ? std::string(reason_phrase(status)) : sink.reason;
        char* effective = nullptr;
        api->easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
        response.url = effective ? effective : url;
        response.headers = std::move(sink.headers);
        response.body = std::move(sink.body);
        return response;
    }
}

void HttpService::preload(shell::RunTime& runtime) {
    static std::atomic<bool> started = false;
    if (started.exchange(true)) return;
    runtime.spawn([] { curl(); });
}

HttpService::HttpService() : HttpService(HttpOptions{}) {}

HttpService::HttpService(HttpOptions options) : state_(std::make_shared<State>()) {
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
        rid = state_->prepare(std::move(request));
    }
    // Dropped then unless the page has sent it.
    State::forget_later(state_, [rid](State& state) { state.drop_unsent(rid); });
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
            if (request->sending)
                state_->requests.erase(it);
            else
                state_->drop_unsent(*rid);
            return call.responder->reject(CallError::failed(cancelled_text));
        }
        if (request->sending)
            return call.responder->reject(
                CallError::failed(fmt::format("request {} was already sent", *rid)));
        state_->start_sending(*request);
    }
    app.runtime().spawn([state = state_, request, rid = *rid, responder = call.responder] {
        auto performed = state->perform(*request);
        if (!performed) {
            {
                std::lock_guard lock(state->mutex);
                state->requests.erase(rid);
            }
            return responder->reject(CallError::failed(performed.error()));
        }

        auto response = std::make_shared<Response>(std::move(*performed));
        json headers = json::array();
        for (const auto& [name, value] : response->headers) headers.push_back(json::array({name, value}));
        json answer;
        answer["status"] = response->status;
        answer["statusText"] = response->status_text;
        answer["url"] = response->url;
        answer["headers"] = std::move(headers);
        // Only the body waits for the page.
        std::vector<Header>().swap(response->headers);
        std::uint32_t response_rid = 0;
        {
            std::lock_guard lock(state->mutex);
            state->requests.erase(rid);
            response_rid = state->keep(std::move(response));
        }
        // Dropped then unless the page has read it.
        State::forget_later(state, [response_rid](State& alive) { alive.take(response_rid); });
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
    // Checked before the body is taken: a refused call leaves it to be read.
    std::optional<std::size_t> limit;
    if (const json* given = args.given("limit")) {
        auto value = whole_number(*given);
        if (!value || *value > max_body_size)
            return call.responder->reject(args.invalid(
                "limit", fmt::format("expected a whole number of bytes from 0 to {}", max_body_size)));
        limit = static_cast<std::size_t>(*value);
    }

    std::shared_ptr<Response> response;
    {
        std::lock_guard lock(state_->mutex);
        response = state_->take(*rid);
    }
    if (!response)
        return call.responder->reject(CallError::failed(fmt::format("no response with id {}", *rid)));
    // A page that keeps only the start gets the pieces that hold it and the whole length; the
    // rest of the body goes now rather than as 4/3 of it in scripts for the web view to run.
    const std::size_t length = response->body.size();
    std::string body;
    if (limit)
        body =
            response->body.substr(0, std::min(length, (*limit + chunk_size - 1) / chunk_size * chunk_size));
    else
        body = std::move(response->body);
    response.reset();

    ChannelSink sink = state_->options.channel_sink;
    if (!sink) {
        shell::App* target = &app;
        sink = [target, document = call.document](const std::string& window, unsigned id,
                                                  const json& message) {
            target->send_to_callback(window, document, id, message);
        };
    }
    // From a worker, the pieces and then the answer each queue for the main thread in that
    // order, so the page has every piece it asked for when its call resolves.
    app.runtime().spawn([sink = std::move(sink), body = std::move(body), length, limit, channel = *channel,
                         window = call.window_label, responder = call.responder] {
        unsigned index = 0;
        for (std::size_t at = 0; at < body.size(); at += chunk_size) {
            std::size_t size = std::min(chunk_size, body.size() - at);
            g_autofree char* encoded =
                g_base64_encode(reinterpret_cast<const guchar*>(body.data() + at), size);
            sink(window, channel, json{{"index", index++}, {"message", {{"chunk", encoded}}}});
        }
        json end = {{"end", true}};
        if (limit) end["length"] = length;
        sink(window, channel, json{{"index", index}, {"message", std::move(end)}});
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
