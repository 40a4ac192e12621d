/*
 * Exercises HttpService end to end through a CallHarness against a real HTTPS server on loopback.
 * Once per suite, the fixture makes a throwaway CA and a server certificate with openssl, then
 * starts a Python server that prints its port on its first line. Each service's options send every
 * connection to that port, while URLs keep the scope's host names for TLS and for the server's
 * reports. A test calls `fetch` to prepare a request and get its rid, then `fetch_send` to perform
 * it and get status, headers and a new response rid, then `fetch_read_body` to have the body
 * streamed as base64 pieces over a channel that the options' sink captures. The server, its port
 * and the work directory are static and shared by every test; the captured messages and the cookie
 * file belong to one test.
 */
#include "services/http.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "call_harness.h"
#include "permissions/permission_table.h"

namespace tessaly::services {
namespace {

using testing::CallHarness;
using testing::json;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Runs argv to completion, searching PATH for the program, and returns an empty string on success.
// Otherwise it returns a text starting "spawn failed:" when the program could not start, or
// "failed:" followed by its stderr when it exited badly, so an assertion that compares the result
// with "" prints the reason.
std::string run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // g_spawn_sync takes a non-const char array, and it must end with a null pointer, which the
    // next line adds.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    g_autofree char* out = nullptr;
    g_autofree char* err = nullptr;
    int status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                      &status, &error)) {
        std::string why = error->message;
        g_clear_error(&error);
        return "spawn failed: " + why;
    }
    // g_spawn_check_wait_status treats a non-zero exit or a death by signal as failure; stderr may
    // be null, hence the fallback to an empty text.
    if (!g_spawn_check_wait_status(status, nullptr)) return std::string("failed: ") + (err ? err : "");
    return "";
}

// Reads a whole file as bytes; a file that cannot be opened yields an empty string. Used for
// /proc/self/maps and for the cookie file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The bodies of the test server's /hello and /bytes.
std::string pattern(std::size_t size) {
    std::string body(size, '\0');
    // Byte i holds i mod 251, so byte 250 is 250, byte 251 is 0 again and byte 300 is 49; a piece
    // that lands at the wrong offset compares unequal.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
    return body;
}

