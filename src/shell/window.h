#pragma once
// The native window with its web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "context/app_context.h"
#include "shell/window_host.h"

namespace tessaly::shell {

// Leaves in a context menu only the items that select and copy: none that takes the page
// anywhere (back, forward, reload, open or download a link, inspect). Answers whether the menu
// opens at all: not when WebKit proposed it empty, as it does where the page blocked it.
bool keep_select_and_copy(WebKitContextMenu* menu);

class Window {
  public:
    Window(WindowHost& host, const context::WindowConfig& config, const std::string& bridge_key);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return config_.label; }

    void focus();
    void unminimize();
    void show();
    void minimize();
    void close();
    // Starts a move of the window by the pointer; fails when no button is held.
    bool start_dragging();
    // Evaluates script in the page's top frame; a script above the answer bound is dropped. Main
    // thread.
    void evaluate(const std::string& script);

  private:
    WindowHost& host_;
    context::WindowConfig config_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    std::string bridge_key_;
    struct Pointer {
        int button = 0;
        double x = 0, y = 0;
        unsigned time = 0;
        bool pressed = false;
    } pointer_;
    friend struct WindowCallbacks;
};

}  // namespace tessaly::shell
