#include "services/fs.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// Every file and directory under a tree, with the bytes of each file and the target of each
// link, none of them followed.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        const auto& path = entry.path().string();
        if (entry.is_symlink()) {
            seen[path] = "-> " + stdfs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            seen[path] = "dir";
        } else if (!entry.is_regular_file()) {
            seen[path] = "not a regular file";  // a FIFO would hold the reader
        } else {
            seen[path] = slurp(path);
        }
    }
    return seen;
}

// One command as the page calls it; writes carry their options as a header.
struct FsCommand {
    std::string name;
    json options = json::object();
    std::string label() const { return name + " " + options.dump(); }
    bool writes() const { return name == "write_text_file" || name == "write_file"; }
};

const std::vector<FsCommand>& every_command() {
    static const std::vector<FsCommand> commands = {
        {"read_text_file"},
        {"read_file"},
        {"read_dir"},
        {"exists"},
        {"write_text_file"},
        {"write_file"},
        {"write_text_file", {{"append", true}}},
        {"write_file", {{"createNew", true}}},
        {"mkdir"},
        {"mkdir", {{"recursive", true}}},
        {"remove"},
        {"remove", {{"recursive", true}}},
    };
    return commands;
}

class FsLinkTest : public FsServiceTest {
  protected:
    // Links planted in the program's directory, each leading out of the scope in its own way;
    // the tree outside is the test's own.
    void plant() {
        stdfs::remove_all(base);
        stdfs::remove_all(outside);
        stdfs::create_directories(base + "/certs");
        stdfs::create_directories(outside + "/dir");
        stdfs::create_directories(outside + "/a/b");
        spew(outside + "/victim.txt", "untouched");
        spew(outside + "/dir/inner.txt", "untouched");
        spew(outside + "/a/victim.txt", "untouched");
        spew(base + "/certs/key", "key");
        stdfs::create_symlink(outside + "/victim.txt", base + "/file-link");
        stdfs::create_directory_symlink(outside + "/dir", base + "/dir-link");
        stdfs::create_symlink(outside + "/new.txt", base + "/dangling");
        stdfs::create_symlink(outside + "/new-dir", base + "/dangling-dir");
        stdfs::create_symlink("../../../outside/victim.txt", base + "/up");
        stdfs::create_symlink("certs/../../../../outside/dir", base + "/climb");
        stdfs::create_symlink("hop2", base + "/hop1");
        stdfs::create_symlink(outside + "/victim.txt", base + "/hop2");
        stdfs::create_directory_symlink(outside + "/a/b", base + "/deep");
        before = snapshot(outside);
    }

    testing::Reply run(const FsCommand& command, const std::string& path,
                       const std::string& data = "overwritten") {
        if (command.writes()) return write(path, data, command.options.dump(), command.name);
        return call(command.name, path_args(path, command.options));
    }

    std::map<std::string, std::string> before;
};

TEST_F(FsLinkTest, EveryCommandRefusesAPathThatALinkLeadsOutOfTheScope) {
    // Links as the last component; mkdir and remove act on such a link itself (as their system
    // calls do), and so does an exclusive create, which finds the name taken.
    const std::string last[] = {
        base + "/file-link",    base + "/dir-link",     base + "/dangling",
        base + "/dangling-dir", base + "/up",           base + "/climb",
        base + "/hop1",         base + "/./dir-link/.", base + "/certs/../file-link",
    };
    // Links on the way: nothing is done, whatever the command.
    const std::string middle[] = {
        base + "/dir-link/inner.txt", base + "/dir-link/new.txt", base + "/climb/inner.txt",
        base + "/dangling-dir/x",     base + "/dangling-dir/x/y", base + "/deep/c",
    };
    auto expect_forbidden = [&](const FsCommand& command, const std::string& path,
                                const testing::Reply& reply) {
        ASSERT_TRUE(reply.err) << command.label() << " " << path << " answered " << reply.text;
        EXPECT_EQ(*reply.err, "forbidden path: " + path) << command.label();
    };
    for (const auto& command : every_command()) {
        for (const auto& path : middle) {
            plant();
            expect_forbidden(command, path, run(command, path));
            EXPECT_EQ(snapshot(outside), before) << command.label() << " " << path;
        }
        for (const auto& path : last) {
            plant();
            auto reply = run(command, path);
            const bool acts_on_link = command.name == "remove" ||
                                      (command.name == "mkdir" && !command.options.contains("recursive")) ||
                                      command.options.contains("createNew");
            if (command.name == "remove") {
                ASSERT_TRUE(reply.ok) << command.label() << " " << path << ": " << reply.err.value_or("");
                EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(path))) << path;
            } else if (command.name == "mkdir" && acts_on_link) {
                ASSERT_TRUE(reply.err) << path;
                EXPECT_EQ(*reply.err,
                          "failed to create directory at path: " + path + " with error: File exists");
            } else if (acts_on_link) {
                ASSERT_TRUE(reply.err) << path;
                EXPECT_EQ(*reply.err, "failed to open file at path: " + path + " with error: File exists");
            } else {
                expect_forbidden(command, path, reply);
            }
            EXPECT_EQ(snapshot(outside), before) << command.label() << " " << path;
        }
    }
}

