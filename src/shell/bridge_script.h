#pragma once

#include <string>

namespace tessaly::shell {

// The script injected at document start into the top frame: it defines window.__TESSALY__ and
// keeps this run's key in a closure.
std::string bridge_script(const std::string& key, const std::string& message_handler);

// The expression that runs a page callback with a JSON value.
std::string callback_script(unsigned callback_id, const std::string& value_json);

}  // namespace tessaly::shell
