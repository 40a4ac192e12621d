/*
 * Tests PropertyProxy against a FakeService on a private daemon. On the first read the proxy
 * fetches an interface's properties with one GetAll and keeps them. It then follows
 * PropertiesChanged announcements and falls back to Get for values it does not keep. The service's
 * call counts show which bus calls each read caused. The PropertyChanges fixture adds notice
 * streams taken with a blocking next(), and checks when notices come, how they merge, and that
 * none comes before or after a failed first fetch.
 */
#include "network_monitor/properties.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "network_monitor/fake_service.h"

namespace tessaly::network_monitor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeService;
using testing::PrivateBus;
using testing::variant;

// The fixture's service requests this name on the private bus, so proxies built with it reach that
// service.
constexpr const char* kName = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager/ActiveConnection/1";
constexpr const char* kInterface = "org.freedesktop.NetworkManager.Connection.Active";

class APropertyProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        // State starts at 1 and Id at "Office"; later tests compare against these.
        service_.add_object(
            kPath, kInterface,
            {{"State", variant(g_variant_new_uint32(1))}, {"Id", variant(g_variant_new_string("Office"))}});
        auto bus = Bus::connect(private_bus_.address());
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
    }

    // Passes the proxy's error text on unchanged, so tests can compare whole results,
    // std::unexpected ones included.
    std::expected<std::uint32_t, std::string> state(PropertyProxy& proxy) {
        auto v = proxy.read("State", G_VARIANT_TYPE_UINT32);
        if (!v) return std::unexpected(v.error());
        return g_variant_get_uint32(v->get());
    }

    // Until the proxy has seen what the service announced: a call answered after the
    // announcements comes after them on the same connection.
    void round_trip(PropertyProxy& proxy) { (void)proxy.read("NotKept", G_VARIANT_TYPE_STRING); }

    // The declaration order matters: the daemon is built before the service, whose initializer
    // needs its address, and bus_ is destroyed first, before the service and then the daemon.
    PrivateBus private_bus_;
    FakeService service_{private_bus_.address(), kName};
    std::unique_ptr<Bus> bus_;
};