TEST_F(FsLinkTest, ALinkToTheSystemsFilesReadsAndListsNothing) {
    plant();
    stdfs::create_symlink("/etc/passwd", base + "/passwd");
    stdfs::create_directory_symlink("/etc", base + "/etc");
    for (const std::string& path : {base + "/passwd", base + "/etc", base + "/etc/passwd"}) {
        for (const char* command : {"read_text_file", "read_file", "read_dir", "exists"}) {
            auto reply = call(command, path_args(path));
            ASSERT_TRUE(reply.err) << command << " " << path << " answered " << reply.text;
            EXPECT_EQ(*reply.err, "forbidden path: " + path) << command;
        }
    }
}

TEST_F(FsLinkTest, DotDotAfterALinkIsTakenFromThePathAsWrittenNotFromTheLinksTarget) {
    // base/deep leads to outside/a/b, whose parent holds a victim.txt; the path as written names
    // base/victim.txt, and that is the only file any command reaches.
    const std::string path = base + "/deep/../victim.txt";
    plant();
    auto read = call("read_text_file", path_args(path));
    ASSERT_TRUE(read.err);
    EXPECT_EQ(*read.err, "failed to open file at path: " + path + " with error: No such file or directory");
    EXPECT_EQ(*call("exists", path_args(path)).ok, json(false));
    ASSERT_TRUE(write(path, "inside").ok);
    EXPECT_EQ(slurp(base + "/victim.txt"), "inside");
    ASSERT_TRUE(call("remove", path_args(path)).ok);
    EXPECT_FALSE(stdfs::exists(base + "/victim.txt"));
    EXPECT_EQ(snapshot(outside), before);
}

TEST_F(FsLinkTest, LinksThatStayInsideTheScopeKeepWorking) {
    plant();
    stdfs::create_directory_symlink("certs", base + "/current");
    stdfs::create_symlink(base + "/certs/key", base + "/key-link");
    stdfs::create_symlink("certs/new.pem", base + "/new-link");

    auto read = call("read_text_file", path_args(base + "/current/key"));
    ASSERT_TRUE(read.bytes) << read.err.value_or("no bytes");
    EXPECT_EQ(*read.bytes, "key");
    auto listed = call("read_dir", path_args(base + "/current"));
    ASSERT_TRUE(listed.ok) << listed.err.value_or("no answer");
    EXPECT_EQ((*listed.ok)[0]["name"], "key");
    EXPECT_EQ(*call("exists", path_args(base + "/key-link")).ok, json(true));
    ASSERT_TRUE(write(base + "/key-link", "rotated").ok);
    EXPECT_EQ(slurp(base + "/certs/key"), "rotated");
    EXPECT_TRUE(stdfs::is_symlink(base + "/key-link"));
    // A dangling link inside the scope is created through, as the system's open does.
    ASSERT_TRUE(write(base + "/new-link", "pem").ok);
    EXPECT_EQ(slurp(base + "/certs/new.pem"), "pem");
    ASSERT_TRUE(call("mkdir", path_args(base + "/current/sub/deeper", {{"recursive", true}})).ok);
    EXPECT_TRUE(stdfs::is_directory(base + "/certs/sub/deeper"));
    ASSERT_TRUE(call("remove", path_args(base + "/current/sub", {{"recursive", true}})).ok);
    EXPECT_FALSE(stdfs::exists(base + "/certs/sub"));
    EXPECT_EQ(snapshot(outside), before);
}

