/*
 * Tests how App::dispatch routes a call. A plugin:<name>|<command> call goes to the service of
 * that name when the call is admitted. The command handler set on the app answers its own
 * commands, and every other call gets an err text. Each dispatch builds a call with make_call,
 * sets the window and webview labels, and reads the reply text from a PendingCall.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include "call_harness.h"

namespace tessaly::shell {
namespace {

using testing::make_call;
using testing::PendingCall;
using testing::Reply;

// Answers every call it sees with its own name, so a test sees where a call went.
class EchoService : public Service {
  public:
    explicit EchoService(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void handle(App&, Invoke& call) override {
        ++calls;
        // Keeps the grant count of the last call for the grants test.
        grants = call.grants.size();
        call.responder->resolve("served by " + name_);
    }
    std::string name_;
    int calls = 0;
    std::size_t grants = 0;
};

class TheBridgeRouter : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two echo services, so a reply's text shows which one served the call.
        app().add_service(std::make_unique<EchoService>("fs"));
        app().add_service(std::make_unique<EchoService>("event"));
        app().set_command_handler([this](App&, Invoke& call) {
            // Returning false tells dispatch that the handler did not take the call.
            if (call.command != "get_wifi_status") return false;
            ++own_calls_;
            call.responder->resolve("own");
            return true;
        });
    }

    App& app() { return harness_.app(); }

    // local and window are the inputs the access check reads besides the command name.
    Reply dispatch(const std::string& command, bool local = true, const std::string& window = "main") {
        auto pending = std::make_shared<PendingCall>();
        auto call = make_call(command, nlohmann::json::object(), pending);
        call.window_label = window;
        call.webview_label = window;
        app().dispatch(std::move(call), local);
        return pending->reply();
    }

    testing::CallHarness harness_;
    int own_calls_ = 0;
};

TEST_F(TheBridgeRouter, AnswersEachKindOfCallWithItsText) {
    // A known plugin with a command that is not allowed, a call that is not local, or another
    // window gives the ACL text. An unknown plugin gives "plugin not found", and a name without
    // the exact plugin: prefix gives "Command not found". get_wifi_status reaches the app's own
    // handler even when it is not local and comes from another window.
    struct Case {
        std::string command;
        bool local;
        std::string window;
        std::string reply;
    } cases[] = {
        {"plugin:fs|mkdir", true, "main", R"({"ok":"served by fs"})"},
        {"plugin:event|listen", true, "main", R"({"ok":"served by event"})"},
        {"plugin:fs|copy_file", true, "main", R"({"err":"Command plugin:fs|copy_file not allowed by ACL"})"},
        {"plugin:fs|mkdir", false, "main", R"({"err":"Command plugin:fs|mkdir not allowed by ACL"})"},
        {"plugin:fs|mkdir", true, "other", R"({"err":"Command plugin:fs|mkdir not allowed by ACL"})"},
        {"plugin:FS|mkdir", true, "main", R"({"err":"Command plugin:FS|mkdir not allowed by ACL"})"},
        {"plugin:tray|new", true, "main", R"({"err":"plugin tray not found"})"},
        {"PLUGIN:fs|mkdir", true, "main", R"({"err":"Command PLUGIN:fs|mkdir not found"})"},
        {"get_wifi_status", false, "other", R"({"ok":"own"})"},
        {"set_log_level ", true, "main", R"({"err":"Command set_log_level  not found"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dispatch(c.command, c.local, c.window).text, c.reply) << c.command;
}

TEST_F(TheBridgeRouter, HandsTheServiceTheGrantsThatAdmittedTheCall) {
    auto* fs = app().service<EchoService>();
    dispatch("plugin:fs|exists");
    // exists was admitted by two grants and remove by one, as the app's access rules give them.
    EXPECT_EQ(fs->grants, 2u);
    dispatch("plugin:fs|remove");
    EXPECT_EQ(fs->grants, 1u);
}

TEST_F(TheBridgeRouter, RejectsACallThatNobodyAnswers) {
    auto pending = std::make_shared<PendingCall>();
    { auto call = make_call("x", {}, pending); }
    harness_.drain();
    EXPECT_EQ(pending->reply().err, "the call was dropped without an answer");
}

}  // namespace
}  // namespace tessaly::shell
