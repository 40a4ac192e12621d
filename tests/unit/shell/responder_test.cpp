#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/invoke.h"

namespace tessaly::shell {
namespace {

const std::string kTooLarge =
    R"({"err":"the answer is refused: it is larger than 96 MiB, the most this program hands to the page"})";

// The JSON text the page would receive.
std::string answer(const std::function<void(Responder&)>& give) {
    auto text = std::make_shared<std::string>();
    auto arrived = std::make_shared<bool>(false);
    {
        Responder responder([text, arrived](std::string reply) {
            *text = std::move(reply);
            *arrived = true;
        });
        give(responder);
    }
    while (!*arrived) g_main_context_iteration(nullptr, TRUE);
    return *text;
}

TEST(AnAnswer, ReachesThePageUpToTheBoundAndIsRefusedBeyondIt) {
    EXPECT_EQ(answer([&](Responder& r) { r.resolve("small"); }), R"({"ok":"small"})");
    // The JSON text is {"ok":"..."}: 9 bytes around the string.
    EXPECT_EQ(answer([&](Responder& r) { r.resolve(std::string(kMaxAnswerBytes - 8, 'a')); }), kTooLarge);

    // Bytes travel as base64: the largest file the file service reads fits, 72 MiB would not.
    std::string file = answer([&](Responder& r) { r.resolve_bytes(std::string(64 * 1024 * 1024, 'b')); });
    EXPECT_TRUE(file.starts_with(R"({"bytes":"YmJi)")) << file.substr(0, 20);
    EXPECT_EQ(answer([&](Responder& r) { r.resolve_bytes(std::string(72 * 1024 * 1024, 'b')); }), kTooLarge);
}

}  // namespace
}  // namespace tessaly::shell