TEST_F(FsLinkTest, TheProgramDirectoryMayItselfBeALinkButNotWhatItHolds) {
    // The user keeps the program's directory elsewhere; what lies beneath it still may not lead
    // out of it.
    const std::string elsewhere = root + "/elsewhere/tessalyclient";
    stdfs::create_directories(elsewhere);
    stdfs::create_directories(home + "/.config");
    stdfs::create_directory_symlink(elsewhere, base);
    stdfs::create_directories(outside);
    spew(outside + "/victim.txt", "untouched");
    stdfs::create_symlink(outside + "/victim.txt", elsewhere + "/profile.json");

    ASSERT_TRUE(write(base + "/config.json", "{}").ok);
    EXPECT_EQ(slurp(elsewhere + "/config.json"), "{}");
    auto read = call("read_text_file", path_args(base + "/config.json"));
    ASSERT_TRUE(read.bytes) << read.err.value_or("no bytes");
    ASSERT_TRUE(call("mkdir", path_args(base + "/logs", {{"recursive", true}})).ok);
    EXPECT_TRUE(stdfs::is_directory(elsewhere + "/logs"));

    for (const char* command : {"read_text_file", "exists"}) {
        auto out = call(command, path_args(base + "/profile.json"));
        ASSERT_TRUE(out.err) << command;
        EXPECT_EQ(*out.err, "forbidden path: " + base + "/profile.json");
    }
    auto overwrite = write(base + "/profile.json", "overwritten");
    ASSERT_TRUE(overwrite.err);
    EXPECT_EQ(*overwrite.err, "forbidden path: " + base + "/profile.json");
    EXPECT_EQ(slurp(outside + "/victim.txt"), "untouched");
}

TEST_F(FsLinkTest, WhatChangesOnTheDiskBetweenCallsIsDecidedAtTheNextCall) {
    // One service for the whole story: what it found at one call must not decide the next.
    plant();
    auto exists = [&](const std::string& path) { return call("exists", path_args(path)).ok; };
    auto expect_forbidden = [&](const testing::Reply& reply, const std::string& path) {
        ASSERT_TRUE(reply.err) << path << " answered " << reply.text;
        EXPECT_EQ(*reply.err, "forbidden path: " + path);
    };

    // The app data directory a link elsewhere at one call, so that a link of the program's
    // directory into that place leads into the scope; a directory of its own at the next.
    stdfs::create_directories(stdfs::path(app_data).parent_path());
    stdfs::create_directory_symlink(outside + "/a", app_data);
    stdfs::create_symlink(outside + "/a/victim.txt", base + "/via-app-data");
    auto into_app_data = call("read_text_file", path_args(base + "/via-app-data"));
    ASSERT_TRUE(into_app_data.bytes) << into_app_data.err.value_or("no bytes");
    EXPECT_EQ(*into_app_data.bytes, "untouched");
    stdfs::remove(app_data);
    stdfs::create_directory(app_data);
    expect_forbidden(call("read_text_file", path_args(base + "/via-app-data")), base + "/via-app-data");
    expect_forbidden(write(base + "/via-app-data", "overwritten"), base + "/via-app-data");

    // The same for the program's directory itself, with a link to where it had led.
    const std::string elsewhere = root + "/elsewhere";
    stdfs::create_directories(elsewhere);
    spew(elsewhere + "/config.json", "elsewhere");
    stdfs::remove_all(base);
    stdfs::create_directory_symlink(elsewhere, base);
    auto through_link = call("read_text_file", path_args(base + "/config.json"));
    ASSERT_TRUE(through_link.bytes) << through_link.err.value_or("no bytes");
    EXPECT_EQ(*through_link.bytes, "elsewhere");
    stdfs::remove(base);
    stdfs::create_directory(base);
    stdfs::create_symlink(elsewhere + "/config.json", base + "/config.json");
    expect_forbidden(call("read_text_file", path_args(base + "/config.json")), base + "/config.json");
    expect_forbidden(write(base + "/config.json", "overwritten"), base + "/config.json");

    // A directory made, then removed.
    EXPECT_EQ(exists(base + "/new"), json(false));
    ASSERT_TRUE(call("mkdir", path_args(base + "/new")).ok);
    EXPECT_EQ(exists(base + "/new"), json(true));
    ASSERT_TRUE(call("remove", path_args(base + "/new")).ok);
    EXPECT_EQ(exists(base + "/new"), json(false));

    // A directory in use, replaced by a link out of the scope.
    ASSERT_TRUE(call("mkdir", path_args(base + "/certs")).ok);
    ASSERT_TRUE(write(base + "/certs/cert.pem", "pem").ok);
    EXPECT_EQ(exists(base + "/certs/cert.pem"), json(true));
    stdfs::remove_all(base + "/certs");
    stdfs::create_directory_symlink(outside + "/dir", base + "/certs");
    expect_forbidden(call("exists", path_args(base + "/certs/inner.txt")), base + "/certs/inner.txt");
    expect_forbidden(write(base + "/certs/cert.pem", "pem"), base + "/certs/cert.pem");
    expect_forbidden(call("read_text_file", path_args(base + "/certs/inner.txt")), base + "/certs/inner.txt");

    EXPECT_EQ(snapshot(outside), before);
    EXPECT_EQ(slurp(elsewhere + "/config.json"), "elsewhere");
}