TEST_F(APropertyProxy, AsksTheBusNothingUntilTheFirstRead) {
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    // Lets 50 ms pass on the bus, so a call the constructor had started would have gone out by
    // now.
    bus_->wait_for(50ms);
    // A call of this connection's own reaches the service after anything the proxy sent.
    g_autoptr(GVariant) after = g_dbus_connection_call_sync(
        bus_->connection(), kName, kPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kInterface, "Id"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(service_.calls(kPath, "GetAll"), 0);
}

TEST_F(APropertyProxy, FetchesEveryValueWithOneGetAllAndAnswersLaterReadsFromWhatItKept) {
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    EXPECT_EQ(state(proxy), 1u);
    auto id = proxy.read("Id", G_VARIANT_TYPE_STRING);
    ASSERT_TRUE(id) << id.error();
    EXPECT_STREQ(g_variant_get_string(id->get(), nullptr), "Office");
    EXPECT_EQ(state(proxy), 1u);
    // Three reads cost one GetAll and no Get: the second State read and the Id read were answered
    // from the kept values.
    EXPECT_EQ(service_.calls(kPath, "GetAll"), 1);
    EXPECT_EQ(service_.calls(kPath, "Get"), 0);
}

TEST_F(APropertyProxy, KeepsItsValuesCurrentFromTheAnnouncements) {
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    ASSERT_EQ(state(proxy), 1u);
    service_.set(kPath, kInterface, "State", g_variant_new_uint32(2));
    // The value changes only once the announcement is handled on the bus's context, hence the
    // wait.
    EXPECT_TRUE(bus_->wait_until([&] { return state(proxy) == 2u; }, 60s));
    // Another interface of the same object is not this proxy's.
    service_.announce(kPath, "org.example.Other", {{"State", variant(g_variant_new_uint32(7))}}, {});
    // After the round trip the Other announcement has surely been handled, so an unchanged State
    // shows it was ignored.
    round_trip(proxy);
    EXPECT_EQ(state(proxy), 2u);
    EXPECT_EQ(service_.calls(kPath, "GetAll"), 1);
    EXPECT_EQ(service_.calls(kPath, "Get"), 1);  // the round trip's
}

TEST_F(APropertyProxy, AsksWithGetForAValueItDoesNotKeepAndKeepsTheAnswer) {
    // Replaces the object's tables: Id is hidden, so GetAll leaves it out and only a Get answers
    // it.
    service_.add_object(kPath, kInterface, {{"State", variant(g_variant_new_uint32(2))}},
                        {{"Id", variant(g_variant_new_string("Hidden"))}});
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    for (int i = 0; i < 2; ++i) {
        auto id = proxy.read("Id", G_VARIANT_TYPE_STRING);
        ASSERT_TRUE(id) << id.error();
        EXPECT_STREQ(g_variant_get_string(id->get(), nullptr), "Hidden");
    }
    EXPECT_EQ(service_.calls(kPath, "GetAll"), 1);
    // Two reads, one Get: the first answer was kept and served the second.
    EXPECT_EQ(service_.calls(kPath, "Get"), 1);
    // Nothing is neither kept nor hidden, so the Get fails with the service's UnknownProperty
    // text.
    auto missing = proxy.read("Nothing", G_VARIANT_TYPE_STRING);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such property"), std::string::npos) << missing.error();
}

TEST_F(APropertyProxy, AsksAgainForAValueAnnouncedAsInvalidated) {
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    ASSERT_EQ(state(proxy), 1u);
    // The table changes silently and the invalidation carries no value, so the proxy must ask
    // again, which the single Get shows.
    service_.store(kPath, kInterface, "State", g_variant_new_uint32(4));
    service_.announce(kPath, kInterface, {}, {"State"});
    EXPECT_TRUE(bus_->wait_until([&] { return state(proxy) == 4u; }, 60s));
    EXPECT_EQ(state(proxy), 4u);
    EXPECT_EQ(service_.calls(kPath, "Get"), 1);
}

TEST_F(APropertyProxy, FailsAReadOfAValueOfAnotherType) {
    service_.add_object(kPath, kInterface, {{"State", variant(g_variant_new_string("2"))}});
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    // The error names the actual type 's' and the requested 'u' as GVariant type strings.
    EXPECT_EQ(state(proxy), std::unexpected(std::string("Property State has type 's', expected 'u'")));
    // A wrong type of one property spoils no other.
    service_.add_object(
        kPath, kInterface,
        {{"State", variant(g_variant_new_string("2"))}, {"Id", variant(g_variant_new_string("x"))}});
    // A fresh proxy is needed because the first one has already fetched; its Id read succeeds even
    // though State in the same answer has the wrong type.
    PropertyProxy other(*bus_, kName, kPath, kInterface);
    EXPECT_TRUE(other.read("Id", G_VARIANT_TYPE_STRING));
}

TEST_F(APropertyProxy, FailsEveryReadWithTheErrorOfAFailedFirstFetch) {
    // The service knows no such interface, so the GetAll fails; the second read repeats the same
    // error without another call.
    PropertyProxy proxy(*bus_, kName, kPath, "org.example.Missing");
    auto first = state(proxy);
    auto second = state(proxy);
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().find("No such interface"), std::string::npos) << first.error();
    EXPECT_EQ(second, first);
    EXPECT_EQ(service_.calls(kPath, "GetAll"), 1);
    EXPECT_EQ(service_.calls(kPath, "Get"), 0);
}

TEST_F(APropertyProxy, FailsWithTheBusErrorWhenTheServiceIsNotThere) {
    PropertyProxy proxy(*bus_, "org.example.Absent", kPath, kInterface);
    auto read = state(proxy);
    ASSERT_FALSE(read);
    // Nothing owns the name, so the daemon itself answers with ServiceUnknown.
    EXPECT_NE(read.error().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos)
        << read.error();
}

TEST_F(APropertyProxy, GivesUpOnAnUnansweredFetchAfterItsCallTimeout) {
    service_.hold_get_all();
    // The last argument is the call timeout; the held GetAll goes unanswered past it.
    PropertyProxy proxy(*bus_, kName, kPath, kInterface, 100);
    auto read = state(proxy);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Timeout was reached");
    // Answers the held GetAll, which the proxy no longer waits for.
    service_.release();
}

class PropertyChanges : public APropertyProxy {
  protected:
    // Whether a notice of the property was waiting or came within the window, taken with the
    // blocking next() the monitor uses: once the window is over the service announces the
    // property as invalidated, which ends the wait when nothing else did. That notice is taken
    // too, so the stream is left as it was found.
    bool notice_within(PropertyProxy::Changes& changes, const std::string& name,
                       std::chrono::milliseconds window = 300ms) {
        auto started = Clock::now();
        std::thread closer([&] {
            std::this_thread::sleep_for(window);
            service_.announce(kPath, kInterface, {}, {name});
        });
        changes.next();
        // If next() returned before the window ended, the notice was already waiting or came
        // early. The closer's invalidation then makes one more notice, and the second next() takes
        // it. Example: a waiting notice returns at about 0 ms of 300, so early is true and two
        // notices are taken.
        const bool early = Clock::now() - started < window;
        closer.join();
        if (early) changes.next();
        return early;
    }
};

