/*
 * Tests invoke_handler, the command dispatcher, through a CallHarness. Each test builds a call
 * with make_call, hands it to invoke_handler, which reports whether it claimed the command name,
 * and reads the answer from a PendingCall. The fixture registers a LogLevelState at threshold 3
 * and a SystemLogWriter over a temporary directory in the managed state, so set_log_level and
 * log_system find what they need. The get_wifi_status tests point the system bus address at a
 * missing socket or at a silent bus, then wait for an answer that arrives only after
 * invoke_handler has returned.
 */
#include "lib/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "call_harness.h"
#include "logger/log_level.h"
#include "logger/system_log_writer.h"
#include "network_monitor/fake_service.h"
#include "shell/app.h"

namespace tessaly::lib {
namespace {

using namespace std::chrono_literals;
using testing::CallHarness;
using testing::make_call;
using testing::PendingCall;
using testing::Reply;

class TheCommandDispatcher : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test programs that run at once out of each other's
        // directories.
        dir_ = std::filesystem::temp_directory_path() / ("dispatcher-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // Threshold 3 is the baseline the tests compare against to show that refused or declined
        // calls changed nothing.
        state_ = std::make_shared<logger::LogLevelState>(3);
        writer_ = logger::SystemLogWriter::create(dir_);
        auto managed = std::make_shared<shell::ManagedState>();
        managed->manage(state_, "LogLevelState");
        managed->manage(writer_, "SystemLogWriter");
        harness_ = std::make_unique<CallHarness>(context::AppContext{}, managed);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs one call; answers whether it was claimed and what it was answered.
    std::pair<bool, Reply> call(const std::string& command, nlohmann::json args,
                                std::optional<std::string> raw = std::nullopt) {
        auto pending = std::make_shared<PendingCall>();
        // When raw is set, the call carries a bytes payload instead of JSON arguments.
        auto c = make_call(command, std::move(args), pending, {std::move(raw), {}});
        bool claimed = invoke_handler(harness_->app(), c);
        Reply now = pending->reply();  // before the responder goes, which would reject a call left unanswered
        c.responder.reset();
        return {claimed, now};
    }

    std::string log_text() {
        // The file is named after today's local date, so it is the one the writer used for lines
        // logged during this test.
        std::ifstream in(dir_ / logger::daily_log_file_name(logger::format_date(logger::local_now())));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_;
    std::shared_ptr<logger::LogLevelState> state_;
    std::shared_ptr<logger::SystemLogWriter> writer_;
    std::unique_ptr<CallHarness> harness_;
};

TEST_F(TheCommandDispatcher, RejectsBadArgumentsWithTheArgumentRuleTexts) {
    const std::string pre = "invalid args `level` for command `set_log_level`: ";
    // Type errors carry a prefix naming the key and command, while a string of the wrong case
    // passes the type check and fails level parsing with a bare message, as "INFO" and "Info"
    // show.
    struct Case {
        nlohmann::json args;
        std::string error;
    } cases[] = {
        {nlohmann::json::object(), pre + "command set_log_level missing required key level"},
        {nlohmann::json::array({"info"}), pre + "command set_log_level missing required key level"},
        {nullptr, pre + "command set_log_level missing required key level"},
        {{{"level", 3}}, pre + "invalid type: integer `3`, expected a string"},
        {{{"level", -2}}, pre + "invalid type: integer `-2`, expected a string"},
        {{{"level", 1.5}}, pre + "invalid type: floating point `1.5`, expected a string"},
        {{{"level", 3.0}}, pre + "invalid type: floating point `3.0`, expected a string"},
        {{{"level", true}}, pre + "invalid type: boolean `true`, expected a string"},
        {{{"level", nullptr}}, pre + "invalid type: null, expected a string"},
        {{{"level", {1}}}, pre + "invalid type: sequence, expected a string"},
        {{{"level", {{"a", 1}}}}, pre + "invalid type: map, expected a string"},
        {{{"level", "INFO"}}, "Invalid log level: INFO"},
        {{{"level", "Info"}}, "Invalid log level: Info"},
    };
    for (const auto& c : cases) {
        auto [claimed, answer] = call("set_log_level", c.args);
        EXPECT_TRUE(claimed);
        EXPECT_EQ(answer.err, c.error) << c.args.dump();
        EXPECT_EQ(state_->threshold(), 3u) << "a refused call changes nothing";
    }
}

TEST_F(TheCommandDispatcher, RejectsARawBytesPayloadNamingTheKey) {
    // log_system needs a JSON value for message, so a bytes payload is refused with a message that
    // names that key.
    auto [claimed, answer] = call("log_system", nullptr, std::string("bytes"));
    EXPECT_TRUE(claimed);
    EXPECT_EQ(answer.err,
              "invalid args `message` for command `log_system`: command log_system expected a value for key "
              "message "
              "but the IPC call used a bytes payload");
}

TEST_F(TheCommandDispatcher, SetsTheThresholdAndAnswersNull) {
    auto [claimed, answer] = call("set_log_level", {{"level", "warn"}});
    EXPECT_TRUE(claimed);
    EXPECT_EQ(answer.text, R"({"ok":null})");
    // "warn" sets threshold 2.
    EXPECT_EQ(state_->threshold(), 2u);
}

TEST_F(TheCommandDispatcher, WritesLogSystemLinesIgnoringOtherMembers) {
    // Threshold 0 still lets log_system write, so the line below must appear.
    state_->set_threshold(0);
    auto [claimed, answer] = call("log_system", {{"message", "TessalyClient launched"}, {"extra", 1}});
    EXPECT_TRUE(claimed);
    EXPECT_EQ(answer.text, R"({"ok":null})");
    // The line is a clock time, the SYSTEM tag and the message with a newline; the extra member
    // leaves no trace.
    EXPECT_THAT(log_text(),
                ::testing::MatchesRegex(R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[SYSTEM\] TessalyClient launched
)"));
}

TEST_F(TheCommandDispatcher, DeclinesEveryOtherName) {
    // Case changes, a trailing space, a suffix, a plugin-style name, the empty name and an unknown
    // command must all be declined.
    for (const char* name :
         {"SET_LOG_LEVEL", "set_log_level ", "log_systemx", "plugin:log|log", "", "get_wifi"}) {
        auto [claimed, answer] = call(name, {{"level", "info"}, {"message", "x"}});
        EXPECT_FALSE(claimed) << name;
        // A declined call is never answered, and the threshold check below shows it ran nothing.
        EXPECT_FALSE(answer.arrived) << name;
    }
    EXPECT_EQ(state_->threshold(), 3u);
}

TEST_F(TheCommandDispatcher, ReportsMissingManagedState) {
    harness_.reset();
    // A fresh harness whose managed state is empty, so both commands find their state missing.
    harness_ = std::make_unique<CallHarness>(context::AppContext{}, std::make_shared<shell::ManagedState>());
    EXPECT_EQ(
        call("set_log_level", {{"level", "info"}}).second.err,
        "state not managed for field `state` on command `set_log_level`. You must call `.manage()` before "
        "using this command");
    EXPECT_EQ(
        call("log_system", {{"message", "x"}}).second.err,
        "state not managed for field `writer` on command `log_system`. You must call `.manage()` before "
        "using this command");
    // The argument is taken before the state.
    EXPECT_EQ(
        call("log_system", {}).second.err,
        "invalid args `message` for command `log_system`: command log_system missing required key message");
}

TEST_F(TheCommandDispatcher, AnswersGetWifiStatusFromATaskEvenWithoutABus) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    auto pending = std::make_shared<PendingCall>();
    auto c = make_call("get_wifi_status", {{"ignored", true}}, pending);
    // The handler claims the call and returns; the failure answer comes later from a task, hence
    // the wait.
    EXPECT_TRUE(invoke_handler(harness_->app(), c));
    c.responder.reset();
    auto answer = harness_->wait(*pending, 10s);
    ASSERT_TRUE(answer.err);
    EXPECT_TRUE(answer.err->starts_with("Failed to connect to D-Bus: ")) << *answer.err;
}

TEST_F(TheCommandDispatcher, AnswersGetWifiStatusAfterReturningWithTheWorkOnAnotherThread) {
    // The silent bus accepts the connection but never answers, so the connection attempt stays
    // pending until hang_up.
    testing::SilentBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    auto pending = std::make_shared<PendingCall>();
    auto c = make_call("get_wifi_status", {}, pending);
    ASSERT_TRUE(invoke_handler(harness_->app(), c));
    c.responder.reset();
    // Nothing is answered during invoke_handler itself.
    EXPECT_FALSE(pending->arrived());
    // This thread waits in accept() and runs nothing else: the connection comes from another one.
    ASSERT_TRUE(bus.accept(10s));
    // Runs the harness for a while to show the answer does not arrive while the bus is still
    // connecting.
    harness_->pump(100ms);
    EXPECT_FALSE(pending->arrived()) << "answered while the bus was still connecting";
    bus.hang_up();
    auto answer = harness_->wait(*pending, 10s);
    ASSERT_TRUE(answer.err);
    EXPECT_TRUE(answer.err->starts_with("Failed to connect to D-Bus: ")) << *answer.err;
}

}  // namespace
}  // namespace tessaly::lib
