#pragma once
// The permission set's table: which host-service commands the page may call, from which window
// and pages, and within which scopes. Built from constants; nothing changes it after start-up
// except the typed-scope caches, which fill on first use. The check of a call is in check.h, the
// typed scopes in path_scope.h, url_scope.h and program_scope.h.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace tessaly::permissions {

// A grant serves calls from the system's own pages, or from pages whose address matches a
// pattern.
struct LocalContext {
    bool operator==(const LocalContext&) const = default;
};
struct RemoteContext {
    std::string url;
    bool operator==(const RemoteContext&) const = default;
};
using ExecutionContext = std::variant<LocalContext, RemoteContext>;

struct CommandGrant {
    ExecutionContext context = LocalContext{};
    std::vector<std::string> windows;   // window-label glob patterns
    std::vector<std::string> webviews;  // web-view-label glob patterns
    std::optional<std::uint64_t> scope_id;
    bool operator==(const CommandGrant&) const = default;
};

// Scope entries whose members the service defines.
struct ScopeLists {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    bool operator==(const ScopeLists&) const = default;
};

using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct PermissionTable {
    CommandTable allowed_commands;
    CommandTable denied_commands;
    std::map<std::uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists, std::less<>> global_scopes;
    bool app_commands_checked = false;

    // Held for the lookups of a check and while a cache fills, never while a service runs.
    std::mutex& mutex() const { return lock_.mutex; }

    // The scope with this id (an unknown id: two empty lists) in a service's typed form,
    // converted on first use and kept. `convert` runs under the table's lock: it must not
    // touch the table.
    template <typename T>
    std::shared_ptr<const T> command_scope_as(std::uint64_t id,
                                              const std::function<T(const ScopeLists&)>& convert) const {
        return std::static_pointer_cast<const T>(
            cached(std::type_index(typeid(T)), id, {}, false, erase<T>(convert)));
    }

    // The global scope of a service key (none: two empty lists), typed and cached the same way.
    template <typename T>
    std::shared_ptr<const T> global_scope_as(std::string_view service,
                                             const std::function<T(const ScopeLists&)>& convert) const {
        return std::static_pointer_cast<const T>(
            cached(std::type_index(typeid(T)), 0, service, true, erase<T>(convert)));
    }

  private:
    using Erased = std::function<std::shared_ptr<const void>(const ScopeLists&)>;
    template <typename T>
    static Erased erase(const std::function<T(const ScopeLists&)>& convert) {
        return [&convert](const ScopeLists& lists) -> std::shared_ptr<const void> {
            return std::make_shared<const T>(convert(lists));
        };
    }
    std::shared_ptr<const void> cached(std::type_index type, std::uint64_t id, std::string_view service,
                                       bool global, const Erased& convert) const;

    // A copy or a move of the table gets a lock of its own.
    struct Lock {
        Lock() = default;
        Lock(const Lock&) {}
        Lock& operator=(const Lock&) { return *this; }
        mutable std::mutex mutex;
    };
    Lock lock_;
    // Cached values are immutable once stored, so a copy may share them.
    mutable std::map<std::pair<std::type_index, std::uint64_t>, std::shared_ptr<const void>> command_cache_;
    mutable std::map<std::pair<std::type_index, std::string>, std::shared_ptr<const void>> global_cache_;
};

// The maker's two cloud domains, fixed when the program is built; the HTTP scope admits https
// hosts beneath them.
std::pair<std::string_view, std::string_view> cloud_domains();

// The built set: the grants of the window "main" for local pages, the five programs, the two
// cloud domains and the file-system scope.
PermissionTable make_permission_table();

}  // namespace tessaly::permissions
