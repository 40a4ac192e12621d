#pragma once
// The native window with its web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "context/app_context.h"
#include "shell/window_host.h"

namespace tessaly::shell {

// Leaves in a context menu only the items that select and copy: none that takes the page
// anywhere (back, forward, reload, open or download a link, inspect). Answers whether the menu
// opens at all: not when WebKit proposed it empty, as it does where the page blocked it.
bool keep_select_and_copy(WebKitContextMenu* menu);

// How often a window loads its page again after its web process ended: a few times within a
// span, so that a page that ends its process whenever it loads does not loop for ever.
class ReloadBudget {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kReloads = 3;
    static constexpr std::chrono::seconds kSpan{300};
    // Whether one more reload fits at `now`; it is counted if so.
    bool take(Clock::time_point now);

  private:
    std::deque<Clock::time_point> taken_;
};

// The address of the start page `page` on the program's origin. With `default_logo`, its query
// is "logo=default", which tells the page to draw the default logo instead of the
// organisation's: a remote image can be what takes the web process down, at every load.
std::string start_page_address(std::string_view page, bool default_logo);

class Window {
  public:
    Window(WindowHost& host, const context::WindowConfig& config, const std::string& bridge_key);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return config_.label; }
    // Which document the window shows: one more at each new document it commits.
    unsigned document() const { return document_; }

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
    void web_process_ended(WebKitWebProcessTerminationReason reason);
    // The program's start page, from the window's configuration; without the organisation's
    // logo once the web process has ended.
    void load_page();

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
    unsigned document_ = 0;
    ReloadBudget reloads_;
    bool default_logo_ = false;  // for every load after the web process ended once
    int exit_status_ = 0;        // what the program ends with when this window goes
    friend struct WindowCallbacks;
};

}  // namespace tessaly::shell
