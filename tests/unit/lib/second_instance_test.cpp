#include "lib/second_instance.h"

#include <gtest/gtest.h>

namespace tessaly::lib {
namespace {

TEST(TheSecondInstanceLines, MaskTheTokenOfEveryEnrollmentLink) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"tessalyclient://h.tessaly.cloud/api/v1/mobile/enroll/abc.def.ghi",
         "tessalyclient://h.tessaly.cloud/api/v1/mobile/enroll/***"},
        {"tessalyclient://h/api/v1/mobile/enroll/tok?x=1#f",
         "tessalyclient://h/api/v1/mobile/enroll/***?x=1#f"},
        {"tessalyclient://h/api/v1/mobile/enroll/", "tessalyclient://h/api/v1/mobile/enroll/"},
        {"tessalyclient://h/a/b/c/tok#x/y", "tessalyclient://h/a/b/c/***#x/y"},
        {"tessalyclient://hostonly", "tessalyclient://hostonly"},
        {"TESSALYCLIENT://h/api/v1/mobile/enroll/tok", "TESSALYCLIENT://h/api/v1/mobile/enroll/***"},
        {"/usr/bin/tessalyclient", "/usr/bin/tessalyclient"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_link_token(c.in), c.out) << c.in;
}

TEST(TheSecondInstanceLines, ShowTheArgumentsInDebugForm) {
    EXPECT_EQ(debug_args({"/usr/bin/tessalyclient", "tessalyclient://h/p/secret", "a \"q\" \\ \n\x01"}),
              R"(["/usr/bin/tessalyclient", "tessalyclient://h/p/***", "a \"q\" \\ \n\u{1}"])");
    EXPECT_EQ(debug_args({}), "[]");
}

}  // namespace
}  // namespace tessaly::lib
