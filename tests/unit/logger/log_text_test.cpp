/*
 * Tests two text helpers for log output. escape_control_characters turns line breaks, NUL and
 * other control bytes into visible escapes, so a message cannot start a line of its own.
 * mask_link_token replaces the token in a link of the app's own scheme with ***. The masking cases
 * follow how the page's link parser reads a link: scheme and path in any case, backslashes taken
 * as slashes, and tabs and line breaks inside words ignored.
 */
#include "logger/log_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessaly::logger {
namespace {

using namespace std::string_view_literals;

TEST(EscapeControlCharacters, LeavesNoRawLineBreakOrNul) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"assets/app.js", "assets/app.js"},
        {"a\nb"sv, "a\\nb"},
        {"a\r\n[12:00:00][ERROR] forged"sv, "a\\r\\n[12:00:00][ERROR] forged"},
        {"a\0b"sv, "a\\u{0}b"},
        {"\t\x01\x1f\x7f"sv, "\\t\\u{1}\\u{1f}\\u{7f}"},
        {"back\\slash \\n"sv, "back\\\\slash \\\\n"},
        {"caf\xC3\xA9 \xE2\x80\xA8 \xFF"sv, "caf\xC3\xA9 \xE2\x80\xA8 \xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_control_characters(c.in), c.out) << c.in;
}

// Every shape in which the page would find a token, or a secret after "enroll/": the token is
// "SECRET" (or "TOK") in each, and never survives the mask.
TEST(MaskLinkToken, HidesEverythingFromTheTokenOnInEveryShapeThePageReads) {
    // The groups cover the plain token, a slash, path, query or fragment after it, and a query or
    // fragment in the token's place. They also cover an upper-case scheme and path, backslash
    // separators, tabs and line breaks inside words, bytes around the link (trailing ones go with
    // the token, leading ones stay), a token not after enroll, credentials and a port with a
    // percent-encoded token, and inputs with nothing to hide, which come back unchanged.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"tessalyclient://h.tessaly.cloud/api/v1/mobile/enroll/SECRET",
         "tessalyclient://h.tessaly.cloud/api/v1/mobile/enroll/***"},
        {"tessalyclient://h/api/v1/mobile/enroll/SECRET/", "tessalyclient://h/api/v1/mobile/enroll/***"},
        {"tessalyclient://h/api/v1/mobile/enroll/SECRET/x", "tessalyclient://h/api/v1/mobile/enroll/***"},
        {"tessalyclient://h/api/v1/mobile/enroll/SECRET?x=1#f", "tessalyclient://h/api/v1/mobile/enroll/***"},
        {"tessalyclient://h/api/v1/mobile/enroll/?SECRET", "tessalyclient://h/api/v1/mobile/enroll/***"},
        {"tessalyclient://h/api/v1/mobile/enroll/#SECRET", "tessalyclient://h/api/v1/mobile/enroll/***"},
        {"tessalyclient://h/API/V1/Mobile/ENROLL/SECRET", "tessalyclient://h/API/V1/Mobile/ENROLL/***"},
        {"TESSALYCLIENT://h/api/v1/mobile/enroll/SECRET", "TESSALYCLIENT://h/api/v1/mobile/enroll/***"},
        // backslashes read as slashes, as the page's parser reads them
        {"tessalyclient://h.tessaly.cloud\\api\\v1\\mobile\\enroll\\SECRET",
         "tessalyclient://h.tessaly.cloud\\api\\v1\\mobile\\enroll\\***"},
        {"tessalyclient://h/api/v1/mobile/enroll\\SECRET", "tessalyclient://h/api/v1/mobile/enroll\\***"},
        // tabs and line breaks dropped by the parser, so they cannot split "enroll/" or the token
        {"tessalyclient://h/api/v1/mobile/enr\toll/SEC\nRET", "tessalyclient://h/api/v1/mobile/enr\toll/***"},
        {"tessalyclient://h/api/v1/mobile/enroll\n/SECRET", "tessalyclient://h/api/v1/mobile/enroll\n/***"},
        {" \x01tessalyclient://h/api/v1/mobile/enroll/SECRET \x1f"sv,
         " \x01tessalyclient://h/api/v1/mobile/enroll/***"},
        {"tessa\tlyclient://h/api/v1/mobile/enroll/SECRET", "tessa\tlyclient://h/api/v1/mobile/enroll/***"},
        // the token is the path's last segment wherever "enroll/" stands
        {"tessalyclient://h/x/SECRET?next=api/v1/mobile/enroll/", "tessalyclient://h/x/***"},
        {"tessalyclient://h/SECRET", "tessalyclient://h/***"},
        {"tessalyclient://h/a/b/c/SECRET#x/y", "tessalyclient://h/a/b/c/***"},
        {"tessalyclient://enroll/SECRET", "tessalyclient://enroll/***"},
        {"tessalyclient://h?api/v1/mobile/enroll/SECRET", "tessalyclient://h?api/v1/mobile/enroll/***"},
        {"tessalyclient:/api/v1/mobile/enroll/SECRET", "tessalyclient:/api/v1/mobile/enroll/***"},
        {"tessalyclient:SECRET", "tessalyclient:***"},
        {"tessalyclient:///SECRET", "tessalyclient:///***"},
        {"tessalyclient://u:p@h:8443/api/v1/mobile/enroll/T%4FK",
         "tessalyclient://u:p@h:8443/api/v1/mobile/enroll/***"},
        // nothing to hide
        {"tessalyclient://h/api/v1/mobile/enroll/", "tessalyclient://h/api/v1/mobile/enroll/"},
        {"tessalyclient://hostonly", "tessalyclient://hostonly"},
        {"tessalyclient://h/", "tessalyclient://h/"},
        {"tessalyclient:", "tessalyclient:"},
        {"/usr/bin/tessalyclient", "/usr/bin/tessalyclient"},
        {"--verbose", "--verbose"},
        {"", ""},
    };
    // Besides the exact form, the output must not contain SECRET or its first three letters, so a
    // token split by a line break, as in SEC\nRET, cannot leave a piece behind.
    for (const auto& c : cases) {
        const std::string masked = mask_link_token(c.in);
        EXPECT_EQ(masked, c.out) << c.in;
        EXPECT_EQ(masked.find("SECRET"), std::string::npos) << c.in;
        EXPECT_EQ(masked.find("SEC"), std::string::npos) << c.in;
    }
}

}  // namespace
}  // namespace tessaly::logger
