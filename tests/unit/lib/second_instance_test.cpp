/*
 * Checks that debug_args prints an argument list in quoted debug form, escaping quotes,
 * backslashes and control characters and hiding the tail of tessalyclient URLs as ***, and that an
 * empty list prints [].
 */
#include "lib/second_instance.h"

#include <gtest/gtest.h>

namespace tessaly::lib {
namespace {

TEST(TheSecondInstanceLines, ShowTheArgumentsInDebugForm) {
    EXPECT_EQ(debug_args({"/usr/bin/tessalyclient", "tessalyclient://h/p/secret", "a \"q\" \\ \n\x01",
                          "tessalyclient://h\\api\\v1\\mobile\\enroll\\secret/x"}),
              R"(["/usr/bin/tessalyclient", "tessalyclient://h/p/***", "a \"q\" \\ \n\u{1}", )"
              R"("tessalyclient://h\\api\\v1\\mobile\\enroll\\***"])");
    EXPECT_EQ(debug_args({}), "[]");
}

}  // namespace
}  // namespace tessaly::lib
