/*
 * Checks glob_match on whole strings: '*' takes any run of characters, none or across slashes, '?'
 * exactly one, and every other character, case included, must match.
 */
#include "permissions/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace tessaly::permissions {
namespace {

TEST(GlobMatch, MatchesStarsAndQuestionMarks) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"main", "main", true},   {"main", "mains", false},
        {"main", "Main", false},  {"*", "", true},
        {"*", "anything", true},  {"ma*", "main", true},
        {"*in", "main", true},    {"m*n", "mn", true},
        {"m?in", "main", true},   {"m?in", "min", false},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
        {"", "", true},           {"", "x", false},
        {"**", "a/b", true},      {"*.txt", "a.txt.bak", false},
    };
    // The pattern must cover all of the text, so "*.txt" fails against "a.txt.bak".
    for (const auto& [pattern, text, expected] : cases) {
        EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " vs " << text;
    }
}

}  // namespace
}  // namespace tessaly::permissions
