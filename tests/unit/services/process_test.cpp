/*
 * Tests the execute command of ProcessService end to end through CallHarness. Each test builds a
 * call from program, args and options, and the harness returns a Reply: ok holds code, signal,
 * stdout and stderr, and err holds a plain text. The tests pin down which program names are
 * admitted, and that args, cwd and env pass through unchanged. They also check that both output
 * streams are read together, that the child sees only /dev/null and two pipes, and that a value
 * holding a NUL is refused before anything runs. One test calls run_process directly, and one
 * starts a call and checks that no answer has come while the program still waits.
 */
#include "services/process.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "call_harness.h"

namespace tessaly::services {
namespace {

using testing::CallHarness;
using testing::json;
using namespace std::chrono_literals;

// Gives each test its own harness and service. execute nests the three parts under the keys the
// command reads.
class ProcessExecuteTest : public ::testing::Test {
  protected:
    testing::Reply execute(const std::string& program, std::vector<std::string> args,
                           json options = json::object(), std::chrono::milliseconds limit = 30s) {
        // limit goes to the harness as the longest wait for the reply, 30 seconds unless a test
        // passes its own.
        return harness.call(service, "execute",
                            json{{"program", program}, {"args", args}, {"options", options}}, {}, limit);
    }

    CallHarness harness;
    ProcessService service;
};

// which, bash, openssl and pkexec must run and answer. nmcli may either run or fail to start.
TEST_F(ProcessExecuteTest, TheFiveProgramsOfTheScopeRun) {
    auto which = execute("which", {"bash"});
    ASSERT_TRUE(which.ok) << which.err.value_or("no answer");
    // A normal exit sets code and leaves signal null.
    EXPECT_EQ((*which.ok)["code"], 0);
    EXPECT_TRUE((*which.ok)["signal"].is_null());
    // Only the ending is checked, because the directory that holds bash can differ from one system
    // to another.
    EXPECT_TRUE((*which.ok)["stdout"].get<std::string>().ends_with("/bash\n"));
    EXPECT_EQ((*which.ok)["stderr"], "");

    auto exit3 = execute("bash", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(exit3.ok) << exit3.err.value_or("no answer");
    // The whole reply is compared: code 3 comes from exit, signal stays null, and each stream
    // carries only its own line.
    EXPECT_EQ(*exit3.ok, json({{"code", 3}, {"signal", nullptr}, {"stdout", "out\n"}, {"stderr", "err\n"}}));

    auto openssl = execute("openssl", {"version"});
    ASSERT_TRUE(openssl.ok) << openssl.err.value_or("no answer");
    EXPECT_EQ((*openssl.ok)["code"], 0);
    EXPECT_TRUE((*openssl.ok)["stdout"].get<std::string>().starts_with("OpenSSL "));

    auto pkexec = execute("pkexec", {"--version"});
    ASSERT_TRUE(pkexec.ok) << pkexec.err.value_or("no answer");
    EXPECT_TRUE((*pkexec.ok)["stdout"].get<std::string>().starts_with("pkexec version"));

    // nmcli may be absent here: then it is admitted but cannot be started.
    auto nmcli = execute("nmcli", {"--version"});
    // arrived proves that an answer came either way. Whether it is an err text or an exit code
    // depends only on whether nmcli is installed.
    ASSERT_TRUE(nmcli.arrived);
    if (nmcli.err) {
        EXPECT_TRUE(nmcli.err->starts_with("failed to start program nmcli: ")) << *nmcli.err;
    } else {
        EXPECT_EQ((*nmcli.ok)["code"], 0);
    }
}

TEST_F(ProcessExecuteTest, ArgumentsReachTheProgramUntouched) {
    // With bash -c, the value after the script becomes $0, so printf gets the other five values as
    // $@ and wraps each in angle brackets. None of them is expanded or split, and the empty last
    // value still prints as <>.
    std::vector<std::string> args = {"-c",    "printf '<%s>\\n' \"$@\"", "argv0", "a b",
                                     "$HOME", "; rm -rf /tmp/x",         "'\"",   ""};
    auto reply = execute("bash", args);
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    EXPECT_EQ((*reply.ok)["stdout"], "<a b>\n<$HOME>\n<; rm -rf /tmp/x>\n<'\">\n<>\n");
}

TEST_F(ProcessExecuteTest, ProgramsOutsideTheScopeAreRefused) {
    // A full path, a change of case, a trailing space, an empty name and a relative path all fail
    // to match an admitted name. The refusal text repeats the name exactly as it was given.
    for (std::string program : {"ls", "sh", "/bin/bash", "/usr/bin/which", "Bash", "bash ", "", "../bash"}) {
        auto reply = execute(program, {"-c", "touch /tmp/should-not-exist"});
        // The reply must be an error, so the touch script was never run.
        ASSERT_TRUE(reply.err) << program;
        EXPECT_EQ(*reply.err, "program not allowed on the configured shell scope: " + program);
    }
}

TEST_F(ProcessExecuteTest, LargeOutputOnBothStreamsArrivesWhole) {
    // Standard output first, then standard error: reading one stream to its end before the
    // other would leave the program blocked on a full pipe.
    auto reply = execute(
        "bash", {"-c",
                 "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; "
                 "head -c 300000 /dev/zero | tr '\\0' O"});
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    auto out = (*reply.ok)["stdout"].get<std::string>();
    auto err = (*reply.ok)["stderr"].get<std::string>();
    // That is 1048576 o's and then 300000 O's. The second stdout chunk is written only after the
    // megabyte on stderr, so stdout has to keep being read while stderr fills.
    EXPECT_EQ(out, std::string(1048576, 'o') + std::string(300000, 'O'));
    EXPECT_EQ(err, std::string(1048576, 'e'));
    EXPECT_EQ((*reply.ok)["code"], 0);
}

TEST_F(ProcessExecuteTest, ASignalEndingTheProgramGivesNoCode) {
    // $$ is the shell's own pid, so the shell prints its line and then dies of SIGTERM, which is
    // number 15.
    auto reply = execute("bash", {"-c", "echo before; kill -TERM $$"});
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    // code is null when a signal ended the program, and signal then carries the signal's number.
    EXPECT_TRUE((*reply.ok)["code"].is_null());
    EXPECT_EQ((*reply.ok)["signal"], 15);
    EXPECT_EQ((*reply.ok)["stdout"], "before\n");
}

TEST_F(ProcessExecuteTest, StandardInputIsEmpty) {
    // cat reads standard input to its end. Only an input that is already at its end lets cat
    // return within the 10 second bound and reach echo done.
    auto reply = execute("bash", {"-c", "cat; echo done"}, json::object(), 10s);
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    EXPECT_EQ((*reply.ok)["stdout"], "done\n");
}

TEST_F(ProcessExecuteTest, WorkingDirectoryAndEnvironmentOptions) {
    // A fresh temporary directory gives pwd a known, existing target. It is removed before the
    // assertions, so it is cleaned up even when one of them fails.
    g_autofree char* dir = g_dir_make_tmp("process-cwd-XXXXXX", nullptr);
    auto reply = execute("bash", {"-c", "pwd; echo \"$TESSALY_TEST_VALUE\"; echo \"${HOME:+home set}\""},
                         json{{"cwd", dir}, {"env", {{"TESSALY_TEST_VALUE", "a value"}}}});
    std::filesystem::remove(dir);
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    // HOME still reaches the program next to the added variable, and cwd makes pwd print the
    // temporary directory.
    EXPECT_EQ((*reply.ok)["stdout"], std::string(dir) + "\na value\nhome set\n");
}

// A descriptor the window left without close-on-exec (as a library might) stays in the window.
TEST_F(ProcessExecuteTest, TheProgramGetsNoDescriptorOfTheWindowButItsThreeStreams) {
    // mkstemp fills in the X's in place, so marker then holds the real file name that the listing
    // is searched for.
    char marker[] = "/tmp/process-fd-XXXXXX";
    int leaked = mkstemp(marker);
    ASSERT_GE(leaked, 0);
    // Clearing FD_CLOEXEC means that only the service's own handling can keep this descriptor out
    // of the child.
    ASSERT_EQ(fcntl(leaked, F_SETFD, fcntl(leaked, F_GETFD) & ~FD_CLOEXEC), 0);
    // Listed by a child of the shell: a glob would list the descriptor that reads the directory.
    auto reply = execute("bash", {"-c", "ls -l /proc/$$/fd; true"});
    // The file is closed and removed before the assertions, so it goes even when the test fails.
    close(leaked);
    unlink(marker);
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    auto listing = (*reply.ok)["stdout"].get<std::string>();
    EXPECT_EQ(listing.find(marker), std::string::npos) << listing;
    // Each ls -l line ends in "N -> target". Pipe targets are reduced to "pipe" because the number
    // after "pipe:" changes from run to run.
    static const std::regex line(R"((\d+) -> (pipe:)?(.*))");
    std::string fds;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line); it != std::sregex_iterator();
         ++it)
        fds += (*it)[1].str() + " " + ((*it)[2].matched ? std::string("pipe") : (*it)[3].str()) + "\n";
    // There must be exactly three descriptors: input from /dev/null, and output and error to
    // pipes. Any further line means a descriptor reached the program.
    EXPECT_EQ(fds, "0 /dev/null\n1 pipe\n2 pipe\n") << listing;
}

// A C string ends at its first NUL: the program would run with shorter values than the call gave.
TEST_F(ProcessExecuteTest, ValuesHoldingANulAreRefusedAndNothingRuns) {
    g_autofree char* dir = g_dir_make_tmp("process-nul-XXXXXX", nullptr);
    const std::string ran = std::string(dir) + "/ran";
    // This is a one-byte string holding a NUL; built from "\0" alone, the string would be empty.
    const std::string nul("\0", 1);
    // The cases place the NUL in five spots: inside an argument, as a whole argument, in cwd, in
    // an env name and in an env value.
    struct Case {
        std::vector<std::string> args;
        json options;
        std::string error;
    } cases[] = {
        {{"-c", "touch " + ran + nul + " && exit 1"},
         json::object(),
         "invalid args `args` for command `execute`: an argument holds a NUL character, which no program "
         "can receive"},
        {{"-c", "touch " + ran, nul},
         json::object(),
         "invalid args `args` for command `execute`: an argument holds a NUL character, which no program "
         "can receive"},
        {{"-c", "touch " + ran},
         json{{"cwd", std::string(dir) + nul + "/elsewhere"}},
         "invalid args `options` for command `execute`: `cwd` holds a NUL character"},
        {{"-c", "touch " + ran},
         json{{"env", {{"TESSALY_A" + nul + "B", "x"}}}},
         "invalid args `options` for command `execute`: `env` holds a NUL character"},
        {{"-c", "touch " + ran},
         json{{"env", {{"TESSALY_A", "x" + nul + "y"}}}},
         "invalid args `options` for command `execute`: `env` holds a NUL character"},
    };
    for (const auto& c : cases) {
        auto reply = execute("bash", c.args, c.options);
        ASSERT_TRUE(reply.err) << c.error;
        EXPECT_EQ(*reply.err, c.error);
    }
    // Each case would create ran if it ran. The first would do so by being cut at its NUL to
    // "touch <ran>".
    EXPECT_FALSE(std::filesystem::exists(ran));
    std::filesystem::remove_all(dir);
}

TEST_F(ProcessExecuteTest, AProgramThatCannotStartIsAPlainError) {
    // A cwd that cannot be entered is reported as a start failure. The text after "bash: " is the
    // spawn error message.
    auto reply = execute("bash", {"-c", "true"}, json{{"cwd", "/nonexistent/directory"}});
    ASSERT_TRUE(reply.err);
    EXPECT_EQ(
        *reply.err,
        "failed to start program bash: Failed to change to directory \u201c/nonexistent/directory\u201d "
        "(No such file or directory)");

    // run_process is called directly, without the scope check, with a name that no directory on
    // the search path holds. It returns an error, not a result.
    auto missing = run_process({"tessaly-no-such-program", {}, std::nullopt, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "failed to start program tessaly-no-such-program: Failed to execute child process "
              "\u201ctessaly-no-such-program\u201d (No such file or directory)");
}

TEST_F(ProcessExecuteTest, TheProgramRunsOffTheMainThread) {
    // The program waits for a file the test makes only once handle() has returned: run on the
    // main thread, it would wait out its own bound instead and say so.
    g_autofree char* dir = g_dir_make_tmp("process-gate-XXXXXX", nullptr);
    const std::string gate = std::string(dir) + "/go";
    const std::string script =
        "for i in $(seq 1200); do [ -e \"$1\" ] && { echo late; exit; }; sleep 0.05; done; echo never let go";
    // start returns at once with a pending call. The script then checks for gate every 50 ms, up
    // to 1200 times.
    auto pending =
        harness.start(service, "execute",
                      json{{"program", "bash"}, {"args", {"-c", script, "bash", gate}}, {"options", {}}});
    // There is no answer yet: handle() has returned while the program is still waiting for gate.
    EXPECT_FALSE(pending->arrived());
    std::ofstream(gate).close();
    // 90 seconds covers the script's own bound of 1200 × 0.05 s = 60 s, plus start-up.
    auto reply = harness.wait(*pending, 90s);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    EXPECT_EQ((*reply.ok)["stdout"], "late\n");
}

TEST_F(ProcessExecuteTest, WrongArgumentsAndOtherCommandsAnswerPlainTexts) {
    // This call has args but no program.
    auto no_program = harness.call(service, "execute", json{{"args", json::array()}});
    ASSERT_TRUE(no_program.err);
    EXPECT_EQ(*no_program.err, "invalid args `program` for command `execute`: expected a string");

    auto bad_args = harness.call(service, "execute", json{{"program", "bash"}, {"args", {1, 2}}});
    ASSERT_TRUE(bad_args.err);
    EXPECT_EQ(*bad_args.err, "invalid args `args` for command `execute`: expected a list of strings");

    // Other shell command names reach the same service and are refused with their plugin:shell|
    // name instead of being handled as execute.
    for (const char* command : {"open", "spawn", "kill", "stdin_write"}) {
        auto reply = harness.call(service, command, json{{"program", "bash"}, {"args", json::array()}});
        ASSERT_TRUE(reply.err) << command;
        EXPECT_EQ(*reply.err, std::string("plugin:shell|") + command + " is not supported by this program");
    }
}

}  // namespace
}  // namespace tessaly::services