TEST_F(PropertyChanges, GiveAFirstNoticeOnceTheValuesAreFetched) {
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    auto changes = proxy.changes("State");
    // The first notice comes once the GetAll has been answered; with no announcement, none
    // follows.
    changes.next();
    EXPECT_EQ(service_.calls(kPath, "GetAll"), 1);
    EXPECT_FALSE(notice_within(changes, "State"));
    // A stream begun after the fetch starts with the value known.
    auto later = proxy.changes("Id");
    // A stream begun after the fetch already holds its first notice, so next() returns at once.
    EXPECT_TRUE(notice_within(later, "Id"));
}

TEST_F(PropertyChanges, GiveANoticeForEveryAnnouncementOfTheirPropertyOnly) {
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    auto changes = proxy.changes("State");
    changes.next();

    struct Case {
        const char* what;
        FakeService::Properties changed;
        std::vector<std::string> invalidated;
        bool notice;
    };
    // The proxy does not compare values, so an equal value still makes a notice; other properties
    // and empty announcements make none.
    const Case cases[] = {
        {"a new value", {{"State", variant(g_variant_new_uint32(2))}}, {}, true},
        {"an equal value", {{"State", variant(g_variant_new_uint32(2))}}, {}, true},
        {"an invalidation", {}, {"State"}, true},
        {"another property", {{"Id", variant(g_variant_new_string("Other"))}}, {}, false},
        {"an empty announcement", {}, {}, false},
    };
    for (const auto& c : cases) {
        service_.announce(kPath, kInterface, c.changed, c.invalidated);
        // The round trip ensures the announcement was handled before timing starts, so an expected
        // notice is already waiting.
        round_trip(proxy);
        EXPECT_EQ(notice_within(changes, "State"), c.notice) << c.what;
    }
}

TEST_F(PropertyChanges, MergeAnnouncementsThatCameWhileTheConsumerWasBusy) {
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    auto changes = proxy.changes("State");
    changes.next();
    for (std::uint32_t s = 10; s <= 15; ++s)
        service_.set(kPath, kInterface, "State", g_variant_new_uint32(s));
    // Six announcements arrive before the next() below, and they merge into one notice carrying
    // the last value.
    round_trip(proxy);  // busy: all six come in meanwhile
    changes.next();
    EXPECT_EQ(state(proxy), 15u);
    EXPECT_FALSE(notice_within(changes, "State"));
}

TEST_F(PropertyChanges, NeverComeAfterAFailedFirstFetch) {
    // A wait that must never end runs on a thread and a connection of its own, left parked for
    // the rest of the program.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto failed = std::make_shared<std::promise<void>>();
    auto fetch_failed = failed->get_future();
    // The thread is detached with shared state, since next() must block forever and outlive the
    // test; its own connection keeps the parked wait off the fixture's bus.
    std::thread([address = private_bus_.address(), returned, failed] {
        auto bus = Bus::connect(address);
        if (!bus) return;
        PropertyProxy proxy(**bus, kName, kPath, "org.example.Missing");
        auto changes = proxy.changes("State");
        (void)proxy.read("State", G_VARIANT_TYPE_UINT32);
        failed->set_value();
        changes.next();
        returned->store(true);
    }).detach();
    ASSERT_EQ(fetch_failed.wait_for(10s), std::future_status::ready);
    // An announcement on the very interface the failed proxy watches still makes no notice.
    service_.announce(kPath, "org.example.Missing", {{"State", variant(g_variant_new_uint32(2))}}, {});
    bus_->wait_for(300ms);
    EXPECT_FALSE(returned->load());
}

TEST_F(PropertyChanges, AnnouncementsDuringTheFirstFetchMakeNoNoticeBeforeIt) {
    service_.hold_get_all();
    PropertyProxy proxy(*bus_, kName, kPath, kInterface);
    auto changes = proxy.changes("State");
    auto started = Clock::now();
    std::thread answer([&] {
        // The set at 200 ms announces while the GetAll is held, and the release at 400 ms answers
        // it.
        std::this_thread::sleep_for(200ms);
        service_.set(kPath, kInterface, "State", g_variant_new_uint32(2));
        std::this_thread::sleep_for(200ms);
        service_.release();
    });
    changes.next();
    // A next() that returned before 400 ms would mean a notice came before the fetch was answered.
    EXPECT_GE(Clock::now() - started, 400ms) << "a notice before the fetch was answered";
    answer.join();
    // The held GetAll was answered from the table after the set, so the kept value is already 2,
    // and the announcement leaves no notice behind.
    EXPECT_EQ(state(proxy), 2u);
    EXPECT_FALSE(notice_within(changes, "State"));
}

}  // namespace
}  // namespace tessaly::network_monitor
