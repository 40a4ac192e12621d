/*
 * Tests how the network monitor reads the Wi-Fi status from NetworkManager against a fake service
 * on a private D-Bus. TheConnectionStatus starts the bus, the fake and a connection of its own.
 * Its tests shape the fake's objects and timed property changes, then ask active_connection_status
 * about one active connection. TheWifiStatusCommand also points the system bus address variable at
 * the private bus, so get_wifi_status finds the fake through its manager object. The last test
 * runs follow_primary_connection on buses it cannot use and checks what it prints.
 */
#include "network_monitor/status.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>

#include "logger/test_util.h"
#include "network_monitor/fake_service.h"
#include "network_monitor/monitor.h"

namespace tessaly::network_monitor {

// Lets gtest print a payload as its JSON text when an expectation fails; it sits in the payload's
// namespace so argument-dependent lookup finds it.
void PrintTo(const WifiStatusPayload& s, std::ostream* os) { *os << s.to_json().dump(); }

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeService;
using testing::PrivateBus;
using testing::SilentBus;
using testing::variant;

// The bus name the fake claims; the same text is the manager's interface name, kManager.
constexpr const char* kName = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kPath = "/org/freedesktop/NetworkManager/ActiveConnection/1";

TEST(TheWifiStatusPayload, IsWrittenConnectedFirstWithoutSpaces) {
    const WifiStatusPayload none;
    const WifiStatusPayload named{true, "Office \"5G\" \\ net"};
    EXPECT_EQ(none.to_json().dump(), R"({"connected":false,"ssid":null})");
    EXPECT_EQ(named.to_json().dump(), R"({"connected":true,"ssid":"Office \"5G\" \\ net"})");
}

// Not connected and with no name: the answer the tests expect whenever a connection does not
// count.
const WifiStatusPayload kNotConnected{};

// Declaration order matters: the private bus exists before the fake is made on its address, and
// bus_ is destroyed first.
class TheConnectionStatus : public ::testing::Test {
  protected:
    // A fatal assertion here ends SetUp, and gtest then skips the test body, so bus_ is never used
    // empty.
    void SetUp() override {
        auto bus = Bus::connect(private_bus_.address());
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
    }

    // Publishes an active connection at kPath with exactly these properties, which may leave out
    // State or Id or give them other types.
    void active(FakeService::Properties properties) {
        service_.add_object(kPath, kActive, std::move(properties));
    }

    PrivateBus private_bus_;
    FakeService service_{private_bus_.address(), kName};
    std::unique_ptr<Bus> bus_;
};

TEST_F(TheConnectionStatus, IsConnectedOnlyForAnActivatedConnectionWithAName) {
    struct Case {
        const char* what;
        FakeService::Properties properties;
        WifiStatusPayload expected;
    };
    const Case cases[] = {
        {"activated",
         {{"State", variant(g_variant_new_uint32(2))}, {"Id", variant(g_variant_new_string("Office"))}},
         {true, "Office"}},
        {"quotes and backslashes in the name",
         {{"State", variant(g_variant_new_uint32(2))}, {"Id", variant(g_variant_new_string("a \"b\" \\c"))}},
         {true, "a \"b\" \\c"}},
        {"unknown",
         {{"State", variant(g_variant_new_uint32(0))}, {"Id", variant(g_variant_new_string("x"))}},
         {}},
        {"deactivating",
         {{"State", variant(g_variant_new_uint32(3))}, {"Id", variant(g_variant_new_string("x"))}},
         {}},
        {"deactivated",
         {{"State", variant(g_variant_new_uint32(4))}, {"Id", variant(g_variant_new_string("x"))}},
         {}},
        {"a State of another type",
         {{"State", variant(g_variant_new_string("2"))}, {"Id", variant(g_variant_new_string("x"))}},
         {}},
        {"an Id of another type",
         {{"State", variant(g_variant_new_uint32(2))}, {"Id", variant(g_variant_new_int32(7))}},
         {}},
        {"no Id", {{"State", variant(g_variant_new_uint32(2))}}, {}},
        {"no State", {{"Id", variant(g_variant_new_string("x"))}}, {}},
    };
    // The cases share one fixture, so each one publishes the object at the same path again before
    // its look, replacing the last case's properties.
    for (const auto& c : cases) {
        active(c.properties);
        // Only an activating connection waits: one that waited would see this, one that did not
        // has answered long before.
        service_.set_after_get_all(kPath, 250ms, kActive, "State", g_variant_new_uint32(2));
        EXPECT_EQ(active_connection_status(*bus_, kPath), c.expected) << c.what;
    }
}

