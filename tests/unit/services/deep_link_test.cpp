#include "services/deep_link.h"

#include <gtest/gtest.h>

namespace tessaly::services {
namespace {

TEST(TheLaunchLink, IsTheOnlyArgumentWhenItParsesAsALinkOfTheScheme) {
    const std::vector<std::string> schemes{"tessalyclient"};
    const std::string link = "tessalyclient://enroll.tessaly.cloud/api/v1/mobile/enroll/abc.def.ghi";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> current;
    } cases[] = {
        {{"/usr/bin/tessalyclient", link}, link},
        {{"/usr/bin/tessalyclient", "TessalyClient://h/api/v1/mobile/enroll/T"},
         "tessalyclient://h/api/v1/mobile/enroll/T"},
        {{"/usr/bin/tessalyclient", link + "?q=1#f"}, link + "?q=1#f"},
        {{"/usr/bin/tessalyclient", link, "--more"}, std::nullopt},
        {{"/usr/bin/tessalyclient"}, std::nullopt},
        {{"/usr/bin/tessalyclient", "https://enroll.tessaly.cloud/api/v1/mobile/enroll/x"}, std::nullopt},
        {{"/usr/bin/tessalyclient", "not a url"}, std::nullopt},
        {{"/usr/bin/tessalyclient", "tessalyclient"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeepLinkService::launch_link(c.args, schemes), c.current) << c.args.back();
    }
}

}  // namespace
}  // namespace tessaly::services
