#pragma once
// The native window with its web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "context/app_context.h"

namespace tessaly::shell {

class App;

class Window {
  public:
    Window(App& app, const context::WindowConfig& config, const std::string& bridge_key);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return config_.label; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

    void focus();
    void unminimize();
    void show();
    void minimize();
    void close();
    // Starts a move of the window by the pointer; fails when no button is held.
    bool start_dragging();
    // Evaluates script in the page's top frame. Main thread.
    void evaluate(const std::string& script);

  private:
    App& app_;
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
