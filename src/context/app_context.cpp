#include "context/app_context.h"

namespace tessaly::context {

namespace {
std::string bus_segment(const std::string& identifier) {
    std::string s = identifier;
    for (char& c : s)
        if (c == '.' || c == '-') c = '_';
    return s;
}
}  // namespace

std::string single_instance_bus_name(const std::string& identifier) {
    return "org." + bus_segment(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(const std::string& identifier) {
    return "/org/" + bus_segment(identifier) + "/SingleInstance";
}

}  // namespace tessaly::context
