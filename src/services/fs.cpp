#include "services/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/unique_fd.h"
#include "context/app_context.h"
#include "logger/config_dir.h"
#include "services/unsupported.h"
#include "shell/app.h"
#include "shell/call_args.h"

namespace tessaly::services {

namespace {

using nlohmann::json;
using permissions::ResolvedPath;

using shell::CallError;

std::string errno_text(int error) { return std::strerror(error); }

// The deepest directory tree a recursive removal walks down, one descriptor per level.
constexpr int max_remove_depth = 128;
constexpr int too_deep = -1;  // remove_tree's answer beyond that depth

struct WriteOptions {
    bool append = false;
    bool create = true;
    bool create_new = false;
    // Files of this program hold keys and certificates: new ones, and so every file a write
    // replaces, are their owner's alone.
    mode_t mode = 0600;
};

// The directory and the name within it of a target whose parent exists, or why not: the walk's
// own error, or a missing directory on the way.
std::expected<std::pair<int, const char*>, int> target_of(const ResolvedPath& path) {
    if (path.error) return std::unexpected(path.error);
    if (path.rest.size() != 1) return std::unexpected(ENOENT);
    return std::pair{path.dir.get(), path.rest.front().c_str()};
}

std::expected<void, std::string> make_directory(const ResolvedPath& path, const std::string& shown,
                                                bool recursive) {
    auto failed = [&](int error) {
        return std::unexpected(
            fmt::format("failed to create directory at path: {} with error: {}", shown, errno_text(error)));
    };
    if (!recursive) {
        auto target = target_of(path);
        if (!target) return failed(target.error());
        if (mkdirat(target->first, target->second, 0777) != 0) return failed(errno);
        return {};
    }
    if (path.error) return failed(path.error);
    // Each missing directory is made where the walk stopped and entered without following a
    // link; an existing directory at the end is no failure.
    int dir = path.dir.get();
    base::UniqueFd entered;
    for (const auto& name : path.rest) {
        if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
        base::UniqueFd next(openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return failed(errno);
        entered = std::move(next);
        dir = entered.get();
    }
    return {};
}

auto open_failure(const std::string& shown, std::string_view why) {
    return std::unexpected(fmt::format("failed to open file at path: {} with error: {}", shown, why));
}

auto write_failure(const std::string& shown, int error) {
    return std::unexpected(
        fmt::format("failed to write file at path: {} with error: {}", shown, errno_text(error)));
}

// Every byte of `data`, or the errno value of the write that failed.
int write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// An append goes on at the end of the file that is there.
std::expected<void, std::string> append_bytes(const ResolvedPath& path, const std::string& shown,
                                              const std::string& data, const WriteOptions& options) {
    auto target = target_of(path);
    if (!target) return open_failure(shown, errno_text(target.error()));
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_APPEND;
    if (options.create) flags |= O_CREAT;
    if (options.create_new) flags |= O_CREAT | O_EXCL;
    // Opened without blocking, so that a FIFO nobody reads fails at once instead of holding a
    // worker for ever; the writes themselves may wait as usual.
    base::UniqueFd file(openat(target->first, target->second, flags | O_NONBLOCK, options.mode));
    if (!file || fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return open_failure(shown, errno_text(errno));
    if (int error = write_all(file.get(), data)) return write_failure(shown, error);
    // A full disk may only show when the file is closed.
    if (close(file.release()) != 0 && errno != EINTR) return write_failure(shown, errno);
    return {};
}

constexpr std::size_t temporary_name_kept = 200;  // of the target's name
constexpr std::size_t temporary_name_digits = 16;

// A name beside the target for its new content, unlikely to be taken.
std::string temporary_name(std::string_view target) {
    return fmt::format(".{}.{:08x}{:08x}", target.substr(0, temporary_name_kept), g_random_int(),
                       g_random_int());
}

// Whether `name` is one that temporary_name gives for `target`.
bool is_temporary_name_of(std::string_view name, std::string_view target) {
    const std::string prefix = fmt::format(".{}.", target.substr(0, temporary_name_kept));
    if (name.size() != prefix.size() + temporary_name_digits || !name.starts_with(prefix)) return false;
    return std::ranges::all_of(name.substr(prefix.size()),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The hidden names this process's writes have on the disk right now. A write that is done
// removes what earlier, killed writes of its file left, and two writes of one file may run at
// once on the workers: each name goes in here before it is made and out once it is gone, so
// the one done first never takes the other's file. An age would not tell them apart, as a
// write may wait on the disk for any time. Names alone: one that matches in another directory
// only keeps a leftover for a later write.
std::mutex in_flight_mutex;
std::multiset<std::string> in_flight;

// The file that takes the new content until it takes the target's name. A named one is
// removed when it goes, unless it was moved into place.
struct NewFile {
    int dir = -1;
    base::UniqueFd fd;
    std::string name;  // empty while the file has none
    bool placed = false;

    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (name.empty()) return;
        if (!placed) unlinkat(dir, name.c_str(), 0);
        std::lock_guard lock(in_flight_mutex);
        in_flight.erase(in_flight.find(name));
    }
};

// Gives the file a hidden name beside the target, made there by `make`, which answers 0 or an
// errno value as this does.
int name_new_file(NewFile& file, std::string_view target, const std::function<int(const char*)>& make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_name(target);
        {
            std::lock_guard lock(in_flight_mutex);
            in_flight.insert(name);
        }
        int error = make(name.c_str());
        if (error == 0) {
            file.name = std::move(name);
            return 0;
        }
        {
            std::lock_guard lock(in_flight_mutex);
            in_flight.erase(in_flight.find(name));
        }
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

std::expected<std::vector<std::string>, int> directory_names(int dir);

// Removes the regular files of the target's directory named as a write of it names its new
// file, and no write of this process is using: what a write killed before its rename left. A
// removal that fails leaves the file for the next write.
void remove_leftovers(int directory, std::string_view target) {
    auto names = directory_names(directory);
    if (!names) return;
    for (const auto& name : *names) {
        if (!is_temporary_name_of(name, target)) continue;
        struct stat info;
        if (fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Held until the name is gone, so that no write takes it up meanwhile.
        std::lock_guard lock(in_flight_mutex);
        if (!in_flight.contains(name)) unlinkat(directory, name.c_str(), 0);
    }
}

// An unnamed file in the directory where the file system makes one, so that a failure or a
// kill before it is linked in leaves nothing; else one under a random name beside the target.
// 0 or an errno value.
int make_new_file(NewFile& file, int dir, std::string_view target, mode_t mode, FsService::NewFiles kind) {
    file.dir = dir;
    if (kind == FsService::NewFiles::unnamed_where_possible) {
        file.fd.reset(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (file.fd) return 0;
        // A kernel without O_TMPFILE opens the directory itself and refuses to write to it.
        if (errno != EOPNOTSUPP && errno != EISDIR) return errno;
    }
    return name_new_file(file, target, [&](const char* name) {
        file.fd.reset(
            openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
        return file.fd ? 0 : errno;
    });
}

// Gives an unnamed file a name beside the target, through /proc, as an unprivileged process may
// (AT_EMPTY_PATH asks for a privilege). 0 or an errno value.
int link_in(NewFile& file, std::string_view target) {
    if (!file.name.empty()) return 0;
    const std::string self = fmt::format("/proc/self/fd/{}", file.fd.get());
    return name_new_file(file, target, [&](const char* name) {
        return linkat(AT_FDCWD, self.c_str(), file.dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
}

// Moves the new file to the target's name without replacing what may have come there
// meanwhile. 0 or an errno value.
int place_exclusively(int dir, const std::string& from, const char* to) {
    if (renameat2(dir, from.c_str(), dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second link, which fails on a taken name as well.
    if (linkat(dir, from.c_str(), dir, to, 0) != 0) return errno;
    unlinkat(dir, from.c_str(), 0);
    return 0;
}

// The bytes go to a new file in the target's directory, on the disk before it takes the
// target's name in one rename, and the rename on the disk before the call answers: whatever
// fails, and wherever the program is killed, the target holds all of its old content or all of
// the new. The rename is made in the directory the walk found, on the name it found there: a
// link as the last component is followed, so the file it leads to is replaced and the link
// stays.
std::expected<void, std::string> replace_bytes(const ResolvedPath& path, const std::string& shown,
                                               const std::string& data, const WriteOptions& options,
                                               FsService::NewFiles kind) {
    auto target = target_of(path);
    if (!target) return open_failure(shown, errno_text(target.error()));
    auto [dir, name] = *target;
    // What stands at the name decides before anything is written, with the texts an open of it
    // would give.
    struct stat info;
    if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (options.create_new) return open_failure(shown, errno_text(EEXIST));
        if (S_ISDIR(info.st_mode)) return open_failure(shown, errno_text(EISDIR));
        if (S_ISLNK(info.st_mode))
            return open_failure(shown, errno_text(ELOOP));  // swapped in since the walk
        // A FIFO, a socket or a device has no content to replace.
        if (!S_ISREG(info.st_mode)) return open_failure(shown, "not a regular file");
    } else if (errno != ENOENT) {
        return open_failure(shown, errno_text(errno));
    } else if (!options.create && !options.create_new) {
        return open_failure(shown, errno_text(ENOENT));
    }

    // Opened before anything is written, to flush the rename: the walk's descriptor is O_PATH,
    // which fsync refuses.
    base::UniqueFd directory(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return open_failure(shown, errno_text(errno));

    NewFile file;
    if (int error = make_new_file(file, dir, name, options.mode, kind))
        return open_failure(shown, errno_text(error));
    if (int error = write_all(file.fd.get(), data)) return write_failure(shown, error);
    if (fsync(file.fd.get()) != 0) return write_failure(shown, errno);
    if (int error = link_in(file, name)) return write_failure(shown, error);
    if (close(file.fd.release()) != 0 && errno != EINTR) return write_failure(shown, errno);
    if (options.create_new) {
        if (int error = place_exclusively(dir, file.name, name)) {
            if (error == EEXIST) return open_failure(shown, errno_text(EEXIST));
            return write_failure(shown, error);
        }
    } else if (renameat(dir, file.name.c_str(), dir, name) != 0) {
        return write_failure(shown, errno);
    }
    file.placed = true;
    // The new content is in place, but the rename is on the disk only once the directory is. A
    // file system that cannot flush a directory at all says so with EINVAL: no fault of this
    // write.
    if (fsync(directory.get()) != 0 && errno != EINVAL) return write_failure(shown, errno);
    remove_leftovers(directory.get(), name);
    return {};
}

std::expected<std::string, std::string> read_bytes(const ResolvedPath& path, const std::string& shown) {
    auto open_failed = [&](int error) {
        return std::unexpected(
            fmt::format("failed to open file at path: {} with error: {}", shown, errno_text(error)));
    };
    auto target = target_of(path);
    if (!target) return open_failed(target.error());
    // Opened without blocking: a FIFO would otherwise hold the worker until someone writes.
    base::UniqueFd file(
        openat(target->first, target->second, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!file) return open_failed(errno);
    auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("failed to read file at path: {} with error: {}", shown, why));
    };
    struct stat info;
    if (fstat(file.get(), &info) != 0) return failed(errno_text(errno));
    // Regular files only: a device never ends, a FIFO or socket may never answer. A directory
    // keeps the system's own words for it.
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

// As the walk found it a moment ago: a second look would answer no more surely.
bool path_exists(const ResolvedPath& path) { return !path.error && path.found; }

// The names in an open directory, "." and ".." left out. Takes its own descriptor, so `dir`
// stays open.
std::expected<std::vector<std::string>, int> directory_names(int dir) {
    int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    DIR* stream = fdopendir(copy);
    if (!stream) {
        int error = errno;
        close(copy);
        return std::unexpected(error);
    }
    std::vector<std::string> names;
    int error = 0;
    for (;;) {
        errno = 0;
        dirent* entry = readdir(stream);
        if (!entry) {
            error = errno;
            break;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(stream);
    if (error) return std::unexpected(error);
    return names;
}

// Removes `name` in `parent` and, for a directory, all it holds; links are removed, never
// followed. 0, an errno value or too_deep.
int remove_tree(int parent, const std::string& name, int depth) {
    base::UniqueFd dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (errno != ENOTDIR && errno != ELOOP) return errno;
        return unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
    }
    if (depth >= max_remove_depth) return too_deep;
    // Read to the end before removing anything, so that no entry is missed while the directory
    // changes under the reader.
    auto names = directory_names(dir.get());
    if (!names) return names.error();
    for (const auto& entry : *names) {
        struct stat info;
        if (fstatat(dir.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        int error = S_ISDIR(info.st_mode) ? remove_tree(dir.get(), entry, depth + 1)
                                          : (unlinkat(dir.get(), entry.c_str(), 0) == 0 ? 0 : errno);
        if (error) return error;
    }
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

std::expected<void, std::string> remove_path(const ResolvedPath& path, const std::string& shown,
                                             bool recursive) {
    auto failed = [&](const std::string& why) {
        return std::unexpected(fmt::format("failed to remove path: {} with error: {}", shown, why));
    };
    auto target = target_of(path);
    if (!target) return failed(errno_text(target.error()));
    auto [dir, name] = *target;
    struct stat info;
    if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno_text(errno));
    int error = 0;
    if (S_ISDIR(info.st_mode) && recursive) {
        error = remove_tree(dir, name, 0);
        if (error == too_deep)
            return failed(fmt::format("the tree is more than {} directories deep", max_remove_depth));
    } else if (unlinkat(dir, name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        error = errno;  // a file, a link, or an empty directory
    }
    if (error) return failed(errno_text(error));
    return {};
}

std::expected<json, std::string> list_directory(const ResolvedPath& path, const std::string& shown) {
    auto failed = [&](int error) {
        return std::unexpected(
            fmt::format("failed to read directory at path: {} with error: {}", shown, errno_text(error)));
    };
    auto target = target_of(path);
    if (!target) return failed(target.error());
    base::UniqueFd dir(
        openat(target->first, target->second, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return failed(errno);
    auto names = directory_names(dir.get());
    if (!names) return failed(names.error());
    std::ranges::sort(*names);
    json entries = json::array();
    for (const auto& name : *names) {
        struct stat info;
        bool known = fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        entries.push_back(json::object({{"name", name},
                                        {"isDirectory", known && S_ISDIR(info.st_mode)},
                                        {"isFile", known && S_ISREG(info.st_mode)},
                                        {"isSymlink", known && S_ISLNK(info.st_mode)}}));
    }
    return entries;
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
    // $HOME is the home the configuration directory is placed in, not GLib's, which takes an
    // empty HOME as the home directory.
    const auto sources = logger::process_config_dir_sources();
    auto home = logger::home_directory(sources);
    auto config = logger::config_directory(sources);
    return {home ? home->string() : std::string(), app_data_dir(), config ? config->string() : std::string()};
}

const permissions::BaseDirectories& FsService::dirs() {
    if (!dirs_) dirs_ = default_base_directories();
    return *dirs_;
}

std::shared_ptr<const permissions::BoundPathScope> FsService::scope_of(
    const permissions::PermissionTable& table, const std::vector<permissions::CommandGrant>& grants) {
    if (scopes_table_ != &table) {
        scopes_.clear();
        scopes_table_ = &table;
    }
    std::vector<std::uint64_t> ids;
    for (const auto& grant : grants) {
        if (grant.scope_id) ids.push_back(*grant.scope_id);
    }
    auto& scope = scopes_[ids];
    if (!scope)
        scope = std::make_shared<const permissions::BoundPathScope>(
            permissions::path_scope_of_call(table, grants), dirs());
    return scope;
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

    // The text of the path is checked here, before anything touches the disk; where it leads
    // is checked by the worker, on the very descriptors the command then works through.
    auto scope = scope_of(app.permissions(), call.grants);
    if (auto checked = scope->check(given); !checked)
        return call.responder->reject(CallError::out_of_scope(checked.error()));

    // A link as the last component is followed as the system call would: not by mkdir or by
    // remove, which act on the link itself, nor by an exclusive create.
    using Work = std::function<void(shell::Responder&, const ResolvedPath&)>;
    auto answer_done = [](shell::Responder& responder, const std::expected<void, std::string>& done) {
        done ? responder.resolve(nullptr) : responder.reject(CallError::failed(done.error()));
    };
    const bool recursive = recursive_option(options);
    bool follow_last = true;
    Work work;
    if (command == "mkdir") {
        follow_last = recursive;
        work = [=](shell::Responder& responder, const ResolvedPath& path) {
            answer_done(responder, make_directory(path, given, recursive));
        };
    } else if (raw_write) {
        auto parsed = write_options(options);
        if (!parsed) return call.responder->reject(args.invalid("options", parsed.error()));
        follow_last = !parsed->create_new;
        work = [=, data = std::move(*call.raw_body), opts = *parsed, new_files = new_files_](
                   shell::Responder& responder, const ResolvedPath& path) {
            answer_done(responder, opts.append ? append_bytes(path, given, data, opts)
                                               : replace_bytes(path, given, data, opts, new_files));
        };
    } else if (command == "read_text_file" || command == "read_file") {
        work = [=](shell::Responder& responder, const ResolvedPath& path) {
            auto data = read_bytes(path, given);
            data ? responder.resolve_bytes(std::move(*data))
                 : responder.reject(CallError::failed(data.error()));
        };
    } else if (command == "exists") {
        work = [](shell::Responder& responder, const ResolvedPath& path) {
            responder.resolve(path_exists(path));
        };
    } else if (command == "remove") {
        follow_last = false;
        work = [=](shell::Responder& responder, const ResolvedPath& path) {
            answer_done(responder, remove_path(path, given, recursive));
        };
    } else {  // read_dir
        work = [=](shell::Responder& responder, const ResolvedPath& path) {
            auto entries = list_directory(path, given);
            entries ? responder.resolve(*entries) : responder.reject(CallError::failed(entries.error()));
        };
    }

    app.runtime().spawn(
        [responder = call.responder, scope = std::move(scope), given, follow_last, work = std::move(work)] {
            auto path = scope->resolve(given, follow_last);
            if (!path) return responder->reject(CallError::out_of_scope(path.error()));
            work(*responder, *path);
        });
}

}  // namespace tessaly::services
