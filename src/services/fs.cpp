#include "services/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/unique_fd.h"
#include "context/app_context.h"
#include "logger/config_dir.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"

namespace tessaly::services {

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

using shell::CallError;

std::string errno_text(int error) { return std::strerror(error); }

struct WriteOptions {
    bool append = false;
    bool create = true;
    bool create_new = false;
    // Files of this program hold keys and certificates: new ones are its owner's alone.
    mode_t mode = 0600;
};

std::expected<void, std::string> make_directory(const std::string& path, const std::string& shown,
                                                bool recursive) {
    int rc = recursive ? g_mkdir_with_parents(path.c_str(), 0777) : g_mkdir(path.c_str(), 0777);
    if (rc != 0) {
        int error = errno;
        return std::unexpected(
            fmt::format("failed to create directory at path: {} with error: {}", shown, errno_text(error)));
    }
    return {};
}

std::expected<void, std::string> write_bytes(const std::string& path, const std::string& shown,
                                             const std::string& data, const WriteOptions& options) {
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    flags |= options.append ? O_APPEND : O_TRUNC;
    if (options.create) flags |= O_CREAT;
    if (options.create_new) flags |= O_CREAT | O_EXCL;
    // Opened without blocking, so that a FIFO nobody reads fails at once instead of holding a
    // worker for ever; the writes themselves may wait as usual.
    base::UniqueFd file(open(path.c_str(), flags | O_NONBLOCK, options.mode));
    if (!file || fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        int error = errno;
        return std::unexpected(
            fmt::format("failed to open file at path: {} with error: {}", shown, errno_text(error)));
    }
    auto write_failed = [&](int error) {
        return std::unexpected(
            fmt::format("failed to write file at path: {} with error: {}", shown, errno_text(error)));
    };
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(file.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return write_failed(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // A full disk may only show when the file is closed.
    if (close(file.release()) != 0 && errno != EINTR) return write_failed(errno);
    return {};
}

std::expected<std::string, std::string> read_bytes(const std::string& path, const std::string& shown) {
    // Opened without blocking: a FIFO would otherwise hold the worker until someone writes.
    base::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        int error = errno;
        return std::unexpected(
            fmt::format("failed to open file at path: {} with error: {}", shown, errno_text(error)));
    }
    auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("failed to read file at path: {} with error: {}", shown, why));
    };
    struct stat info;
    if (fstat(file.get(), &info) != 0) return failed(errno_text(errno));
    // Regular files only: a device (a link to /dev/zero) never ends, a FIFO or socket may never
    // answer. A directory keeps the system's own words for it.
    if (S_ISDIR(info.st_mode)) return failed(errno_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return failed("not a regular file");
    const std::string too_large = fmt::format("the file is larger than {} MiB, the most this program reads",
                                              FsService::max_read_bytes / (1024 * 1024));
    if (static_cast<std::uint64_t>(info.st_size) > FsService::max_read_bytes) return failed(too_large);

    std::string data;
    data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno_text(errno));
        }
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (data.size() + static_cast<std::size_t>(n) > FsService::max_read_bytes) return failed(too_large);
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

bool path_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::expected<void, std::string> remove_path(const std::string& path, const std::string& shown,
                                             bool recursive) {
    auto failed = [&](const std::string& why) {
        return std::unexpected(fmt::format("failed to remove path: {} with error: {}", shown, why));
    };
    std::error_code error;
    auto status = stdfs::symlink_status(path, error);
    if (error) return failed(error.message());
    if (stdfs::is_directory(status) && recursive) {
        // remove_all does not follow symbolic links: only what lies beneath goes.
        stdfs::remove_all(path, error);
    } else {
        stdfs::remove(path, error);  // a file, a link, or an empty directory
    }
    if (error) return failed(error.message());
    return {};
}

std::expected<json, std::string> list_directory(const std::string& path, const std::string& shown) {
    auto failed = [&](const std::string& why) {
        return std::unexpected(
            fmt::format("failed to read directory at path: {} with error: {}", shown, why));
    };
    std::error_code error;
    stdfs::directory_iterator it(path, error);
    if (error) return failed(error.message());
    std::vector<json> entries;
    for (; it != stdfs::directory_iterator(); it.increment(error)) {
        if (error) return failed(error.message());
        std::error_code type_error;
        auto status = it->symlink_status(type_error);
        entries.push_back(json::object({{"name", it->path().filename().string()},
                                        {"isDirectory", stdfs::is_directory(status)},
                                        {"isFile", stdfs::is_regular_file(status)},
                                        {"isSymlink", stdfs::is_symlink(status)}}));
    }
    if (error) return failed(error.message());
    std::ranges::sort(entries, {}, [](const json& e) { return e["name"].get<std::string>(); });
    return json(std::move(entries));
}