// 200,000 bytes: with 64 KiB pieces that is three whole pieces of 65,536 and a last one of 3,392
// bytes.
std::string hello_body() { return pattern(200'000); }

// Scans /proc/self/status for the line that starts with `field` and parses the number after the
// label; stoul skips the spaces and stops at " kB", so the result is in KiB. It returns 0 when no
// line matches.
std::size_t status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
    return 0;
}

// How far the process's resident memory rose above where it stood while the work ran, in bytes.
std::size_t peak_memory_growth(const std::function<void()>& work) {
    {
        // "5" sets the peak (VmHWM) back to the resident size now.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        EXPECT_TRUE(reset.good()) << "the peak could not be reset";
    }
    // Read after the reset, so the later peak counts only what the work adds on top of this
    // figure.
    std::size_t before = status_kib("VmRSS:");
    work();
    std::size_t peak = status_kib("VmHWM:");
    // KiB to bytes, clamped at zero. For example, 50,000 KiB before and a peak of 66,384 KiB give
    // 16,384 KiB, which is 16,777,216 bytes.
    return peak > before ? (peak - before) * 1024 : 0;
}

// True once any mapping of the process has a path containing "/libcurl", that is, once the library
// has been loaded into this process.
bool libcurl_mapped() { return slurp("/proc/self/maps").find("/libcurl") != std::string::npos; }

// A loopback port that nobody listens on.
int closed_port() {
    // Binding to port 0 lets the kernel pick a free loopback port; getsockname reads which one it
    // was, and closing the socket leaves nothing listening there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// A loopback listener that accepts connections in the kernel and never says a word.
struct SilentListener {
    int fd = -1;
    int port = 0;
    // After listen, the kernel completes TCP handshakes into the backlog of 8 without any accept.
    // A client connects, but it never receives a byte, so a TLS handshake waits forever.
    SilentListener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 8);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    // Closing the listening socket drops any connections still in its backlog.
    ~SilentListener() { close(fd); }
};

// Headers as the page sends them: a list of [name, value] lists.
json pairs(std::initializer_list<std::pair<std::string, std::string>> list) {
    // For example, {{"a", "1"}} becomes [["a", "1"]].
    json out = json::array();
    for (const auto& [name, value] : list) out.push_back(json::array({name, value}));
    return out;
}

// One message handed to the service's channel sink: the target window, the channel number and the
// payload.
struct ChannelMessage {
    std::string window;
    unsigned channel;
    json message;
};

// Filled by the sink in test_options and read by the test; both sides lock `mutex`, and size()
// takes the lock too.
struct Captured {
    std::mutex mutex;
    std::vector<ChannelMessage> messages;
    std::size_t size() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

class HttpFetchTest : public ::testing::Test {
  protected:
    // Runs once before the suite, in this order: clear the proxy variables, make the work
    // directory, write the certificate extensions, run openssl three times, start the server and
    // read its port. An ASSERT failure here leaves server_port at 0, which SetUp then rejects.
    static void SetUpTestSuite() {
        // Test traffic stays on loopback, whatever proxy the machine names.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);

        // Created under the system temporary directory with a unique suffix; TearDownTestSuite
        // removes it with everything in it.
        g_autofree char* dir = g_dir_make_tmp("http-service-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        // Kept on the heap behind a static pointer so the path outlives this function;
        // TearDownTestSuite deletes it.
        work = new std::string(dir);
        const std::string& w = *work;
        // The certificate names wildcards of both domains, so enroll.<first> and other.<second>
        // both match it.
        auto [first, second] = permissions::cloud_domains();
        // Extensions for the signing step: a leaf certificate for server authentication whose
        // subjectAltName covers both wildcard names.
        std::ofstream(w + "/server.ext") << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                         << "subjectAltName=DNS:*." << first << ",DNS:*." << second << "\n";
        // First a self-signed P-256 CA valid for 2 days, then a key and CSR for the server, then
        // the CSR signed by that CA with the extensions above; -nodes leaves the keys unencrypted
        // so the server can load them unattended.
        const std::vector<std::vector<std::string>> steps = {
            {"openssl",
             "req",
             "-x509",
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:prime256v1",
             "-nodes",
             "-keyout",
             w + "/ca.key",
             "-out",
             w + "/ca.pem",
             "-days",
             "2",
             "-subj",
             "/CN=Tessaly Test CA",
             "-addext",
             "basicConstraints=critical,CA:TRUE",
             "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", w + "/server.key", "-out", w + "/server.csr", "-subj",
             "/CN=enroll." + std::string(first)},
            {"openssl", "x509", "-req", "-in", w + "/server.csr", "-CA", w + "/ca.pem", "-CAkey",
             w + "/ca.key", "-CAcreateserial", "-out", w + "/server.pem", "-days", "2", "-extfile",
             w + "/server.ext"},
        };
        // Stops at the first step that fails; step[1] names the openssl subcommand in the failure
        // message.
        for (const auto& step : steps) ASSERT_EQ(run(step), "") << step[1];

        // TESSALY_TEST_DATA_DIR is a compile-time macro naming where the server script lives.
        const std::string script = std::string(TESSALY_TEST_DATA_DIR) + "/services/https_server.py";
        const std::string cert = w + "/server.pem", key = w + "/server.key";
        const char* argv[] = {"/usr/bin/python3", script.c_str(), cert.c_str(), key.c_str(), nullptr};
        int out_fd = -1;
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD keeps GLib from reaping the child, so TearDownTestSuite can
        // waitpid on server_pid. The server's stdin pipe is kept open until teardown.
        ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                             G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &server_pid,
                                             &server_stdin, &out_fd, nullptr, &error))
            << (error ? error->message : "");
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + 60s;
        // Gathers output until a newline arrives, for at most 60 s. The 100 ms poll lets the loop
        // check the deadline; end of file or a read error ends it early.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[64];
            ssize_t n = read(out_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        close(out_fd);
        // ASSERT here returns from set-up with server_port still 0.
        ASSERT_NE(line.find('\n'), std::string::npos) << "the test server did not start";
        // stoi reads the leading digits of the first line, which the server prints as its port.
        server_port = std::stoi(line);
    }

    static void TearDownTestSuite() {
        // Closes the server's stdin, sends SIGTERM and waits for the process so no zombie is left;
        // server_pid is reset so a second call does nothing.
        if (server_pid > 0) {
            close(server_stdin);
            kill(server_pid, SIGTERM);
            waitpid(server_pid, nullptr, 0);
            server_pid = 0;
        }
        // Removes the certificates, keys and every test's cookie directory.
        if (work) stdfs::remove_all(*work);
        delete work;
        work = nullptr;
    }

    void SetUp() override {
        // Zero means suite set-up failed, and every test stops here instead of timing out.
        ASSERT_GT(server_port, 0);
        // Named after the current test, so no two tests share cookies, while a second service in
        // the same test (as after a restart) finds the same file.
        cookie_file =
            *work + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/cookies.txt";
        service = std::make_unique<HttpService>(test_options());
    }

    // Options for a service under test: port defaults to the server's, and trust_test_ca false
    // leaves ca_file unset so the test CA is not trusted.
    HttpOptions test_options(std::optional<int> port = std::nullopt, bool trust_test_ca = true) {
        HttpOptions options;
        if (trust_test_ca) options.ca_file = *work + "/ca.pem";
        // The entry is empty before the loopback target, so it applies to every host and port in a
        // URL; reports show the host name from the URL still reaches the server.
        options.connect_to = {"::127.0.0.1:" + std::to_string(port.value_or(server_port))};
        options.cookie_file = cookie_file;
        // The lambda holds its own copy of the shared pointer, so messages reach the same Captured
        // that the test reads, for every service made from these options.
        options.channel_sink = [captured = captured](const std::string& window, unsigned channel,
                                                     const json& message) {
            std::lock_guard lock(captured->mutex);
            captured->messages.push_back({window, channel, message});
        };
        return options;
    }

    static std::string host() { return "enroll." + std::string(permissions::cloud_domains().first); }
    static std::string other_host() { return "other." + std::string(permissions::cloud_domains().second); }
    static std::string url(const std::string& path) { return "https://" + host() + path; }

    // Builds a GET with no headers and no body; `extra` replaces top-level keys of that config,
    // such as method, headers, data or limits. On success the reply's ok is the request rid.
    testing::Reply fetch(HttpService& s, const std::string& address, json extra = json::object()) {
        json config = {{"method", "GET"}, {"url", address}, {"headers", json::array()}, {"data", nullptr}};
        config.update(extra);
        return harness.call(s, "fetch", json{{"clientConfig", config}});
    }

    // fetch + fetch_send; the answer of fetch_send.
    testing::Reply send(HttpService& s, const std::string& address, json extra = json::object(),
                        std::chrono::milliseconds limit = 20s) {
        // A failed fetch is returned as it is, so the caller sees its error in place of
        // fetch_send's.
        auto rid = fetch(s, address, std::move(extra));
        if (!rid.ok) return rid;
        return harness.call(s, "fetch_send", json{{"rid", *rid.ok}}, {}, limit);
    }

    // What one read of a body sent over the channel: the bytes of its pieces in order, how many
    // pieces there were, and the end message.
    struct Streamed {
        std::string body;
        std::size_t pieces = 0;
        json end;
    };

    // A read of a body the way the page reads it, with `extra` arguments such as a limit.
    Streamed stream(HttpService& s, const json& response_rid, json extra = json::object(),
                    unsigned channel = 7) {
        std::size_t before = captured->size();
        std::size_t seen_at_answer = 0;
        json args = {{"rid", response_rid}, {"streamChannel", channel}};
        args.update(extra);
        auto pending = harness.start(s, "fetch_read_body", std::move(args));
        // Captures by reference, which is sound because harness.wait runs the callback before this
        // function returns.
        pending->on_arrival = [&] { seen_at_answer = captured->size(); };
        auto reply = harness.wait(*pending);
        EXPECT_TRUE(reply.ok && reply.ok->is_null()) << reply.err.value_or("no answer");

        // Held through the loop so the sink cannot append while the messages are walked.
        std::lock_guard lock(captured->mutex);
        // Every piece is out before the call resolves.
        EXPECT_EQ(seen_at_answer, captured->messages.size());
        Streamed read;
        unsigned index = 0;
        for (std::size_t i = before; i < captured->messages.size(); ++i) {
            const auto& m = captured->messages[i];
            EXPECT_EQ(m.window, "main");
            EXPECT_EQ(m.channel, channel);
            // Pieces and the end share one count from 0: a body in four pieces has indexes 0 to 3
            // and its end has 4.
            EXPECT_EQ(m.message["index"], index++);
            EXPECT_TRUE(read.end.is_null()) << "a message after the end";
            if (m.message["message"].contains("end")) {
                read.end = m.message["message"];
                continue;
            }
            gsize size = 0;
            // g_base64_decode returns a new buffer that the lines below copy and then release with
            // g_free.
            guchar* data = g_base64_decode(m.message["message"]["chunk"].get<std::string>().c_str(), &size);
            EXPECT_LE(size, HttpService::chunk_size);
            read.body.append(reinterpret_cast<char*>(data), size);
            g_free(data);
            ++read.pieces;
        }
        // A read that sent no end message fails here, and `end` is returned null.
        EXPECT_FALSE(read.end.is_null()) << "no end";
        return read;
    }

    // The body of a response, read whole: every piece, and an end that tells nothing more.
    std::string read_body(HttpService& s, const json& response_rid, unsigned channel = 7) {
        auto read = stream(s, response_rid, json::object(), channel);
        EXPECT_EQ(read.end, json({{"end", true}}));
        return read.body;
    }

    // Returns the value of the first pair whose name matches exactly, with no case folding, or
    // null when none does; the tests look names up in lower case.
    static json header(const json& headers, const std::string& name) {
        for (const auto& pair : headers)
            if (pair[0] == name) return pair[1];
        return nullptr;
    }

    // Suite-wide state set by SetUpTestSuite and cleared by TearDownTestSuite; inline so they need
    // no definition outside the class.
    static inline std::string* work = nullptr;
    static inline GPid server_pid = 0;
    static inline int server_stdin = -1;
    static inline int server_port = 0;

    // GoogleTest makes a fresh fixture for each test, so every test starts with no captured
    // messages.
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
    std::string cookie_file;
    CallHarness harness;
    std::unique_ptr<HttpService> service;
};

// First, so that it also runs first when all the tests share one process.
TEST_F(HttpFetchTest, LibcurlIsLoadedByTheFirstRequestOnly) {
    // libcurl cannot be unloaded, so the check means something only when no earlier test in this
    // process made a request.
    if (libcurl_mapped()) GTEST_SKIP() << "an earlier test of this process made a request";
    auto rid = fetch(*service, url("/hello"));
    ASSERT_TRUE(rid.ok) << rid.err.value_or("no answer");
    // Preparing a request must not load the library; only sending it does.
    EXPECT_FALSE(libcurl_mapped());
    auto answer = harness.call(*service, "fetch_send", json{{"rid", *rid.ok}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    EXPECT_TRUE(libcurl_mapped());
}

TEST_F(HttpFetchTest, APreloadLoadsLibcurlBeforeAnyRequest) {
    if (libcurl_mapped()) GTEST_SKIP() << "an earlier test of this process made a request";
    // From several threads at once, as a link handed over may come while the first one's load runs.
    std::vector<std::thread> threads;
    // preload is called from four threads at once. Its load may finish after the call returns,
    // hence the polling below, for up to 30 s.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { HttpService::preload(harness.app().runtime()); });
    for (auto& thread : threads) thread.join();
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!libcurl_mapped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(libcurl_mapped());
    // A further preload once the library is in must not disturb a later request.
    HttpService::preload(harness.app().runtime());
    auto answer = send(*service, url("/hello"));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    EXPECT_EQ(read_body(*service, (*answer.ok)["rid"]), hello_body());
}

TEST_F(HttpFetchTest, AGetCarriesStatusHeadersAndABodyStreamedInPieces) {
    auto rid = fetch(*service, url("/hello"));
    ASSERT_TRUE(rid.ok) << rid.err.value_or("no answer");
    // The request rid is an unsigned number.
    ASSERT_TRUE(rid.ok->is_number_unsigned());

    auto answer = harness.call(*service, "fetch_send", json{{"rid", *rid.ok}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    const json& a = *answer.ok;
    EXPECT_EQ(a["status"], 200);
    EXPECT_EQ(a["statusText"], "OK");
    EXPECT_EQ(a["url"], url("/hello"));
    EXPECT_EQ(header(a["headers"], "x-test"), "yes");
    EXPECT_EQ(header(a["headers"], "content-length"), "200000");
    ASSERT_TRUE(a["rid"].is_number_unsigned());
    // The response gets its own rid, distinct from the request's.
    EXPECT_NE(a["rid"], *rid.ok);

    // 200,000 bytes arrive as pieces of 65,536, 65,536, 65,536 and 3,392.
    EXPECT_EQ(read_body(*service, a["rid"]), hello_body());
    // 200,000 bytes in 64 KiB pieces, then the end.
    EXPECT_EQ(captured->size(), 5u);

    // The body was handed out whole above, so its rid is gone.
    auto again = harness.call(*service, "fetch_read_body", json{{"rid", a["rid"]}, {"streamChannel", 7}});
    ASSERT_TRUE(again.err);
    EXPECT_EQ(*again.err, "no response with id " + a["rid"].dump());
}

TEST_F(HttpFetchTest, AReadOfTheStartSendsOnlyThePiecesThatHoldItAndTellsTheWholeLength) {
    // Each case reads at most `limit` bytes; only the pieces that hold them go out, and the end
    // reports the body's full length.
    constexpr std::size_t piece = HttpService::chunk_size;
    const std::size_t large = HttpService::max_body_size;
    struct Case {
        std::string name;
        std::size_t size;
        json limit;
        // Worked numbers with 64 KiB pieces: a limit of 1 or of 65,536 sends 1 piece and 65,537
        // sends 2. A limit of 200,000 or more sends all 4 of a 200,000-byte body, and a limit of
        // 0, or an empty body, sends none.
        std::size_t pieces;
    } cases[] = {
        {"nothing", 200'000, 0, 0},
        {"one byte", 200'000, 1, 1},
        {"one piece", 200'000, piece, 1},
        {"one byte past a piece", 200'000, piece + 1, 2},
        {"the whole body", 200'000, 200'000, 4},
        {"more than the body", 200'000, large, 4},
        {"an empty body", 0, 10, 0},
        // As the page reads a refused answer: 64 KiB and a margin of the 16 MiB the host holds.
        {"the start of the largest body", large, piece + 4000, 2},
    };
    for (const auto& c : cases) {
        // Up to 60 s, since the largest case moves max_body_size bytes.
        auto answer = send(*service, url("/bytes?size=" + std::to_string(c.size)), json::object(), 60s);
        ASSERT_TRUE(answer.ok) << c.name << ": " << answer.err.value_or("no answer");
        const json& rid = (*answer.ok)["rid"];
        auto read = stream(*service, rid, {{"limit", c.limit}});
        EXPECT_EQ(read.pieces, c.pieces) << c.name;
        // substr clamps a count past the end, so 4 × 65,536 = 262,144 against 200,000 bytes
        // compares the whole body.
        EXPECT_TRUE(read.body == pattern(c.size).substr(0, c.pieces * piece)) << c.name;
        EXPECT_EQ(read.end, json({{"end", true}, {"length", c.size}})) << c.name;

        // The rest went with the read: the body is read once, as a whole read is.
        auto again = harness.call(*service, "fetch_read_body", json{{"rid", rid}, {"streamChannel", 7}});
        ASSERT_TRUE(again.err) << c.name;
        EXPECT_EQ(*again.err, "no response with id " + rid.dump()) << c.name;
    }
}

TEST_F(HttpFetchTest, ALimitThatIsNoWholeNumberOfBytesWithinTheBoundIsRefusedAndLeavesTheBody) {
    auto answer = send(*service, url("/hello"));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    const json& rid = (*answer.ok)["rid"];
    const std::string refusal =
        "invalid args `limit` for command `fetch_read_body`: expected a whole number of bytes from 0 to " +
        std::to_string(HttpService::max_body_size);
    // Refused: a negative, a fraction, a float even when whole (65536.0), a string, a boolean, an
    // array, one past max_body_size, and UINT64_MAX.
    for (const json& limit : {json(-1), json(1.5), json(65536.0), json("65536"), json(true), json::array({1}),
                              json(HttpService::max_body_size + 1), json(UINT64_MAX)}) {
        auto refused = harness.call(*service, "fetch_read_body",
                                    json{{"rid", rid}, {"streamChannel", 7}, {"limit", limit}});
        ASSERT_TRUE(refused.err) << limit.dump();
        EXPECT_EQ(*refused.err, refusal) << limit.dump();
    }
    // No refused call sent anything over the channel.
    EXPECT_EQ(captured->size(), 0u);
    // A limit of null is none: the body is still there, and read whole as without one.
    auto read = stream(*service, rid, {{"limit", nullptr}});
    EXPECT_EQ(read.end, json({{"end", true}}));
    EXPECT_EQ(read.body, hello_body());
}

TEST_F(HttpFetchTest, APostSendsTheMethodHeadersAndBodyAsGiven) {
    // The body's bytes go as a JSON array of numbers from 0 to 255.
    const std::string body = R"({"device_id":"5f0c","csr":"MIIB"})";
    json data = json::array();
    for (unsigned char c : body) data.push_back(c);
    auto answer = send(
        *service, url("/echo?x=1"),
        {{"method", "POST"}, {"headers", pairs({{"content-type", "application/json"}})}, {"data", data}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    EXPECT_EQ((*answer.ok)["status"], 201);
    EXPECT_EQ((*answer.ok)["statusText"], "Created");

    // The /echo route answers with a JSON report of the method, path, host, body and lower-cased
    // headers it received.
    auto report = json::parse(read_body(*service, (*answer.ok)["rid"]));
    EXPECT_EQ(report["method"], "POST");
    EXPECT_EQ(report["path"], "/echo?x=1");
    EXPECT_EQ(report["host"], host());
    EXPECT_EQ(report["body"], body);
    EXPECT_EQ(report["headers"]["content-type"], "application/json");
    EXPECT_FALSE(report["headers"].contains("expect"));
}

TEST_F(HttpFetchTest, TheRequestLineCarriesThePathAsThePageWroteIt) {
    // Each target must reach the server byte for byte, and must come back unchanged in the
    // answer's url.
    for (const std::string target : {
             // "%41" is an escaped "A" and "%2f" a lower-case escape: neither may be rewritten.
             "/echo/eyJh.eyJi.S1GAx%2Fy%41%2f?token=S1GAx%2Fy%41%2f&x=%7E",
             // Nor may "." and ".." segments be taken out.
             "/echo/a/../b",
             "/echo/./c/.",
             "/echo/a/b/../../../d?e=/../f",
         }) {
        auto answer = send(*service, url(target));
        ASSERT_TRUE(answer.ok) << target << ": " << answer.err.value_or("no answer");
        EXPECT_EQ((*answer.ok)["url"], url(target));
        auto report = json::parse(read_body(*service, (*answer.ok)["rid"]));
        EXPECT_EQ(report["path"], target);
    }
}

TEST_F(HttpFetchTest, ABodyWithoutAContentTypeGetsNoneAddedAndOtherMethodsWork) {
    // 104 and 105 are the ASCII codes of "h" and "i".
    auto answer = send(*service, url("/echo"), {{"method", "PUT"}, {"data", {104, 105}}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    auto report = json::parse(read_body(*service, (*answer.ok)["rid"]));
    EXPECT_EQ(report["method"], "PUT");
    EXPECT_EQ(report["body"], "hi");
    // The service must not add a content type the page did not give.
    EXPECT_FALSE(report["headers"].contains("content-type"));
}

TEST_F(HttpFetchTest, ABodyAtTheBoundArrivesWhole) {
    const std::string size = std::to_string(HttpService::max_body_size);
    // A body of exactly max_body_size bytes, with a declared length, chunked, and gzip-encoded.
    for (const std::string& path : {"/bytes?size=" + size, "/bytes?size=" + size + "&chunked=1",
                                    // Uncompressed gzip: the length it declares is past the bound.
                                    "/bytes?size=" + size + "&gzip=1"}) {
        auto answer = send(*service, url(path));
        ASSERT_TRUE(answer.ok) << path << ": " << answer.err.value_or("no answer");
        EXPECT_TRUE(read_body(*service, (*answer.ok)["rid"]) == pattern(HttpService::max_body_size)) << path;
    }
}

TEST_F(HttpFetchTest, ABodyPastTheBoundIsRefusedWithoutBeingHeld) {
    // One byte over the bound, as a decimal string.
    const std::string over = std::to_string(HttpService::max_body_size + 1);
    struct Case {
        std::string name;
        std::string path;
    } cases[] = {
        {"one byte past, its length declared", "/bytes?size=" + over},
        {"one byte past, no length declared", "/bytes?size=" + over + "&chunked=1"},
        {"a gigabyte, no length declared", "/bytes?size=1073741824&chunked=1"},
        {"a megabyte of gzip that unpacks to a gigabyte", "/gzip-bomb"},
        // The server sends ten bytes and holds the connection: only the header can end it early.
        {"a gigabyte declared, ten bytes sent", "/claims?length=1073741824"},
        {"a length past any number", "/claims?length=99999999999999999999999"},
    };
    // Every case must fail with the same text, and peak memory must stay below four times the
    // bound, so a gigabyte body is never held in memory.
    for (const auto& c : cases) {
        testing::Reply answer;
        // Most move 16 MiB through TLS, which a busy machine takes a while over.
        auto growth = peak_memory_growth([&] { answer = send(*service, url(c.path), json::object(), 60s); });
        ASSERT_TRUE(answer.err) << c.name;
        EXPECT_EQ(*answer.err, "error reading response for url (" + url(c.path) +
                                   "): the answer is larger than 16 MiB, the most this program accepts")
            << c.name;
        // The bound and the string's spare room, not the gigabyte.
        EXPECT_LT(growth, 4 * HttpService::max_body_size) << c.name;
    }
}

TEST_F(HttpFetchTest, HeaderAndTrailerLinesAreHeldToOneBound) {
    // The bound applies to all header and trailer lines of one answer together.
    constexpr std::size_t bound = HttpService::max_header_size;
    // A whole number of KiB, so the expected text's "N KiB" is exact.
    static_assert(bound % 1024 == 0);
    const std::string over = "the answer's headers and trailers are larger than " +
                             std::to_string(bound / 1024) + " KiB, the most this program accepts";
    const std::string line_over = "a trailer line is longer than " +
                                  std::to_string(HttpService::max_trailer_line) +
                                  " bytes, the most this program accepts";
    // Builds the /fields query: how many bytes of header and of trailer lines to send, and
    // optional extras such as a line length or folding.
    auto fields = [](std::size_t header, std::size_t trailer, std::string more = "") {
        return "/fields?header=" + std::to_string(header) + "&trailer=" + std::to_string(trailer) + more;
    };
    // One trailer line of `length` bytes, its CRLF left out.
    auto one_trailer = [&](std::size_t length) {
        // For example, a length of 100 asks for trailer=102&line=102, one line of 100 bytes and
        // its CRLF.
        return fields(0, length + 2, "&line=" + std::to_string(length + 2));
    };
    struct Case {
        std::string name;
        std::string path;
        // An empty refusal means the answer must succeed with its first trailer present and a body
        // of "ok".
        std::string refusal;  // none: answered
    } cases[] = {
        {"64 MiB of trailer lines after a two-byte body", fields(0, 64 << 20), over},
        {"64 MiB of trailer lines folded into one", fields(0, 64 << 20, "&fold=1"), over},
        {"header lines past the bound", fields(bound + 1024, 0), over},
        {"header lines folded into one past the bound", fields(bound + 1024, 0, "&fold=1"), over},
        // libcurl refuses it itself, as if memory had run out.
        {"one header line past libcurl's bound for a line", fields(128 * 1024, 0, "&line=131072"), over},
        {"headers and trailers each within it, together past it", fields(bound / 2 + 1024, bound / 2), over},
        {"headers and trailers together within it", fields(bound / 4, bound / 4), ""},
        // libcurl's bound on one trailer line, far below the bound of them all.
        {"one trailer line as long as libcurl takes", one_trailer(HttpService::max_trailer_line), ""},
        {"one trailer line a byte longer", one_trailer(HttpService::max_trailer_line + 1), line_over},
        {"one trailer line of 60 KiB", one_trailer(60 * 1024), line_over},
        {"one trailer line past both bounds, refused at the first", one_trailer(bound + 1024), line_over},
    };
    // The first request loads libcurl and its TLS libraries, which are not the answer's.
    ASSERT_TRUE(send(*service, url("/status/204")).ok);
    for (const auto& c : cases) {
        testing::Reply answer;
        // The default 20 s limit on fetch_send applies here.
        auto growth = peak_memory_growth([&] { answer = send(*service, url(c.path)); });
        if (!c.refusal.empty()) {
            ASSERT_TRUE(answer.err) << c.name;
            EXPECT_EQ(*answer.err, "error reading response for url (" + url(c.path) + "): " + c.refusal)
                << c.name;
        } else {
            ASSERT_TRUE(answer.ok) << c.name << ": " << answer.err.value_or("no answer");
            EXPECT_FALSE(header((*answer.ok)["headers"], "x-trailer-0").is_null()) << c.name;
            EXPECT_EQ(read_body(*service, (*answer.ok)["rid"]), "ok") << c.name;
        }
        // Some of the bound and the bookkeeping of its lines, not the 64 MiB.
        EXPECT_LT(growth, 8u << 20) << c.name;
    }
}

TEST_F(HttpFetchTest, AHeadAnswerMayDeclareALargeBody) {
    // HEAD asks for headers only, so a declared gigabyte length brings no body.
    auto answer = send(*service, url("/bytes?size=1073741824"), {{"method", "HEAD"}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    EXPECT_EQ(header((*answer.ok)["headers"], "content-length"), "1073741824");
    EXPECT_EQ(read_body(*service, (*answer.ok)["rid"]), "");
}

TEST_F(HttpFetchTest, TheWholeExchangeHasOneTimeLimit) {
    auto options = test_options();
    // 1 s for the whole exchange: 1,000 bytes every 0.1 s would take about 100 s, and 4 hops of
    // 0.4 s take 1.6 s, although no single hop reaches the limit.
    options.total_timeout = 1s;
    HttpService limited(options);
    struct Case {
        std::string name;
        std::string path;
    } cases[] = {
        {"a body that comes a byte at a time", "/drip?size=1000&every=0.1"},
        {"redirects each of which comes well within the limit", "/slow-redirect?hops=4&wait=0.4"},
    };
    for (const auto& c : cases) {
        auto started = std::chrono::steady_clock::now();
        auto answer = send(limited, url(c.path));
        ASSERT_TRUE(answer.err) << c.name;
        EXPECT_EQ(*answer.err, "error sending request for url (" + url(c.path) +
                                   "): no whole answer within 1 s, the most this program waits")
            << c.name;
        // The request must not end before its limit.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << c.name;
    }
    // The same redirects under the default limit end well.
    auto whole = send(*service, url("/slow-redirect?hops=4&wait=0.4"));
    ASSERT_TRUE(whole.ok) << whole.err.value_or("no answer");
    EXPECT_EQ(read_body(*service, (*whole.ok)["rid"]), "done");
}

TEST_F(HttpFetchTest, EveryTimeOutOfTheWholeExchangeHasTheProgramsText) {
    // libcurl rounds the time it has taken and may end a request a little before the service's
    // deadline: the text may not depend on which comes first. Short limits, for many tries.
    SilentListener silent;
    struct Case {
        std::string name;
        std::optional<int> port;
        std::string path;
        std::chrono::milliseconds limit;
    } cases[] = {
        {"a server that answers nothing", std::nullopt, "/slow", 20ms},
        {"a body that comes a byte at a time", std::nullopt, "/drip?size=1000&every=0.01", 50ms},
        {"a TLS handshake that never ends", silent.port, "/hello", 20ms},
    };
    for (const auto& c : cases) {
        // A new service per case with its own limit; a port of nullopt means the test server,
        // otherwise the silent listener.
        auto options = test_options(c.port);
        options.total_timeout = c.limit;
        HttpService limited(options);
        // 100 tries per case, each of which must give the program's text with the limit in ms, for
        // example "within 20 ms".
        for (int i = 0; i < 100; ++i) {
            auto answer = send(limited, url(c.path));
            ASSERT_TRUE(answer.err) << c.name;
            ASSERT_EQ(*answer.err, "error sending request for url (" + url(c.path) +
                                       "): no whole answer within " + std::to_string(c.limit.count()) +
                                       " ms, the most this program waits")
                << c.name << ", request " << i;
        }
    }
    // The connection's own limit, when it is the shorter one, keeps libcurl's text.
    SilentListener fresh;
    auto options = test_options(fresh.port);
    options.total_timeout = 5s;
    HttpService limited(options);
    // A connect limit of 100 ms against a 5 s total: the connection's limit ends first, so the
    // text is libcurl's and not "no whole answer".
    auto answer = send(limited, url("/hello"), {{"connectTimeout", 100}});
    ASSERT_TRUE(answer.err);
    EXPECT_TRUE(answer.err->starts_with("error sending request for url (" + url("/hello") + "): "))
        << *answer.err;
    EXPECT_EQ(answer.err->find("no whole answer"), std::string::npos) << *answer.err;
}

TEST_F(HttpFetchTest, AnAnswerThePageNeverReadsIsDroppedAfterItsTime) {
    auto options = test_options();
    // An answer is dropped 300 ms after it is sent unless read; the pump below waits 400 ms.
    options.unread_lifetime = 300ms;
    HttpService brief(options);
    auto answer = send(brief, url("/hello"));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    // The timer was set before the answer left; once its time is past, it has run.
    harness.pump(options.unread_lifetime + 100ms);
    const json& rid = (*answer.ok)["rid"];
    // The rid is gone once its time has passed.
    auto late = harness.call(brief, "fetch_read_body", json{{"rid", rid}, {"streamChannel", 7}});
    ASSERT_TRUE(late.err);
    EXPECT_EQ(*late.err, "no response with id " + rid.dump());
}

TEST_F(HttpFetchTest, UnreadAnswersAreHeldWithinTheirTotal) {
    // Three unread bodies of 12 MB: the oldest goes to make room for the third.
    constexpr std::size_t size = 12'000'000;
    // Two 12 MB bodies, 24 MB, fit within the total; three, 36 MB, do not, so the first is dropped
    // when the third arrives.
    static_assert(2 * size <= HttpService::max_unread_size && 3 * size > HttpService::max_unread_size);
    std::vector<json> rids;
    for (int i = 0; i < 3; ++i) {
        auto answer = send(*service, url("/bytes?size=" + std::to_string(size)));
        ASSERT_TRUE(answer.ok) << i << ": " << answer.err.value_or("no answer");
        rids.push_back((*answer.ok)["rid"]);
    }
    // The oldest rid is gone.
    auto oldest = harness.call(*service, "fetch_read_body", json{{"rid", rids[0]}, {"streamChannel", 7}});
    ASSERT_TRUE(oldest.err);
    EXPECT_EQ(*oldest.err, "no response with id " + rids[0].dump());
    // The two later bodies remain whole.
    EXPECT_TRUE(read_body(*service, rids[1]) == pattern(size));
    EXPECT_TRUE(read_body(*service, rids[2]) == pattern(size));
}

TEST_F(HttpFetchTest, ARequestThePageNeverSendsIsDroppedAfterItsTime) {
    auto options = test_options();
    // The same 300 ms lifetime applies to requests prepared but not yet sent.
    options.unread_lifetime = 300ms;
    HttpService brief(options);
    auto unsent = fetch(brief, url("/hello"));
    ASSERT_TRUE(unsent.ok) << unsent.err.value_or("no answer");
    // Sent in time, a request outlives the limit on its way: the server takes 0.6 s.
    auto on_its_way = fetch(brief, url("/slow-redirect?hops=1&wait=0.3"));
    ASSERT_TRUE(on_its_way.ok) << on_its_way.err.value_or("no answer");
    // Sent at once, so this request must not be dropped although its answer takes longer than the
    // lifetime.
    auto pending = harness.start(brief, "fetch_send", json{{"rid", *on_its_way.ok}});
    harness.pump(options.unread_lifetime + 100ms);

    // The unsent rid is gone for both send and cancel.
    auto late = harness.call(brief, "fetch_send", json{{"rid", *unsent.ok}});
    ASSERT_TRUE(late.err);
    EXPECT_EQ(*late.err, "no request with id " + unsent.ok->dump());
    auto late_cancel = harness.call(brief, "fetch_cancel", json{{"rid", *unsent.ok}});
    ASSERT_TRUE(late_cancel.err);
    EXPECT_EQ(*late_cancel.err, "no request with id " + unsent.ok->dump());

    // The request already on its way still completes, with status 200.
    auto answer = harness.wait(*pending, 20s);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    EXPECT_EQ((*answer.ok)["status"], 200);
}

TEST_F(HttpFetchTest, RequestsNeverSentAreHeldWithinTheirTotal) {
    // What a prepared request holds (here a header of 12 MB) counts as an unread body does.
    constexpr std::size_t size = 12'000'000;
    // The same arithmetic as for bodies: two 12 MB headers fit and a third pushes out the oldest.
    static_assert(2 * size <= HttpService::max_unread_size && 3 * size > HttpService::max_unread_size);
    const json big = pairs({{"x-big", std::string(size, 'a')}});
    auto prepare = [&] {
        auto rid = fetch(*service, url("/echo"), {{"headers", big}});
        EXPECT_TRUE(rid.ok) << rid.err.value_or("no answer");
        return rid.ok.value_or(json());
    };
    // Whether the service still holds the request: a cancel finds it.
    auto held = [&](const json& rid) {
        auto reply = harness.call(*service, "fetch_cancel", json{{"rid", rid}});
        EXPECT_TRUE(reply.ok || reply.err == "no request with id " + rid.dump()) << reply.text;
        return reply.ok.has_value();
    };
    // Preparing the third request drops the first.
    json first = prepare(), second = prepare(), third = prepare();
    EXPECT_FALSE(held(first));
    // A request on its way counts no more: once it is sent there is room for one more.
    auto on_its_way = harness.start(*service, "fetch_send", json{{"rid", second}});
    json fourth = prepare();
    EXPECT_TRUE(held(third));
    EXPECT_TRUE(held(fourth));
    harness.wait(*on_its_way);
    // Only that the send answered is checked, not whether it succeeded.
    EXPECT_TRUE(on_its_way->arrived());
}

TEST_F(HttpFetchTest, AnErrorStatusIsAnAnswerWithItsText) {
    // A 403 is delivered as an ordinary answer, not as an error.
    auto answer = send(*service, url("/status/403"));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    EXPECT_EQ((*answer.ok)["status"], 403);
    EXPECT_EQ((*answer.ok)["statusText"], "Forbidden");
    EXPECT_EQ(read_body(*service, (*answer.ok)["rid"]), "denied");
}

TEST_F(HttpFetchTest, AddressesOutsideTheScopeAreRefused) {
    auto [first, second] = permissions::cloud_domains();
    // Each address must be refused at fetch with its text quoted as given: http, the bare domain,
    // other hosts, look-alike suffixes and prefixes, a non-default port, user info, another
    // scheme, text that is not a URL, and the empty string.
    const std::string refused[] = {
        "http://" + host() + "/hello",
        "https://" + std::string(first) + "/",
        "https://evil.example/",
        "https://" + host() + ".evil.example/",
        "https://evil" + std::string(first) + "/",
        "https://" + host() + ":8443/",
        "https://user@" + host() + "/",
        "ftp://" + host() + "/",
        "not a url",
        "",
        // Without a host and with a path that reads "//" once "." segments are gone, an address
        // has no serialisation: it once ended the program.
        "http:/.//x",
        "https:/.//x",
        "https:/.//" + host() + "/",
    };
    for (const auto& address : refused) {
        auto reply = fetch(*service, address);
        ASSERT_TRUE(reply.err) << address;
        EXPECT_EQ(*reply.err, "url not allowed on the configured scope: " + address);
    }
    // Allowed: a deeper subdomain of the second domain with a query and a fragment, and the first
    // host's root.
    for (const auto& address : {"https://a.b." + std::string(second) + "/any/path?q=1#f", url("/")}) {
        auto reply = fetch(*service, address);
        EXPECT_TRUE(reply.ok) << address << ": " << reply.err.value_or("no answer");
    }
}

TEST_F(HttpFetchTest, RedirectsWithinTheScopeAreFollowed) {
    const std::string target = "https://" + other_host() + "/hello";
    // The test server redirects to the URL given in `to`.
    auto answer = send(*service, url("/redirect?to=" + target));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    EXPECT_EQ((*answer.ok)["status"], 200);
    // The answer's url is the final address after the redirect.
    EXPECT_EQ((*answer.ok)["url"], target);
    EXPECT_EQ(read_body(*service, (*answer.ok)["rid"]), hello_body());
}

TEST_F(HttpFetchTest, CredentialsFollowARedirectOnlyWithinTheSameHost) {
    // Three credential headers that must not reach another host, and one ordinary header that must
    // always arrive.
    const json headers = pairs({{"Authorization", "Bearer secret-a"},
                                {"Cookie", "session=secret-c"},
                                {"Proxy-Authorization", "Basic secret-p"},
                                {"X-Other", "kept"}});
    std::string upper_host = host();
    // g_ascii_toupper changes ASCII letters only; host names differ from the original in case
    // alone.
    for (auto& c : upper_host) c = g_ascii_toupper(c);
    struct Case {
        std::string name;
        std::string target;
        bool carried;
    } cases[] = {
        {"a path on the same host", "/echo", true},
        {"the same host by its whole address", url("/echo"), true},
        {"the same host in capitals", "https://" + upper_host + "/echo", true},
        {"another host of the scope", "https://" + other_host() + "/echo", false},
    };
    for (const auto& c : cases) {
        auto answer = send(*service, url("/redirect?to=" + c.target), {{"headers", headers}});
        ASSERT_TRUE(answer.ok) << c.name << ": " << answer.err.value_or("no answer");
        auto report = json::parse(read_body(*service, (*answer.ok)["rid"]));
        const json& received = report["headers"];
        // The ordinary header reaches every target.
        EXPECT_EQ(received.value("x-other", ""), "kept") << c.name;
        for (const auto& [name, value] :
             {std::pair{"authorization", "Bearer secret-a"}, std::pair{"cookie", "session=secret-c"},
              std::pair{"proxy-authorization", "Basic secret-p"}}) {
            if (c.carried) {
                EXPECT_EQ(received.value(name, ""), value) << c.name << ": " << name;
            } else {
                EXPECT_FALSE(received.contains(name))
                    << c.name << ": " << name << " reached " << report["host"];
            }
        }
    }
}

TEST_F(HttpFetchTest, ARedirectCannotLeaveTheScope) {
    // A foreign host and a plain-http downgrade of the same host are both refused, and the text
    // names the redirect target, not the first URL.
    for (const std::string& target :
         {std::string("https://evil.example/hello"), "http://" + host() + "/hello"}) {
        auto answer = send(*service, url("/redirect?to=" + target));
        ASSERT_TRUE(answer.err) << target;
        EXPECT_EQ(*answer.err, "url not allowed on the configured scope: " + target);
    }
}

TEST_F(HttpFetchTest, RedirectsStopAtTheLimit) {
    // /loop redirects back to itself; the default allows 5 redirects.
    auto loop = send(*service, url("/loop"));
    ASSERT_TRUE(loop.err);
    EXPECT_EQ(*loop.err,
              "error following redirect for url (" + url("/loop") + "): too many redirects (at most 5)");

    auto two = send(*service, url("/loop"), {{"maxRedirections", 2}});
    ASSERT_TRUE(two.err);
    EXPECT_TRUE(two.err->ends_with("too many redirects (at most 2)"));

    // With no redirects allowed, the 302 itself comes back as the answer, along with its location.
    auto none = send(*service, url("/loop"), {{"maxRedirections", 0}});
    ASSERT_TRUE(none.ok) << none.err.value_or("no answer");
    EXPECT_EQ((*none.ok)["status"], 302);
    EXPECT_EQ(header((*none.ok)["headers"], "location"), "/loop");
}

TEST_F(HttpFetchTest, A303TurnsAPostIntoAGetWithoutBody) {
    // 123 and 125 are "{" and "}"; after a 303, the method becomes GET and the body and its
    // content type are dropped.
    auto answer = send(*service, url("/redirect?code=303&to=/echo"),
                       {{"method", "POST"},
                        {"headers", pairs({{"content-type", "application/json"}})},
                        {"data", {123, 125}}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("no answer");
    auto report = json::parse(read_body(*service, (*answer.ok)["rid"]));
    EXPECT_EQ(report["method"], "GET");
    EXPECT_EQ(report["body"], "");
    EXPECT_FALSE(report["headers"].contains("content-type"));

    auto kept =
        send(*service, url("/redirect?code=307&to=/echo"), {{"method", "POST"}, {"data", {123, 125}}});
    ASSERT_TRUE(kept.ok) << kept.err.value_or("no answer");
    auto report307 = json::parse(read_body(*service, (*kept.ok)["rid"]));
    EXPECT_EQ(report307["method"], "POST");
    EXPECT_EQ(report307["body"], "{}");
}

TEST_F(HttpFetchTest, CookiesAreKeptInTheirOwnFile) {
    // /set-cookie sets session=abc123, which /cookie then echoes back.
    ASSERT_TRUE(send(*service, url("/set-cookie")).ok);
    auto echoed = send(*service, url("/cookie"));
    ASSERT_TRUE(echoed.ok) << echoed.err.value_or("no answer");
    EXPECT_EQ(read_body(*service, (*echoed.ok)["rid"]), "session=abc123");

    ASSERT_TRUE(stdfs::exists(cookie_file));
    EXPECT_NE(slurp(cookie_file).find("abc123"), std::string::npos);
    struct stat info;
    ASSERT_EQ(stat(cookie_file.c_str(), &info), 0);
    // The cookie file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A new client, as after a restart, still sends it.
    HttpService restarted(test_options());
    auto later = send(restarted, url("/cookie"));
    ASSERT_TRUE(later.ok) << later.err.value_or("no answer");
    EXPECT_EQ(read_body(restarted, (*later.ok)["rid"]), "session=abc123");
}

TEST_F(HttpFetchTest, ACertificateFromAnUntrustedAuthorityIsRefused) {
    // Without the test CA, the server's certificate cannot be verified.
    HttpService system_ca(test_options(std::nullopt, false));
    auto answer = send(system_ca, url("/hello"));
    ASSERT_TRUE(answer.err);
    EXPECT_TRUE(answer.err->starts_with("error sending request for url (" + url("/hello") + "): "))
        << *answer.err;
    EXPECT_NE(answer.err->find("certificate"), std::string::npos) << *answer.err;
}

TEST_F(HttpFetchTest, ARefusedConnectionIsAPlainError) {
    // Nothing listens on that loopback port, so libcurl reports a failure to connect.
    HttpService nobody(test_options(closed_port()));
    auto answer = send(nobody, url("/hello"));
    ASSERT_TRUE(answer.err);
    EXPECT_TRUE(
        answer.err->starts_with("error sending request for url (" + url("/hello") + "): Failed to connect"))
        << *answer.err;
}

TEST_F(HttpFetchTest, AHostThatDoesNotAnswerTimesOutWithoutHoldingTheMainThread) {
    SilentListener silent;
    // TCP connects, but the TLS handshake gets no answer.
    HttpService quiet(test_options(silent.port));
    auto rid = fetch(quiet, url("/hello"), {{"connectTimeout", 400}});
    ASSERT_TRUE(rid.ok);
    auto started = std::chrono::steady_clock::now();
    auto pending = harness.start(quiet, "fetch_send", json{{"rid", *rid.ok}});
    // handle() has returned and the answer is not there: a request made in it would have answered.
    EXPECT_FALSE(pending->arrived());
    auto answer = harness.wait(*pending, 25s);
    ASSERT_TRUE(answer.err);
    // Its own limit, well before the 30 s the service takes without one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(answer.err->starts_with("error sending request for url (" + url("/hello") + "): "))
        << *answer.err;
    EXPECT_TRUE(answer.err->find("timed out") != std::string::npos ||
                answer.err->find("timeout") != std::string::npos)
        << *answer.err;
}

TEST_F(HttpFetchTest, CancelEndsARequestOnItsWay) {
    // /slow takes about 20 s to answer.
    auto rid = fetch(*service, url("/slow"));
    ASSERT_TRUE(rid.ok);
    auto pending = harness.start(*service, "fetch_send", json{{"rid", *rid.ok}});
    // 300 ms in, the request has certainly gone out and is waiting.
    harness.pump(300ms);
    EXPECT_FALSE(pending->arrived());
    auto started = std::chrono::steady_clock::now();
    auto cancelled = harness.call(*service, "fetch_cancel", json{{"rid", *rid.ok}});
    // A cancel answers null.
    ASSERT_TRUE(cancelled.ok) << cancelled.err.value_or("no answer");
    EXPECT_TRUE(cancelled.ok->is_null());
    auto answer = harness.wait(*pending, 15s);
    ASSERT_TRUE(answer.err);
    EXPECT_EQ(*answer.err, "Request cancelled");
    // Well before the 20 s the server takes to answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(HttpFetchTest, ARequestCancelledBeforeItIsSentIsNeverSent) {
    // Cancelled right after fetch, so sending it fails without any network traffic.
    auto rid = fetch(*service, url("/hello"));
    ASSERT_TRUE(rid.ok);
    ASSERT_TRUE(harness.call(*service, "fetch_cancel", json{{"rid", *rid.ok}}).ok);
    auto answer = harness.call(*service, "fetch_send", json{{"rid", *rid.ok}});
    ASSERT_TRUE(answer.err);
    EXPECT_EQ(*answer.err, "Request cancelled");
}

TEST_F(HttpFetchTest, UnknownIdsAndWrongArgumentsArePlainErrors) {
    // 4242 is a rid the service never issued.
    auto send_unknown = harness.call(*service, "fetch_send", json{{"rid", 4242}});
    ASSERT_TRUE(send_unknown.err);
    EXPECT_EQ(*send_unknown.err, "no request with id 4242");

    auto body_unknown = harness.call(*service, "fetch_read_body", json{{"rid", 4242}, {"streamChannel", 3}});
    ASSERT_TRUE(body_unknown.err);
    EXPECT_EQ(*body_unknown.err, "no response with id 4242");

    auto cancel_unknown = harness.call(*service, "fetch_cancel", json{{"rid", 4242}});
    ASSERT_TRUE(cancel_unknown.err);
    EXPECT_EQ(*cancel_unknown.err, "no request with id 4242");

    // clientConfig is missing altogether.
    auto no_config = harness.call(*service, "fetch", json::object());
    ASSERT_TRUE(no_config.err);
    EXPECT_EQ(*no_config.err, "invalid args `clientConfig` for command `fetch`: expected an object");

    // 256 does not fit in a byte.
    auto bad_byte = fetch(*service, url("/echo"), {{"data", {1, 256}}});
    ASSERT_TRUE(bad_byte.err);
    EXPECT_EQ(*bad_byte.err,
              "invalid args `clientConfig` for command `fetch`: `data` must be a list of bytes");
}

TEST_F(HttpFetchTest, AnOptionLibcurlRefusesFailsTheRequest) {
    // libcurl takes no text longer than 8 MB: a method past it would have gone out as GET.
    const std::string method(8'000'001, 'X');
    auto answer = send(*service, url("/echo"), {{"method", method}});
    // If the request somehow succeeds, only the first 200 characters of its answer are printed.
    ASSERT_TRUE(answer.err) << answer.ok->dump().substr(0, 200);
    EXPECT_EQ(*answer.err,
              "error sending request for url (" + url("/echo") +
                  "): the HTTP client library refused the option CUSTOMREQUEST: A libcurl function was "
                  "given a bad argument");
}

TEST_F(HttpFetchTest, AHeaderThatWouldSmuggleAnotherLineIsRefused) {
    // A CR LF in a value would start a new header line on the wire; it is refused at fetch, naming
    // the header.
    auto injected = fetch(*service, url("/echo"), {{"headers", pairs({{"x-a", "1\r\nx-injected: yes"}})}});
    ASSERT_TRUE(injected.err);
    EXPECT_EQ(*injected.err, "invalid header: x-a");

    // A space and a colon in a name are refused the same way.
    auto bad_name = fetch(*service, url("/echo"), {{"headers", pairs({{"x a:", "1"}})}});
    ASSERT_TRUE(bad_name.err);
    EXPECT_EQ(*bad_name.err, "invalid header: x a:");
}

}  // namespace
}  // namespace tessaly::services
