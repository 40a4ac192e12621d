#include "services/fs.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "call_harness.h"
#include "logger/config_dir.h"

namespace tessaly::services {
namespace {

using testing::CallHarness;
using testing::CallInput;
using testing::json;
namespace stdfs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spew(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string encoded(const std::string& path) {
    g_autofree char* text = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    return text;
}

class FsServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_autofree char* dir = g_dir_make_tmp("fs-service-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        root = dir;
        home = root + "/home";
        app_data = root + "/data/com.quenby.tessalyclient";
        base = home + "/.config/tessalyclient";
        outside = root + "/outside";
        stdfs::create_directories(home);
        stdfs::create_directories(outside);
        fs = std::make_unique<FsService>(permissions::BaseDirectories{home, app_data, home + "/.config"});
    }
    void TearDown() override { stdfs::remove_all(root); }

    testing::Reply call(const std::string& command, json args) {
        return harness.call(*fs, command, std::move(args));
    }
    testing::Reply write(const std::string& path, const std::string& data, const std::string& options = "{}",
                         const std::string& command = "write_text_file") {
        return harness.call(*fs, command, json::object(),
                            CallInput{data, {{"path", encoded(path)}, {"options", options}}});
    }
    static json path_args(const std::string& path, json options = json::object()) {
        return json{{"path", path}, {"options", std::move(options)}};
    }

    CallHarness harness;
    std::unique_ptr<FsService> fs;
    std::string root, home, app_data, base, outside;
};

TEST_F(FsServiceTest, RecursiveMkdirCreatesParentsAndAcceptsAnExistingDirectory) {
    for (int round = 0; round < 2; ++round) {
        auto reply = call("mkdir", path_args(base + "/certs", {{"recursive", true}}));
        ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
        EXPECT_TRUE(reply.ok->is_null());
    }
    EXPECT_TRUE(stdfs::is_directory(base + "/certs"));

    // The scope admits the directory itself, so it can be made.
    auto itself = call("mkdir", path_args(base, {{"recursive", true}}));
    EXPECT_TRUE(itself.ok) << itself.err.value_or("no answer");
}

TEST_F(FsServiceTest, PlainMkdirFailsOnAMissingParentAndOnAnExistingDirectory) {
    auto missing_parent = call("mkdir", path_args(base + "/a/b"));
    ASSERT_TRUE(missing_parent.err);
    EXPECT_EQ(*missing_parent.err,
              "failed to create directory at path: " + base + "/a/b with error: No such file or directory");

    stdfs::create_directories(home + "/.config");
    ASSERT_TRUE(call("mkdir", path_args(base)).ok);
    auto again = call("mkdir", path_args(base));
    ASSERT_TRUE(again.err);
    EXPECT_EQ(*again.err, "failed to create directory at path: " + base + " with error: File exists");
}

TEST_F(FsServiceTest, RecursiveMkdirOverAFileFails) {
    stdfs::create_directories(base);
    spew(base + "/plain", "x");
    auto reply = call("mkdir", path_args(base + "/plain", {{"recursive", true}}));
    ASSERT_TRUE(reply.err);
    EXPECT_TRUE(
        reply.err->starts_with("failed to create directory at path: " + base + "/plain with error: "));
}

TEST_F(FsServiceTest, WriteReplacesTheWholeContentAndCreatesPrivateFiles) {
    stdfs::create_directories(base);
    const std::string path = base + "/config.json";
    std::string long_text(100'000, 'L');
    ASSERT_TRUE(write(path, long_text).ok);
    EXPECT_EQ(slurp(path), long_text);

    auto reply = write(path, "{}");
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    EXPECT_TRUE(reply.ok->is_null());
    EXPECT_EQ(slurp(path), "{}");

    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FsServiceTest, WriteFileTakesRawBytesAndAPercentEncodedPath) {
    stdfs::create_directories(base);
    const std::string path = base + "/a name %20 with ü.bin";
    const std::string bytes("\x00\xff\x01\n\r", 5);
    auto reply = write(path, bytes, "{}", "write_file");
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    EXPECT_EQ(slurp(path), bytes);
}

TEST_F(FsServiceTest, WriteOptionsAppendAndRefuseToCreate) {
    stdfs::create_directories(base);
    const std::string path = base + "/log.txt";
    ASSERT_TRUE(write(path, "one").ok);
    ASSERT_TRUE(write(path, "two", R"({"append":true})").ok);
    EXPECT_EQ(slurp(path), "onetwo");

    auto missing = write(base + "/missing.txt", "x", R"({"create":false})");
    ASSERT_TRUE(missing.err);
    EXPECT_EQ(*missing.err,
              "failed to open file at path: " + base + "/missing.txt with error: No such file or directory");
    EXPECT_FALSE(stdfs::exists(base + "/missing.txt"));
}

TEST_F(FsServiceTest, WriteIntoAMissingDirectoryFailsWithThePath) {
    auto reply = write(base + "/nowhere/file.txt", "x");
    ASSERT_TRUE(reply.err);
    EXPECT_EQ(*reply.err, "failed to open file at path: " + base +
                              "/nowhere/file.txt with error: No such file or directory");
}

TEST_F(FsServiceTest, WriteWithoutAPathHeaderOrBodyIsRefused) {
    auto no_header =
        harness.call(*fs, "write_text_file", json::object(), CallInput{"x", {{"options", "{}"}}});
    ASSERT_TRUE(no_header.err);
    EXPECT_TRUE(no_header.err->starts_with("invalid args `path` for command `write_text_file`"));

    auto no_body = harness.call(*fs, "write_text_file", json::object(),
                                CallInput{std::nullopt, {{"path", encoded(base + "/x")}, {"options", "{}"}}});
    ASSERT_TRUE(no_body.err);
    EXPECT_TRUE(no_body.err->starts_with("invalid args `data` for command `write_text_file`"));
}

TEST_F(FsServiceTest, ReadAnswersTheBytesAndAnEmptyFileGivesEmptyBytes) {
    stdfs::create_directories(base);
    spew(base + "/profile.json", "{\"name\":\"Ü\"}");
    spew(base + "/empty.json", "");

    auto full = call("read_text_file", path_args(base + "/profile.json"));
    ASSERT_TRUE(full.bytes) << full.err.value_or("no bytes");
    EXPECT_EQ(*full.bytes, "{\"name\":\"Ü\"}");

    auto empty = call("read_text_file", path_args(base + "/empty.json"));
    ASSERT_TRUE(empty.bytes) << empty.err.value_or("no bytes");
    EXPECT_EQ(*empty.bytes, "");

    auto raw = call("read_file", path_args(base + "/profile.json"));
    ASSERT_TRUE(raw.bytes);
    EXPECT_EQ(*raw.bytes, *full.bytes);
}

TEST_F(FsServiceTest, ReadOfAMissingFileOrADirectoryFails) {
    stdfs::create_directories(base);
    auto missing = call("read_text_file", path_args(base + "/profile.json"));
    ASSERT_TRUE(missing.err);
    EXPECT_EQ(*missing.err,
              "failed to open file at path: " + base + "/profile.json with error: No such file or directory");

    auto directory = call("read_text_file", path_args(base));
    ASSERT_TRUE(directory.err);
    EXPECT_EQ(*directory.err, "failed to read file at path: " + base + " with error: Is a directory");
}

TEST_F(FsServiceTest, ExistsAnswersFalseOnAnyFailure) {
    stdfs::create_directories(base);
    spew(base + "/config.json", "{}");
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {base + "/config.json", true},    {base, true},
        {base + "/profile.json", false},  {base + "/config.json/child", false},  // not a directory
        {base + "/missing/child", false},
    };
    for (const auto& c : cases) {
        auto reply = call("exists", path_args(c.path));
        ASSERT_TRUE(reply.ok) << c.path << ": " << reply.err.value_or("no answer");
        EXPECT_EQ(*reply.ok, json(c.expected)) << c.path;
    }
}

TEST_F(FsServiceTest, RemoveTakesFilesAndEmptyDirectoriesAndWholeTreesWhenRecursive) {
    stdfs::create_directories(base + "/certs/deep");
    spew(base + "/profile.json", "{}");
    spew(base + "/certs/private.key", "key");
    stdfs::create_directories(base + "/empty");

    ASSERT_TRUE(call("remove", path_args(base + "/profile.json")).ok);
    EXPECT_FALSE(stdfs::exists(base + "/profile.json"));
    ASSERT_TRUE(call("remove", path_args(base + "/empty")).ok);
    EXPECT_FALSE(stdfs::exists(base + "/empty"));

    auto not_empty = call("remove", path_args(base + "/certs"));
    ASSERT_TRUE(not_empty.err);
    EXPECT_EQ(*not_empty.err, "failed to remove path: " + base + "/certs with error: Directory not empty");
    EXPECT_TRUE(stdfs::exists(base + "/certs/private.key"));

    auto tree = call("remove", path_args(base + "/certs", {{"recursive", true}}));
    ASSERT_TRUE(tree.ok) << tree.err.value_or("no answer");
    EXPECT_FALSE(stdfs::exists(base + "/certs"));

    auto missing = call("remove", path_args(base + "/certs"));
    ASSERT_TRUE(missing.err);
    EXPECT_EQ(*missing.err,
              "failed to remove path: " + base + "/certs with error: No such file or directory");
}

TEST_F(FsServiceTest, RecursiveRemoveDoesNotFollowALinkOutOfTheScope) {
    stdfs::create_directories(base + "/tree");
    spew(outside + "/keep.txt", "keep");
    stdfs::create_directory_symlink(outside, base + "/tree/link");

    ASSERT_TRUE(call("remove", path_args(base + "/tree", {{"recursive", true}})).ok);
    EXPECT_FALSE(stdfs::exists(base + "/tree"));
    EXPECT_EQ(slurp(outside + "/keep.txt"), "keep");
}

TEST_F(FsServiceTest, ReadDirListsEntriesWithTheirKinds) {
    stdfs::create_directories(base + "/logs");
    spew(base + "/config.json", "{}");
    stdfs::create_symlink(base + "/config.json", base + "/link");

    auto reply = call("read_dir", json{{"path", base}});
    ASSERT_TRUE(reply.ok) << reply.err.value_or("no answer");
    EXPECT_EQ(*reply.ok, json::parse(R"([
        {"name":"config.json","isDirectory":false,"isFile":true,"isSymlink":false},
        {"name":"link","isDirectory":false,"isFile":false,"isSymlink":true},
        {"name":"logs","isDirectory":true,"isFile":false,"isSymlink":false}])"));
}

TEST_F(FsServiceTest, AppDataEntriesAreAdmittedButNotTheDirectoryItself) {
    auto inside = call("mkdir", path_args(app_data + "/cache", {{"recursive", true}}));
    EXPECT_TRUE(inside.ok) << inside.err.value_or("no answer");
    auto itself = call("exists", path_args(app_data));
    ASSERT_TRUE(itself.err);
    EXPECT_EQ(*itself.err, "forbidden path: " + app_data);
}

TEST_F(FsServiceTest, EveryPathOutsideTheScopeIsRefusedBeforeAnythingIsTouched) {
    stdfs::create_directories(base);
    spew(outside + "/victim.txt", "untouched");
    const std::string paths[] = {
        outside + "/victim.txt",
        outside + "/new-dir",
        home + "/.bashrc",
        home + "/.config/tessalyclient-other/x",
        home + "/.config",
        base + "/../../../outside/victim.txt",
        base + "/./../tessalyclient/../../../outside/new-dir",
        "relative/path.txt",
        ".config/tessalyclient/config.json",
        "",
        "$HOME/.config/tessalyclient/config.json",
        "~/.config/tessalyclient/config.json",
        "/etc/passwd",
    };
    const char* json_commands[] = {"mkdir", "read_text_file", "read_file", "exists", "remove", "read_dir"};
    for (const auto& path : paths) {
        for (const char* command : json_commands) {
            auto reply = call(command, path_args(path, {{"recursive", true}}));
            ASSERT_TRUE(reply.err) << command << " " << path;
            EXPECT_EQ(*reply.err, "forbidden path: " + path) << command;
        }
        for (const char* command : {"write_text_file", "write_file"}) {
            auto reply = write(path, "overwritten", "{}", command);
            ASSERT_TRUE(reply.err) << command << " " << path;
            EXPECT_EQ(*reply.err, "forbidden path: " + path) << command;
        }
    }
    EXPECT_EQ(slurp(outside + "/victim.txt"), "untouched");
    EXPECT_FALSE(stdfs::exists(outside + "/new-dir"));
}

TEST_F(FsServiceTest, AWrongArgumentAndAnUnusedCommandAnswerPlainTexts) {
    auto no_path = call("exists", json{{"options", json::object()}});
    ASSERT_TRUE(no_path.err);
    EXPECT_EQ(*no_path.err, "invalid args `path` for command `exists`: expected a string");

    auto unused = call("copy_file", json{{"fromPath", base + "/a"}, {"toPath", base + "/b"}});
    ASSERT_TRUE(unused.err);
    EXPECT_EQ(*unused.err, "plugin:fs|copy_file is not supported by this program");
}

TEST_F(FsServiceTest, TheWorkRunsOffTheMainThread) {
    stdfs::create_directories(base);
    auto pending = harness.start(*fs, "exists", path_args(base));
    // handle() has returned; the answer can only come from a worker through the main context.
    EXPECT_FALSE(pending->arrived());
    auto reply = harness.wait(*pending);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(*reply.ok, json(true));
}

TEST_F(FsServiceTest, ReadsRegularFilesOnlyAndAnswersAtOnce) {
    using namespace std::chrono_literals;
    stdfs::create_directories(base);
    const std::string fifo = base + "/config.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    stdfs::create_symlink("/dev/zero", base + "/profile.json");
    for (const auto& path : {fifo, base + "/profile.json"}) {
        for (const char* command : {"read_text_file", "read_file"}) {
            auto started = std::chrono::steady_clock::now();
            auto reply = harness.call(*fs, command, path_args(path), {}, 5s);
            ASSERT_TRUE(reply.err) << command << " " << path
                                   << (reply.arrived ? " answered" : " never answered");
            EXPECT_EQ(*reply.err, "failed to read file at path: " + path + " with error: not a regular file");
            EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        }
    }
}

TEST_F(FsServiceTest, RefusesToReadAFileLargerThanTheLimit) {
    stdfs::create_directories(base);
    const std::string path = base + "/config.json";
    spew(path, "");
    for (std::uintmax_t size : {std::uintmax_t{FsService::max_read_bytes} + 1, std::uintmax_t{2} << 30}) {
        stdfs::resize_file(path, size);  // sparse: nothing is written
        auto reply = call("read_text_file", path_args(path));
        ASSERT_TRUE(reply.err) << size;
        EXPECT_EQ(*reply.err, "failed to read file at path: " + path +
                                  " with error: the file is larger than 64 MiB, the most this program reads");
    }
}

TEST_F(FsServiceTest, AWriteIntoAFifoThatNobodyReadsFailsAtOnce) {
    using namespace std::chrono_literals;
    stdfs::create_directories(base);
    const std::string fifo = base + "/config.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto reply = harness.call(*fs, "write_text_file", json::object(),
                              CallInput{"{}", {{"path", encoded(fifo)}, {"options", "{}"}}}, 5s);
    ASSERT_TRUE(reply.err) << (reply.arrived ? "answered" : "never answered");
    EXPECT_EQ(*reply.err, "failed to open file at path: " + fifo + " with error: No such device or address");
}

TEST_F(FsServiceTest, AModeFromThePageKeepsOnlyThePermissionBits) {
    stdfs::create_directories(base);
    mode_t before = umask(022);
    struct Case {
        int mode;
        mode_t expected;
    } cases[] = {{06777, 0755}, {04755, 0755}, {01700, 0700}, {0640, 0640}};
    for (const auto& c : cases) {
        const std::string path = base + "/file-" + std::to_string(c.mode);
        auto reply = write(path, "x", json{{"mode", c.mode}}.dump(), "write_file");
        ASSERT_TRUE(reply.ok) << c.mode << ": " << reply.err.value_or("no answer");
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected) << std::oct << c.mode;
    }
    auto too_large = write(base + "/big", "x", R"({"mode":8192})", "write_file");
    ASSERT_TRUE(too_large.err);
    EXPECT_EQ(*too_large.err, "invalid args `options` for command `write_file`: invalid mode");
    umask(before);
}

