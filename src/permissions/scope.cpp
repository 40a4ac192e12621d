/*
 * Reads one string member out of a JSON scope entry, and answers nothing for non-objects, absent
 * members or non-string values.
 */
#include "permissions/scope.h"

namespace tessaly::permissions {

std::optional<std::string> string_member(const nlohmann::json& entry, const char* name) {
    if (!entry.is_object()) return std::nullopt;
    auto it = entry.find(name);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace tessaly::permissions