// No object exists at any of these paths, and an unusable path, even an empty one, gives the
// not-connected payload rather than an error.
TEST_F(TheConnectionStatus, IsNotConnectedWithoutAnActiveConnectionObject) {
    for (const char* path : {"/", "/org/freedesktop/NetworkManager/ActiveConnection/9", "not a path", ""})
        EXPECT_EQ(active_connection_status(*bus_, path), kNotConnected) << path;
}

// State 1 is the activating case, the only one that makes the function wait instead of answering
// from its first look.
TEST_F(TheConnectionStatus, SeesAnActivatingConnectionThatIsActivatedDuringTheWait) {
    active({{"State", variant(g_variant_new_uint32(1))}, {"Id", variant(g_variant_new_string("Office"))}});
    // Activated right after the first look's answer, so during the wait.
    service_.set_after_get_all(kPath, 0ms, kActive, "State", g_variant_new_uint32(2));
    EXPECT_EQ(active_connection_status(*bus_, kPath), (WifiStatusPayload{true, "Office"}));
    // One GetAll, no second fetch: the change came by its announcement.
    EXPECT_EQ(service_.calls(kPath, "GetAll"), 1);
    EXPECT_EQ(service_.calls(kPath, "Get"), 0);
}

// The change at 800 ms lies past the wait: at least 500 ms elapsed shows a wait took place, and
// the not-connected answer shows the function gave up before 800 ms.
TEST_F(TheConnectionStatus, CountsAConnectionStillActivatingAfterTheWaitAsNotConnected) {
    active({{"State", variant(g_variant_new_uint32(1))}, {"Id", variant(g_variant_new_string("Office"))}});
    // Activated only after the one wait: a second wait or a second look would see it.
    service_.set_after_get_all(kPath, 800ms, kActive, "State", g_variant_new_uint32(2));
    auto started = Clock::now();
    EXPECT_EQ(active_connection_status(*bus_, kPath), kNotConnected);
    EXPECT_GE(Clock::now() - started, 500ms);
}

// Exactly one Get is made and its failure leaves the answer not connected, so a failed read is
// neither retried nor taken as connected.
TEST_F(TheConnectionStatus, KeepsTheFirstStateWhenTheSecondReadFails) {
    active({{"State", variant(g_variant_new_uint32(1))}, {"Id", variant(g_variant_new_string("Office"))}});
    // Gone right after the first look's answer: the second look asks with Get, which fails.
    service_.remove_after_get_all(kPath, kActive, "State");
    EXPECT_EQ(active_connection_status(*bus_, kPath), kNotConnected);
    EXPECT_EQ(service_.calls(kPath, "Get"), 1);
}

// The command reads the system bus address from the environment.
class TheWifiStatusCommand : public TheConnectionStatus {
  protected:
    // Keeps any earlier DBUS_SYSTEM_BUS_ADDRESS in saved_ so TearDown can restore it, or unset it
    // when there was none.
    void SetUp() override {
        TheConnectionStatus::SetUp();
        const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (old) saved_ = old;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", private_bus_.address().c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // Publishes the manager object with only a PrimaryConnection property, of whatever type the
    // test passes.
    void manager(GVariant* primary) {
        service_.add_object(kManagerPath, kManager, {{"PrimaryConnection", variant(primary)}});
    }
    // Unique names on the bus: the fake, this test's own connection, and any left open.
    int connections() {
        g_autoptr(GError) error = nullptr;
        // Asks the bus daemon itself for every name it knows, waiting as long as the default call
        // timeout allows.
        g_autoptr(GVariant) names = g_dbus_connection_call_sync(
            bus_->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        int n = 0;
        g_autoptr(GVariantIter) iter = nullptr;
        g_variant_get(names, "(as)", &iter);
        const char* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name))
            if (name[0] == ':') ++n;
        return n;
    }
    std::optional<std::string> saved_;
};

// get_wifi_status opens a system bus connection of its own, reads the manager with one GetAll and
// closes it; the poll allows up to 60 s for the bus to drop the extra name.
TEST_F(TheWifiStatusCommand, AnswersForThePrimaryConnectionOnAConnectionOfItsOwnThatItCloses) {
    manager(g_variant_new_object_path(kPath));
    active({{"State", variant(g_variant_new_uint32(2))}, {"Id", variant(g_variant_new_string("Office"))}});
    int before = connections();
    auto status = get_wifi_status();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (WifiStatusPayload{true, "Office"}));
    EXPECT_EQ(service_.calls(kManagerPath, "GetAll"), 1);
    // Polled: a connection that goes sends nothing to this one.
    for (auto deadline = Clock::now() + 60s; connections() != before && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(connections(), before);
}

