/*
 * Checks that ManagedState keeps one shared value per type and gives null for a type never
 * managed. Managing a type twice stops the process with a message naming that type.
 */
#include "shell/managed_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessaly::shell {
namespace {

TEST(TheManagedState, KeepsOneValuePerType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ManagedState state;
    state.manage(std::make_shared<int>(7), "int");
    state.manage(std::make_shared<std::string>("x"), "std::string");
    EXPECT_EQ(*state.get<int>(), 7);
    EXPECT_EQ(*state.get<std::string>(), "x");
    EXPECT_EQ(state.get<double>(), nullptr);
    EXPECT_DEATH(state.manage(std::make_shared<int>(8), "int"),
                 "state for type 'int' is already being managed");
}

}  // namespace
}  // namespace tessaly::shell
