#pragma once
// The window's side of the program that owns it: the window never looks up at the application.

#include <nlohmann/json.hpp>
#include <string>

#include "context/app_context.h"
#include "shell/invoke.h"

namespace tessaly::shell {

// What a window needs of the program that owns it.
class WindowHost {
  public:
    virtual const context::AppContext& context() const = 0;
    // A call the page made, after its message was read. Main thread.
    virtual void dispatch(Invoke call, bool page_is_local) = 0;
    virtual void emit_to(const std::string& target_label, const std::string& event,
                         const nlohmann::json& payload) = 0;
    // The window committed a new document; what the old one registered is void. Main thread.
    virtual void document_replaced(const std::string& window_label) = 0;
    // The window is gone: the program ends with this status.
    virtual void exit(int status) = 0;

  protected:
    ~WindowHost() = default;
};

}  // namespace tessaly::shell