TEST_F(FsLinkTest, ALoopOfLinksFailsWithTheSystemsText) {
    plant();
    stdfs::create_symlink("loop-b", base + "/loop-a");
    stdfs::create_symlink("loop-a", base + "/loop-b");
    auto reply = call("read_text_file", path_args(base + "/loop-a"));
    ASSERT_TRUE(reply.err);
    EXPECT_EQ(*reply.err, "failed to open file at path: " + base +
                              "/loop-a with error: Too many levels of symbolic links");
    EXPECT_EQ(*call("exists", path_args(base + "/loop-a")).ok, json(false));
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
    // A scope of the test's own that admits a device, which no link could bring into it.
    FsService devices(permissions::BaseDirectories{home, "/dev", home + "/.config"});
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        for (const char* command : {"read_text_file", "read_file"}) {
            auto started = std::chrono::steady_clock::now();
            auto reply = harness.call(devices, command, path_args(path), {}, 5s);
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

TEST_F(FsServiceTest, AWriteToAFifoFailsAtOnceAndLeavesItThere) {
    using namespace std::chrono_literals;
    stdfs::create_directories(base);
    const std::string fifo = base + "/config.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO has no content to replace; an append is opened without waiting for a reader.
    struct Case {
        std::string options;
        std::string error;
    } cases[] = {
        {"{}", "not a regular file"},
        {R"({"append":true})", "No such device or address"},
    };
    for (const auto& c : cases) {
        auto reply = harness.call(*fs, "write_text_file", json::object(),
                                  CallInput{"{}", {{"path", encoded(fifo)}, {"options", c.options}}}, 5s);
        ASSERT_TRUE(reply.err) << c.options << (reply.arrived ? " answered" : " never answered");
        EXPECT_EQ(*reply.err, "failed to open file at path: " + fifo + " with error: " + c.error);
        EXPECT_TRUE(stdfs::is_fifo(fifo)) << c.options;
    }
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

ino_t inode_of(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// How a child process ended, and what it said on the pipe it was given.
struct ChildEnd {
    int status = 0;
    std::string said;
};

// Runs `work` in a child process whose files may grow to `limit` bytes at most: a write past it
// fails with EFBIG where SIGXFSZ is ignored, and kills the process where it is not. The child
// makes its own service and harness (the parent's workers are not in it); what `work` answers
// is what it says. Waits a minute at most.
ChildEnd in_child_with_file_size_limit(rlim_t limit, bool ignore_sigxfsz,
                                       const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {-1, "pipe failed"};
    pid_t child = fork();
    if (child < 0) return {-1, "fork failed"};
    if (child == 0) {
        close(pipe_fds[0]);
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        prctl(PR_SET_DUMPABLE, 0);  // no core file of a child killed by SIGXFSZ
        signal(SIGXFSZ, ignore_sigxfsz ? SIG_IGN : SIG_DFL);
        rlimit size{limit, limit};
        setrlimit(RLIMIT_FSIZE, &size);
        std::string said = work();
        ssize_t ignored = write(pipe_fds[1], said.data(), said.size());
        (void)ignored;
        _exit(0);
    }
    close(pipe_fds[1]);
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd fd{pipe_fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            kill(child, SIGKILL);
            end.said += " (the child did not finish within a minute)";
            break;
        }
        char buffer[4096];
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        end.said.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    waitpid(child, &end.status, 0);
    return end;
}

// A write that replaces a file, run by a service of its own in such a child.
ChildEnd write_in_child(const permissions::BaseDirectories& dirs, FsService::NewFiles kind,
                        const std::string& path, const std::string& data, rlim_t limit, bool ignore_sigxfsz,
                        const std::string& options = "{}") {
    return in_child_with_file_size_limit(limit, ignore_sigxfsz, [&] {
        CallHarness harness;
        FsService fs(dirs, kind);
        auto reply = harness.call(fs, "write_text_file", json::object(),
                                  CallInput{data, {{"path", encoded(path)}, {"options", options}}});
        return reply.err ? *reply.err : reply.text;
    });
}

class FsReplaceTest : public FsServiceTest {
  protected:
    permissions::BaseDirectories dirs() const { return {home, app_data, home + "/.config"}; }
    static constexpr FsService::NewFiles kinds[] = {FsService::NewFiles::unnamed_where_possible,
                                                    FsService::NewFiles::named};
    static std::string label(FsService::NewFiles kind) {
        return kind == FsService::NewFiles::named ? "named new file" : "unnamed new file";
    }
};

TEST_F(FsReplaceTest, AWriteThatFailsLeavesTheOldContentAndNoOtherFile) {
    // A profile as the program writes it, and a disk that takes no more than 4 KiB of a file:
    // the larger new content fails in the middle of its writes.
    const std::string old_profile = "{\"uuid\":\"" + std::string(3000, '7') + "\"}";
    const std::string new_profile = "{\"uuid\":\"" + std::string(100'000, '8') + "\"}";
    const std::string path = base + "/profile.json";
    struct Case {
        std::string name;
        std::string options;
        bool existing;
    } cases[] = {
        {"a replacing write", "{}", true},
        {"a write that may not create", R"({"create":false})", true},
        {"a write of a new file", "{}", false},
        {"an exclusive create", R"({"createNew":true})", false},
    };
    for (auto kind : kinds) {
        for (const auto& c : cases) {
            const std::string what = label(kind) + ", " + c.name;
            stdfs::remove_all(base);
            stdfs::create_directories(base);
            if (c.existing) {
                spew(path, old_profile);
                stdfs::permissions(path, stdfs::perms(0640));
            }
            auto end = write_in_child(dirs(), kind, path, new_profile, 4096, true, c.options);
            ASSERT_TRUE(WIFEXITED(end.status)) << what << ": " << end.said;
            EXPECT_EQ(end.said, "failed to write file at path: " + path + " with error: File too large")
                << what;
            if (c.existing) {
                EXPECT_EQ(slurp(path), old_profile) << what;
                EXPECT_EQ(stdfs::status(path).permissions(), stdfs::perms(0640)) << what;
                EXPECT_EQ(names_in(base), std::vector<std::string>{"profile.json"}) << what;
            } else {
                EXPECT_EQ(names_in(base), std::vector<std::string>{}) << what;
            }
        }
    }
}

TEST_F(FsReplaceTest, AKillInTheMiddleOfAWriteLeavesTheOldContent) {
    // Killed by SIGXFSZ at the write past the limit. An unnamed new file goes with the process;
    // a named one stays beside the old file, as no process is left to remove it.
    const std::string old_profile = "{\"uuid\":\"old\"}";
    const std::string path = base + "/profile.json";
    for (auto kind : kinds) {
        stdfs::remove_all(base);
        stdfs::create_directories(base);
        spew(path, old_profile);
        auto end = write_in_child(dirs(), kind, path, std::string(100'000, 'n'), 4096, false);
        ASSERT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGXFSZ)
            << label(kind) << ": " << end.said;
        EXPECT_EQ(slurp(path), old_profile) << label(kind);
        auto names = names_in(base);
        if (kind == FsService::NewFiles::named) {
            ASSERT_EQ(names.size(), 2u) << label(kind);
            EXPECT_TRUE(names[0].starts_with(".profile.json.")) << names[0];
            EXPECT_EQ(names[1], "profile.json");
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"profile.json"}) << label(kind);
        }
    }
}

TEST_F(FsReplaceTest, TheNextWriteOfAFileRemovesWhatKilledWritesOfItLeftAndNothingElse) {
    // Killed between the link and the rename, a write leaves its new file under the hidden name
    // it took; killed while it wrote a named new file, the same. Only such names of the file
    // written go, and only regular files; a second link to the old file is one too (a kill
    // inside an exclusive create where the file system has no RENAME_NOREPLACE).
    const std::string path = base + "/profile.json";
    enum class Kind { file, second_link, directory, symlink, fifo };
    struct Entry {
        std::string name;
        Kind kind;
        bool goes;
    } entries[] = {
        {".profile.json.0123456789abcdef", Kind::file, true},
        {".profile.json.00000000ffffffff", Kind::second_link, true},
        {".profile.json.0123456789abcde", Kind::file, false},
        {".profile.json.0123456789abcdef0", Kind::file, false},
        {".profile.json.0123456789ABCDEF", Kind::file, false},
        {".profile.json.0123456789abcdeg", Kind::file, false},
        {".profile.json-0123456789abcdef", Kind::file, false},
        {"profile.json.0123456789abcdef", Kind::file, false},
        {".profile.json.bak.0123456789abcdef", Kind::file, false},
        {".config.json.0123456789abcdef", Kind::file, false},
        {".profile.json.1111111111111111", Kind::directory, false},
        {".profile.json.2222222222222222", Kind::symlink, false},
        {".profile.json.3333333333333333", Kind::fifo, false},
    };
    for (auto kind : kinds) {
        stdfs::remove_all(base);
        stdfs::create_directories(base + "/certs");
        spew(path, "{\"old\":true}");
        spew(outside + "/victim.txt", "untouched");
        spew(base + "/certs/.profile.json.0123456789abcdef", "another directory's");
        auto killed =
            write_in_child(dirs(), FsService::NewFiles::named, path, std::string(100'000, 'n'), 4096, false);
        ASSERT_TRUE(WIFSIGNALED(killed.status)) << killed.said;
        ASSERT_EQ(names_in(base).size(), 3u) << "the killed write's file beside the old one";
        std::vector<std::string> expected = {"certs", "profile.json"};
        for (const auto& e : entries) {
            const std::string at = base + "/" + e.name;
            switch (e.kind) {
                case Kind::file:
                    spew(at, "left");
                    break;
                case Kind::second_link:
                    stdfs::create_hard_link(path, at);
                    break;
                case Kind::directory:
                    stdfs::create_directory(at);
                    spew(at + "/inside", "kept");
                    break;
                case Kind::symlink:
                    stdfs::create_symlink(outside + "/victim.txt", at);
                    break;
                case Kind::fifo:
                    ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
                    break;
            }
            if (!e.goes) expected.push_back(e.name);
        }
        std::ranges::sort(expected);

        FsService fs(dirs(), kind);
        auto reply = harness.call(fs, "write_text_file", json::object(),
                                  CallInput{"{\"new\":true}", {{"path", encoded(path)}, {"options", "{}"}}});
        ASSERT_TRUE(reply.ok) << label(kind) << ": " << reply.err.value_or("no answer");
        EXPECT_EQ(slurp(path), "{\"new\":true}") << label(kind);
        EXPECT_EQ(names_in(base), expected) << label(kind);
        EXPECT_EQ(names_in(base + "/.profile.json.1111111111111111"), std::vector<std::string>{"inside"})
            << label(kind);
        EXPECT_EQ(slurp(outside + "/victim.txt"), "untouched") << label(kind);
        EXPECT_EQ(names_in(base + "/certs"), std::vector<std::string>{".profile.json.0123456789abcdef"})
            << label(kind);
    }

    // A long name is cut in the hidden name as it was when the leftover was made.
    const std::string long_name = std::string(230, 'p') + ".json";
    const std::string cut = "." + long_name.substr(0, 200) + ".0123456789abcdef";
    const std::string whole = "." + long_name + ".0123456789abcdef";
    for (auto kind : kinds) {
        stdfs::remove_all(base);
        stdfs::create_directories(base);
        spew(base + "/" + cut, "left");
        spew(base + "/" + whole, "not ours");
        FsService fs(dirs(), kind);
        auto reply =
            harness.call(fs, "write_text_file", json::object(),
                         CallInput{"{}", {{"path", encoded(base + "/" + long_name)}, {"options", "{}"}}});
        ASSERT_TRUE(reply.ok) << label(kind) << ": " << reply.err.value_or("no answer");
        EXPECT_EQ(names_in(base), (std::vector<std::string>{whole, long_name})) << label(kind);
    }
}

TEST_F(FsReplaceTest, WritesOfOneFileAtOnceLeaveEachOthersNewFilesAlone) {
    // Each write that ends removes the leftovers of its file; the new file of a write of it still
    // under way is none, or that write would fail at its rename.
    const std::string path = base + "/profile.json";
    std::vector<std::string> contents;
    for (char c = 'a'; c < 'g'; ++c) contents.push_back(std::string(1 << 20, c));
    for (auto kind : kinds) {
        FsService fs(dirs(), kind);
        stdfs::remove_all(base);
        stdfs::create_directories(base);
        for (int round = 0; round < 8; ++round) {
            std::vector<std::shared_ptr<testing::PendingCall>> pending;
            for (const auto& content : contents)
                pending.push_back(
                    harness.start(fs, "write_text_file", json::object(),
                                  CallInput{content, {{"path", encoded(path)}, {"options", "{}"}}}));
            for (auto& call : pending) {
                auto reply = harness.wait(*call);
                ASSERT_TRUE(reply.ok) << label(kind) << ": " << reply.err.value_or("no answer");
            }
            EXPECT_NE(std::ranges::find(contents, slurp(path)), contents.end()) << label(kind);
            EXPECT_EQ(names_in(base), std::vector<std::string>{"profile.json"}) << label(kind);
        }
    }
}

TEST_F(FsReplaceTest, AReplacedFileIsANewFileWithTheNewContentAndTheWritesMode) {
    mode_t before = umask(022);
    const std::string path = base + "/config.json";
    struct Case {
        std::string options;
        mode_t mode;
    } cases[] = {{"{}", 0600}, {R"({"mode":420})", 0644}, {R"({"create":false,"mode":416})", 0640}};
    for (auto kind : kinds) {
        FsService fs(dirs(), kind);
        for (const auto& c : cases) {
            const std::string what = label(kind) + " " + c.options;
            stdfs::remove_all(base);
            stdfs::create_directories(base);
            spew(path, std::string(5000, 'o'));
            stdfs::permissions(path, stdfs::perms(0604));
            const ino_t old_inode = inode_of(path);
            auto reply =
                harness.call(fs, "write_text_file", json::object(),
                             CallInput{"{\"new\":true}", {{"path", encoded(path)}, {"options", c.options}}});
            ASSERT_TRUE(reply.ok) << what << ": " << reply.err.value_or("no answer");
            EXPECT_EQ(slurp(path), "{\"new\":true}") << what;
            EXPECT_EQ(stdfs::status(path).permissions(), stdfs::perms(c.mode)) << what;
            EXPECT_NE(inode_of(path), old_inode) << what;
            EXPECT_EQ(names_in(base), std::vector<std::string>{"config.json"}) << what;
        }
    }
    umask(before);
}

TEST_F(FsReplaceTest, WhatStandsAtTheNameDecidesBeforeAnythingIsWritten) {
    // A link as the last component leads to the file that is replaced, in the link's target's
    // directory (the one the scope admitted); the link itself stays.
    struct Case {
        std::string name;
        std::string path;
        std::string options;
        std::string error;  // none: written to `written`
        std::string written;
    };
    for (auto kind : kinds) {
        FsService fs(dirs(), kind);
        stdfs::remove_all(base);
        stdfs::create_directories(base + "/certs");
        stdfs::create_directories(base + "/dir");
        spew(base + "/certs/key", "old key");
        spew(base + "/plain.json", "old");
        stdfs::create_symlink("certs/key", base + "/key-link");
        stdfs::create_symlink("certs/missing.pem", base + "/dangling");
        ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
        const Case cases[] = {
            {"a link to a file", base + "/key-link", "{}", "", base + "/certs/key"},
            {"a link to a file that may not be created", base + "/key-link", R"({"create":false})", "",
             base + "/certs/key"},
            {"a dangling link, created through", base + "/dangling", "{}", "", base + "/certs/missing.pem"},
            {"a dangling link that may not be created", base + "/dangling", R"({"create":false})",
             "No such file or directory", ""},
            {"a missing file that may not be created", base + "/none.json", R"({"create":false})",
             "No such file or directory", ""},
            {"an exclusive create of a new name", base + "/new.json", R"({"createNew":true})", "",
             base + "/new.json"},
            {"an exclusive create of a taken name", base + "/plain.json", R"({"createNew":true})",
             "File exists", ""},
            {"an exclusive create at a link", base + "/key-link", R"({"createNew":true})", "File exists", ""},
            {"a directory", base + "/dir", "{}", "Is a directory", ""},
            {"a FIFO", base + "/fifo", "{}", "not a regular file", ""},
        };
        for (const auto& c : cases) {
            const std::string what = label(kind) + ", " + c.name;
            const auto before = snapshot(base);
            auto reply = harness.call(fs, "write_text_file", json::object(),
                                      CallInput{"new", {{"path", encoded(c.path)}, {"options", c.options}}});
            if (c.error.empty()) {
                ASSERT_TRUE(reply.ok) << what << ": " << reply.err.value_or("no answer");
                EXPECT_EQ(slurp(c.written), "new") << what;
                auto after = snapshot(base);
                after.erase(c.written);
                auto expected = before;
                expected.erase(c.written);
                EXPECT_EQ(after, expected) << what << ": only that file changed, and no other came";
                spew(base + "/certs/key", "old key");
                stdfs::remove(base + "/certs/missing.pem");
                stdfs::remove(base + "/new.json");
            } else {
                ASSERT_TRUE(reply.err) << what << " answered " << reply.text;
                EXPECT_EQ(*reply.err, "failed to open file at path: " + c.path + " with error: " + c.error)
                    << what;
                EXPECT_EQ(snapshot(base), before) << what;
            }
            EXPECT_TRUE(stdfs::is_symlink(base + "/key-link")) << what;
        }
    }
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

// A variable of the environment as it was before the test, put back when the test ends.
class EnvironmentVariable {
  public:
    explicit EnvironmentVariable(std::string name) : name_(std::move(name)) {
        if (const char* value = ::getenv(name_.c_str())) saved_ = value;
    }
    ~EnvironmentVariable() {
        if (saved_)
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

TEST(FsDefaults, HomeIsTheOneTheConfigurationDirectoryIsIn) {
    EnvironmentVariable home("HOME"), xdg("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // GLib would answer the empty text here; the host takes the password database's home.
    ::setenv("HOME", "", 1);
    auto dirs = default_base_directories();
    EXPECT_FALSE(dirs.home.empty());
    EXPECT_EQ(dirs.config, dirs.home + "/.config");
}

TEST(FsDefaults, ConfigIsTheHostsConfigurationDirectory) {
    EnvironmentVariable xdg("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", "/srv/tessaly-config", 1);
    EXPECT_EQ(default_base_directories().config, "/srv/tessaly-config");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(default_base_directories().config, logger::config_directory()->string());
    EXPECT_NE(default_base_directories().config, "relative");
}

}  // namespace
}  // namespace tessaly::services
