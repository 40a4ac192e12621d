/*
 * Tests hand_over and HandOverReceiver over a private session bus. One connection exports the
 * receiver at kPath as the running copy, and the other calls hand_over as a later launch. The
 * receiver is served from the test thread's main context, so launch runs hand_over on a worker
 * thread and iterates that context until the call returns. Received counts calls and keeps the
 * last args and cwd that the receive callback saw. The tests cover delivery, refusal by caller
 * uid, an answer that comes too late and an object that is no longer exported.
 */
#include "services/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "network_monitor/fake_service.h"

namespace tessaly::services {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "/org/tessaly/test/SingleInstance";

// A private session bus with two clients: the running copy and a later launch.
class TheHandOver : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string address = bus_.address();
        ASSERT_FALSE(address.empty());
        running_ = connect(address);
        launch_ = connect(address);
        ASSERT_TRUE(running_ && launch_);
        // hand_over addresses the running copy by this unique bus name.
        running_name_ = g_dbus_connection_get_unique_name(running_.get());
    }

    void TearDown() override {
        running_.reset();
        launch_.reset();
    }

    static base::Owned<GDBusConnection> connect(const std::string& address) {
        return base::adopt(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }

    // The later launch's call, made on a thread of its own while this one serves the object.
    std::expected<void, std::string> launch(const std::vector<std::string>& args, int timeout_ms = 60000) {
        // The lambda captures by reference, which holds because call.get() is reached before
        // launch returns.
        auto call = std::async(std::launch::async, [&] {
            return hand_over(launch_.get(), running_name_, kPath, args, "/home/ana", timeout_ms);
        });
        while (call.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
        return call.get();
    }

    struct Received {
        int calls = 0;
        std::vector<std::string> args;
        std::string cwd;
    };
    HandOverReceiver::Receive record(Received& into) {
        // into must outlive the receiver built from this callback.
        return [&into](const std::vector<std::string>& args, const std::string& cwd) {
            ++into.calls;
            into.args = args;
            into.cwd = cwd;
        };
    }

    tessaly::testing::PrivateBus bus_;
    base::Owned<GDBusConnection> running_, launch_;
    std::string running_name_;
};

TEST_F(TheHandOver, PassesASameUsersCommandLineOnAsTheBusNamesIt) {
    Received got;
    HandOverReceiver receiver(record(got));
    ASSERT_TRUE(receiver.export_on(running_.get(), kPath));
    auto handed =
        launch({"/usr/bin/tessalyclient", "tessalyclient://h/api/v1/mobile/enroll/T%4FK", "caf\xFF"});
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.args,
              (std::vector<std::string>{"/usr/bin/tessalyclient",
                                        "tessalyclient://h/api/v1/mobile/enroll/T%4FK", "caf\xEF\xBF\xBD"}));
    EXPECT_EQ(got.cwd, "/home/ana");
}

TEST_F(TheHandOver, RefusesACallerOfAnotherUser) {
    const uid_t me = ::getuid();
    // Each case gives the receiver a caller uid lookup and the uid it takes as its own. Every case
    // must end in AccessDenied without the receive callback running.
    struct Case {
        const char* what;
        HandOverReceiver::CallerUid caller_uid;
        uid_t own_uid;
    } cases[] = {
        {"the bus names another user",
         [me](GDBusConnection*, const std::string&, std::function<void(std::optional<uid_t>)> done) {
             done(me + 1);
         },
         me},
        {"the bus names root to a user's copy",
         [](GDBusConnection*, const std::string&, std::function<void(std::optional<uid_t>)> done) {
             // Root differs from own_uid here too, so uid 0 is refused like any other uid.
             done(0);
         },
         me + 1000},
        {"the bus cannot name the caller",
         [](GDBusConnection*, const std::string&, std::function<void(std::optional<uid_t>)> done) {
             done(std::nullopt);
         },
         me},
        // The real lookup: this process is a foreign caller to a copy of another user.
        {"the real lookup, for a copy of another user", HandOverReceiver::bus_caller_uid(), me + 1},
    };
    for (auto& c : cases) {
        Received got;
        HandOverReceiver receiver(record(got), c.caller_uid, c.own_uid);
        ASSERT_TRUE(receiver.export_on(running_.get(), kPath));
        auto handed = launch({"/usr/bin/tessalyclient", "tessalyclient://h/api/v1/mobile/enroll/TOKEN"});
        ASSERT_FALSE(handed) << c.what;
        EXPECT_NE(handed.error().find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
            << handed.error();
        EXPECT_NE(handed.error().find("caller is another user"), std::string::npos) << handed.error();
        EXPECT_EQ(got.calls, 0) << c.what;
    }
}

TEST_F(TheHandOver, ReportsAnAnswerThatNeverComesAsAFailure) {
    std::function<void(std::optional<uid_t>)> held;
    Received got;
    // The lookup keeps its done callback without calling it, so the receiver cannot answer until
    // the test calls done.
    HandOverReceiver receiver(record(got),
                              [&](GDBusConnection*, const std::string&,
                                  std::function<void(std::optional<uid_t>)> done) { held = done; });
    ASSERT_TRUE(receiver.export_on(running_.get(), kPath));
    // A 300 ms timeout makes hand_over give up before any answer can come.
    auto handed = launch({"/usr/bin/tessalyclient"}, 300);
    ASSERT_FALSE(handed);
    EXPECT_NE(handed.error().find("Timeout"), std::string::npos) << handed.error();
    // The call was sent before the caller gave up; on a slow machine it is taken only now.
    for (gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
         !held && g_get_monotonic_time() < deadline;) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    ASSERT_TRUE(held);
    held(::getuid());  // answers too late: nobody waits any more
    // Calling done with this user's uid still runs the receive callback once, even though the
    // caller has gone.
    EXPECT_EQ(got.calls, 1);
}

TEST_F(TheHandOver, ReachesNoOneAfterTheReceiverIsGone) {
    Received got;
    {
        // The receiver is destroyed at the closing brace, so nothing answers at kPath afterwards.
        HandOverReceiver receiver(record(got));
        ASSERT_TRUE(receiver.export_on(running_.get(), kPath));
    }
    auto handed = launch({"/usr/bin/tessalyclient"});
    ASSERT_FALSE(handed);
    EXPECT_EQ(got.calls, 0);
}

}  // namespace
}  // namespace tessaly::services
