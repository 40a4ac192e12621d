#pragma once
// What the three kinds of scope (path_scope.h, url_scope.h, program_scope.h) share: the allow
// and deny lists in a service's typed form, their conversion from the table's JSON lists, and
// the scope of one call. Deny beats allow; an empty allow list admits nothing; a scope with an
// entry it cannot read admits nothing.

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission_table.h"

namespace tessaly::permissions {

template <typename Entry>
struct TypedScope {
    std::vector<Entry> allow;
    std::vector<Entry> deny;
    bool malformed = false;

    void append(const TypedScope& other) {
        allow.insert(allow.end(), other.allow.begin(), other.allow.end());
        deny.insert(deny.end(), other.deny.begin(), other.deny.end());
        malformed = malformed || other.malformed;
    }
};

// The string member `name` of a scope entry, when the entry is an object that has one.
std::optional<std::string> string_member(const nlohmann::json& entry, const char* name);

// Converts both lists entry by entry with `parse(entry, is_allow)`, which answers an Entry or
// why not; one unreadable entry marks the whole scope malformed.
template <typename Scope, typename Parse>
Scope scope_from_lists(const ScopeLists& lists, Parse parse) {
    Scope scope;
    auto convert = [&](const std::vector<nlohmann::json>& entries, auto& into, bool is_allow) {
        for (const auto& entry : entries) {
            auto parsed = parse(entry, is_allow);
            if (parsed) {
                into.push_back(std::move(*parsed));
            } else {
                scope.malformed = true;
            }
        }
    };
    convert(lists.allow, scope.allow, true);
    convert(lists.deny, scope.deny, false);
    return scope;
}

// The command scopes of the grants that admitted a call (in grant order) joined with the global
// scope of the service, each converted once by Scope::from_lists and cached in the table.
template <typename Scope>
Scope scope_of_call(const PermissionTable& table, std::span<const CommandGrant> grants,
                    std::string_view service) {
    static const std::function<Scope(const ScopeLists&)> convert = &Scope::from_lists;
    Scope scope;
    for (const auto& grant : grants) {
        if (grant.scope_id) scope.append(*table.command_scope_as<Scope>(*grant.scope_id, convert));
    }
    scope.append(*table.global_scope_as<Scope>(service, convert));
    return scope;
}

}  // namespace tessaly::permissions