TEST_F(FsServiceTest, TheProgramDirectoryFollowsTheHostsConfigurationDirectory) {
    const std::string xdg = root + "/xdg";
    FsService elsewhere(permissions::BaseDirectories{home, app_data, xdg});
    auto made =
        harness.call(elsewhere, "mkdir", path_args(xdg + "/tessalyclient/logs", {{"recursive", true}}));
    ASSERT_TRUE(made.ok) << made.err.value_or("no answer");
    ASSERT_TRUE(
        harness
            .call(elsewhere, "write_text_file", json::object(),
                  CallInput{"{}", {{"path", encoded(xdg + "/tessalyclient/config.json")}, {"options", "{}"}}})
            .ok);
    EXPECT_EQ(slurp(xdg + "/tessalyclient/config.json"), "{}");

    auto old_place = harness.call(elsewhere, "exists", path_args(base + "/config.json"));
    ASSERT_TRUE(old_place.err);
    EXPECT_EQ(*old_place.err, "forbidden path: " + base + "/config.json");
}

TEST(FsDefaults, AppDataIsTheUserDataDirectoryNamedAfterTheIdentifier) {
    auto dirs = default_base_directories();
    EXPECT_EQ(dirs.home, g_get_home_dir());
    EXPECT_EQ(dirs.app_data, std::string(g_get_user_data_dir()) + "/com.quenby.tessalyclient");
}

TEST(FsDefaults, ConfigIsTheHostsConfigurationDirectory) {
    ::setenv("XDG_CONFIG_HOME", "/srv/tessaly-config", 1);
    EXPECT_EQ(default_base_directories().config, "/srv/tessaly-config");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(default_base_directories().config, logger::config_directory()->string());
    EXPECT_NE(default_base_directories().config, "relative");
}

}  // namespace
}  // namespace tessaly::services
