/*
 * Stops the program with a fatal error naming the type whose state was registered twice.
 */
#include "shell/managed_state.h"

#include <fmt/format.h>

#include "shell/fatal.h"

namespace tessaly::shell {

void ManagedState::duplicate(const char* type_name) {
    fatal(fmt::format("state for type '{}' is already being managed", type_name));
}

}  // namespace tessaly::shell
