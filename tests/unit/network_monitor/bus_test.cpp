/*
 * Checks Bus::connect against three peers: a socket that accepts connections and never answers, a
 * path where nothing listens, and a real private daemon. Each test also checks the thread's
 * default main context. It must be null once no Bus is alive, and it must be the Bus's own context
 * while one is.
 */
#include "network_monitor/bus.h"

#include <gtest/gtest.h>

#include "network_monitor/fake_service.h"

namespace tessaly::network_monitor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PrivateBus;
using testing::SilentBus;

TEST(ABusConnection, GivesUpOnABusThatAcceptsAndNeverAnswersAtItsLimit) {
    SilentBus silent;
    auto started = Clock::now();
    auto bus = Bus::connect(silent.address(), 300ms);
    auto took = Clock::now() - started;
    ASSERT_FALSE(bus);
    EXPECT_EQ(bus.error(), "Timeout was reached");
    // The lower bound shows the connect waited out its own 300 ms limit; the 10 s ceiling catches
    // a hang.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 10s);
    // The thread is left as it was found.
    EXPECT_EQ(g_main_context_get_thread_default(), nullptr);
}

TEST(ABusConnection, FailsAtOnceWithTheClientsTextWhenNothingListens) {
    auto started = Clock::now();
    // The 20 s limit is far above the 10 s bound, so passing shows the failure came from the
    // client at once, not from the timeout.
    auto bus = Bus::connect("unix:path=/nonexistent/bus", 20s);
    ASSERT_FALSE(bus);
    EXPECT_FALSE(bus.error().empty());
    EXPECT_NE(bus.error(), "Timeout was reached");
    EXPECT_LT(Clock::now() - started, 10s);
    EXPECT_EQ(g_main_context_get_thread_default(), nullptr);
}

TEST(ABusConnection, SaysHelloToARealBusAndTakesItsRepliesOnItsOwnContext) {
    PrivateBus private_bus;
    auto bus = Bus::connect(private_bus.address());
    ASSERT_TRUE(bus) << bus.error();
    EXPECT_NE(g_dbus_connection_get_unique_name((*bus)->connection()), nullptr);
    EXPECT_EQ(g_main_context_get_thread_default(), (*bus)->context());
    bus->reset();
    EXPECT_EQ(g_main_context_get_thread_default(), nullptr);
}

}  // namespace
}  // namespace tessaly::network_monitor