// The `recursive` member of an options object; anything else counts as absent.
bool recursive_option(const json& options) {
    if (!options.is_object()) return false;
    auto it = options.find("recursive");
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

std::expected<WriteOptions, std::string> write_options(const json& options) {
    WriteOptions out;
    if (options.is_null()) return out;
    if (!options.is_object()) return std::unexpected("expected an object");
    auto flag = [&](const char* key, bool& into) -> bool {
        auto it = options.find(key);
        if (it == options.end() || it->is_null()) return true;
        if (!it->is_boolean()) return false;
        into = it->get<bool>();
        return true;
    };
    if (!flag("append", out.append) || !flag("create", out.create) || !flag("createNew", out.create_new))
        return std::unexpected("expected boolean flags");
    if (auto it = options.find("mode"); it != options.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 07777)
            return std::unexpected("invalid mode");
        // The permission bits only: a page never makes a set-user-ID, set-group-ID or sticky file.
        out.mode = static_cast<mode_t>(it->get<std::int64_t>()) & 0777;
    }
    return out;
}

}  // namespace

std::string app_data_dir() {
    g_autofree char* dir =
        g_build_filename(g_get_user_data_dir(), std::string(context::kAppIdentifier).c_str(), nullptr);
    return dir;
}

permissions::BaseDirectories default_base_directories() {
    auto config = logger::config_directory();
    return {g_get_home_dir(), app_data_dir(), config ? config->string() : std::string()};
}

const permissions::BaseDirectories& FsService::dirs() {
    if (!dirs_) dirs_ = default_base_directories();
    return *dirs_;
}

void FsService::handle(shell::App& app, shell::Invoke& call) {
    const std::string command = call.command_name();
    const bool raw_write = command == "write_text_file" || command == "write_file";
    const bool takes_path_arg = command == "mkdir" || command == "read_text_file" || command == "read_file" ||
                                command == "exists" || command == "remove" || command == "read_dir";
    if (!raw_write && !takes_path_arg) return reject_unsupported(call);

    shell::CallArgs args(call);
    std::string given;
    json options = json::object();
    if (raw_write) {
        // The bytes are the body; the path and options travel as headers.
        auto header = args.header("path", "missing path header");
        if (!header) return call.responder->reject(header.error());
        g_autofree char* decoded = g_uri_unescape_string(header->c_str(), nullptr);
        if (!decoded)
            return call.responder->reject(
                args.invalid("path", "the path header is not a valid percent-encoded text"));
        given = decoded;
        if (auto text = args.optional_header("options"); text && !text->empty()) {
            options = json::parse(*text, nullptr, false);
            if (options.is_discarded())
                return call.responder->reject(args.invalid("options", "the options header is not JSON"));
        }
        if (!call.raw_body)
            return call.responder->reject(
                args.invalid("data", "expected the file's bytes as the request body"));
    } else {
        auto path = args.string("path", "expected a string");
        if (!path) return call.responder->reject(path.error());
        given = std::move(*path);
        if (const json* given_options = args.find("options")) options = *given_options;
    }

    auto checked = permissions::check_fs_path(app.permissions(), call.grants, dirs(), given);
    if (!checked) return call.responder->reject(CallError::out_of_scope(checked.error()));
    std::string path = std::move(*checked);

    auto responder = call.responder;
    if (command == "mkdir") {
        bool recursive = recursive_option(options);
        app.runtime().spawn([responder, path, given, recursive] {
            auto done = make_directory(path, given, recursive);
            done ? responder->resolve(nullptr) : responder->reject(CallError::failed(done.error()));
        });
    } else if (raw_write) {
        auto parsed = write_options(options);
        if (!parsed) return call.responder->reject(args.invalid("options", parsed.error()));
        app.runtime().spawn([responder, path, given, data = std::move(*call.raw_body), opts = *parsed] {
            auto done = write_bytes(path, given, data, opts);
            done ? responder->resolve(nullptr) : responder->reject(CallError::failed(done.error()));
        });
    } else if (command == "read_text_file" || command == "read_file") {
        app.runtime().spawn([responder, path, given] {
            auto data = read_bytes(path, given);
            data ? responder->resolve_bytes(std::move(*data))
                 : responder->reject(CallError::failed(data.error()));
        });
    } else if (command == "exists") {
        app.runtime().spawn([responder, path] { responder->resolve(path_exists(path)); });
    } else if (command == "remove") {
        bool recursive = recursive_option(options);
        app.runtime().spawn([responder, path, given, recursive] {
            auto done = remove_path(path, given, recursive);
            done ? responder->resolve(nullptr) : responder->reject(CallError::failed(done.error()));
        });
    } else {  // read_dir
        app.runtime().spawn([responder, path, given] {
            auto entries = list_directory(path, given);
            entries ? responder->resolve(*entries) : responder->reject(CallError::failed(entries.error()));
        });
    }
}

}  // namespace tessaly::services
