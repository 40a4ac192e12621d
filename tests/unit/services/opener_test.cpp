#include "services/opener.h"

#include <gtest/gtest.h>

#include "call_harness.h"

namespace tessaly::services {
namespace {

using testing::CallHarness;
using testing::json;

// Only refusals: an admitted address would reach the desktop's real opener.
TEST(OpenerService, AddressesOutsideItsScopeAreRefusedAndRevealIsUnsupported) {
    CallHarness harness;
    OpenerService opener;
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "tessalyclient://enroll", "--help", "",
          // No host, and "//" at the start of the path once "." segments are gone: no
          // serialisation, which once ended the program.
          "https:/.//x", "http:/.//x", "mailto:/.//x"}) {
        auto reply = harness.call(opener, "open_url", json{{"url", url}});
        ASSERT_TRUE(reply.err) << url;
        EXPECT_EQ(*reply.err, std::string("url not allowed on the configured scope: ") + url);
    }
    auto reveal = harness.call(opener, "reveal_item_in_dir", json{{"path", "/tmp"}});
    ASSERT_TRUE(reveal.err);
    EXPECT_EQ(*reveal.err, "plugin:opener|reveal_item_in_dir is not supported by this program");
}

}  // namespace
}  // namespace tessaly::services