// An object path of "/" stands for no primary connection and gives not connected, not an error.
TEST_F(TheWifiStatusCommand, CountsNoPrimaryConnectionAsNotConnected) {
    manager(g_variant_new_object_path("/"));
    auto status = get_wifi_status();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, kNotConnected);
}

// The cases run in order on one fixture, each building on the last: the manager object is
// replaced, then its interface removed, and the bus address broken last because no later case
// could reach the bus. Only the start of each message is compared, since the rest is the D-Bus
// client's text.
TEST_F(TheWifiStatusCommand, FailsWithTheTextOfTheStepThatFailed) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string starts_with;
    };
    const Case cases[] = {
        {"a PrimaryConnection of another type", [&] { manager(g_variant_new_string(kPath)); },
         "Failed to get primary connection: Property PrimaryConnection has type 's', expected 'o'"},
        {"no PrimaryConnection",
         [&] {
             service_.add_object(kManagerPath, kManager,
                                 {{"Version", variant(g_variant_new_string("1.42"))}});
         },
         "Failed to get primary connection: GDBus.Error:org.freedesktop.DBus.Error.UnknownProperty"},
        {"no such interface", [&] { service_.remove_interface(kManagerPath, kManager); },
         "Failed to get primary connection: GDBus.Error:org.freedesktop.DBus.Error.UnknownInterface"},
        {"no bus", [&] { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); },
         "Failed to connect to D-Bus: "},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto status = get_wifi_status();
        ASSERT_FALSE(status) << c.what;
        EXPECT_TRUE(status.error().starts_with(c.starts_with)) << c.what << ": " << status.error();
    }
}

// The argument bounds the connection attempt; 300 ms keeps the test short, and the message is the
// client's timeout text after the step's prefix.
TEST_F(TheWifiStatusCommand, FailsToConnectToABusThatAcceptsAndNeverAnswers) {
    SilentBus silent;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", silent.address().c_str(), 1);
    auto status = get_wifi_status(300ms);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Failed to connect to D-Bus: Timeout was reached");
}

// A bus without NetworkManager connects fine and fails at the first call, the read of the manager.
TEST_F(TheWifiStatusCommand, FailsToGetThePrimaryConnectionWhenNetworkManagerIsNotOnTheBus) {
    PrivateBus empty;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", empty.address().c_str(), 1);
    auto status = get_wifi_status();
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with(
        "Failed to get primary connection: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown"))
        << status.error();
}

// hold_get_all keeps every GetAll unanswered until release; the loop waits up to 60 s for the
// second one to arrive, and both calls must still answer the full status.
TEST_F(TheWifiStatusCommand, AnswersTwoCallsAtOnceEachOnItsOwn) {
    manager(g_variant_new_object_path(kPath));
    active({{"State", variant(g_variant_new_uint32(2))}, {"Id", variant(g_variant_new_string("Office"))}});
    // Both fetches are held at the same time, which two calls one after the other never reach.
    service_.hold_get_all();
    std::expected<WifiStatusPayload, std::string> first, second;
    std::thread a([&] { first = get_wifi_status(); });
    std::thread b([&] { second = get_wifi_status(); });
    for (auto deadline = Clock::now() + 60s; service_.held() < 2 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(service_.held(), 2u);
    service_.release();
    a.join();
    b.join();
    EXPECT_EQ(first, (WifiStatusPayload{true, "Office"}));
    EXPECT_EQ(second, (WifiStatusPayload{true, "Office"}));
}

// With a bus it cannot use, follow_primary_connection returns after one error line on standard
// error and never calls its callback.
TEST(TheNetworkMonitor, EndsWithOneErrorLineWhenTheBusCannotBeReached) {
    SilentBus silent;
    struct Case {
        const char* what;
        std::string address;
        std::string line;  // a prefix of the line, when the text is the D-Bus client's own
    };
    const Case cases[] = {
        {"no bus", "unix:path=/nonexistent/bus", "Network monitor error: "},
        {"a bus that never answers", silent.address(), "Network monitor error: Timeout was reached\n"},
    };
    for (const auto& c : cases) {
        int reports = 0;
        // FdCapture takes over the standard error descriptor until finish returns what was written
        // to it.
        logger::testing::FdCapture err(STDERR_FILENO);
        follow_primary_connection(
            c.address, [&](const WifiStatusPayload&) { ++reports; }, 300ms);
        const std::string said = err.finish();
        EXPECT_TRUE(said.starts_with(c.line)) << c.what << ": " << said;
        // The line must carry text after the prefix, since the first case fixes only the prefix.
        EXPECT_GT(said.size(), std::string("Network monitor error: \n").size()) << c.what;
        // Exactly one newline: one error line and nothing else.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
        EXPECT_EQ(reports, 0) << c.what;
    }
}

}  // namespace
}  // namespace tessaly::network_monitor
