/*
 * Builds one application window: a GTK toplevel holding a WebKit view that may show only the
 * program's own page scheme, whose requests scheme_cb answers from the host's assets. A bridge
 * script injected at document start posts messages to the "tessaly" handler. message_cb parses
 * each message with the window's bridge key and the page's address and hands it to the host, and
 * the answer goes back through PendingReply as the reply's error text. Each committed load raises
 * document_ and tells the host; a web process that ends reloads the page until ReloadBudget
 * refuses, and then the window closes with status 1. destroy_cb clears the widget pointers, which
 * the public methods check, and tells the host to exit.
 */
#include "shell/window.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/owned.h"
#include "logger/log.h"
#include "shell/asset_protocol.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"

namespace tessaly::base {
// WebKit's type this file holds beyond one scope.
TESSALY_OWNED_BOXED(WebKitScriptMessageReply, webkit_script_message_reply_ref,
                    webkit_script_message_reply_unref);
}  // namespace tessaly::base

namespace tessaly::shell {

namespace {
// This name must match the signal detail "script-message-with-reply-received::tessaly" in the
// constructor. It is also passed to the bridge script, which posts under it.
constexpr const char* kMessageHandler = "tessaly";

// One script-message reply that waits for its answer. The answer travels as the reply's error
// text, which the bridge script reads back: a reply's value has to be a JavaScript value of
// WebKit's own context, which WebKit drops after ten idle seconds and makes anew, so a reply
// that held one could end its machine, and a value of any other context corrupts WebKit's
// strings. A text needs no JavaScript object in this process at all. WebKit expects the answer,
// and the last reference to go, on the main thread, where the responder delivers.
struct PendingReply {
    // Holds its own reference, so the reply outlives the signal handler until the last copy of the
    // shared PendingReply, held by the responder, goes.
    base::Owned<WebKitScriptMessageReply> reply;

    // `text` is JSON written by wire_json: UTF-8 without NUL, as WebKit requires of it.
    void send(const std::string& text) const {
        webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
    }
};
}  // namespace

// Strips a context menu down to Copy and Select All and returns true, or returns false for an
// empty menu so that the caller shows none. Items to remove are collected first and removed
// afterwards, so the item list is not changed while it is being walked.
bool keep_select_and_copy(WebKitContextMenu* menu) {
    // WebKit asks even where the page cancelled the event: then with no items, and with the
    // place of the last menu it built.
    if (webkit_context_menu_get_n_items(menu) == 0) return false;
    std::vector<WebKitContextMenuItem*> others;
    bool has_select_all = false;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL) has_select_all = true;
        if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)
            others.push_back(item);
    }
    for (auto* item : others) webkit_context_menu_remove(menu, item);
    // Without a selection WebKit offers nothing to copy; the user can still select it all.
    if (!has_select_all)
        webkit_context_menu_append(
            menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));
    return true;
}

// Joins the page origin and the page; with default_logo the query is replaced by "logo=default"
// and the fragment is kept. For "index.html?a=1#top" the fragment is "#top" and the cut lands at
// the "?", giving "index.html?logo=default#top". Without a "?", find returns npos and the cut
// removes only the fragment.
std::string start_page_address(std::string_view page, bool default_logo) {
    std::string address = kPageOrigin + std::string(page);
    if (!default_logo) return address;
    auto hash = address.find('#');
    std::string fragment = hash == std::string::npos ? "" : address.substr(hash);
    address.resize(std::min(address.find('?'), address.size() - fragment.size()));
    return address + "?logo=default" + fragment;
}

// Drops the end times that are kSpan or older, then grants one more only while fewer than kReloads
// remain. Within any span, the call after kReloads grants is refused.
bool ReloadBudget::take(Clock::time_point now) {
    while (!taken_.empty() && now - taken_.front() >= kSpan) taken_.pop_front();
    if (taken_.size() >= kReloads) return false;
    taken_.push_back(now);
    return true;
}

// Static GTK and WebKit signal handlers; each casts its user data back to the Window that
// connected it in the constructor.
struct WindowCallbacks {
    static gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<Window*>(data);
        // The reply is referenced here and the handler returns TRUE, so WebKit keeps the reply
        // open for an answer that the responder may send after this handler has returned.
        auto pending = std::make_shared<const PendingReply>(PendingReply{base::ref(reply)});
        auto responder =
            std::make_shared<Responder>([pending](std::string reply_text) { pending->send(reply_text); });

        g_autofree char* text = jsc_value_to_string(value);
        const char* uri = self->web_view_ ? webkit_web_view_get_uri(self->web_view_) : nullptr;
        // The page's current address goes to the parser together with the message and the bridge
        // key. A null text or address reads as empty.
        auto call = parse_bridge_message(text ? text : "", self->bridge_key_, uri ? uri : "");
        // A message that fails to parse is answered with its error at once and goes no further.
        if (!call) {
            responder->reject(call.error());
            return TRUE;
        }
        call->window_label = self->config_.label;
        // The call carries the document count that load_changed_cb raises on each commit, which
        // ties it to the document that sent it.
        call->document = self->document_;
        call->webview_label = self->config_.label;
        call->responder = std::move(responder);
        self->host_.dispatch(std::move(*call), true);
        return TRUE;
    }

    // Serves a request of the page scheme from the host's assets by path. A missing asset ends the
    // request with a not-found error.
    static void scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Window*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto answer = answer_asset_request(
            *self->host_.context().assets, path ? path : "",
            [](std::string_view line) { logger::log(logger::Level::Debug, "assets", line); });
        if (!answer) {
            g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
            webkit_uri_scheme_request_finish_error(request, error);
            return;
        }
        // The content moves to the heap and the GBytes owns it, deleting it through the free
        // function when the last reference goes. The body is not copied again and lives as long as
        // the stream needs it.
        auto* content = new std::string(std::move(answer->content));
        g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
            content->data(), content->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            content);
        g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
        g_autoptr(WebKitURISchemeResponse) response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
        // Also as a header, or the page's fetch() sees no Content-Type and its blobs no type.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
    }

    // Returning FALSE lets GTK's own focus handling run after the page has been told.
    static gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Window*>(data);
        self->host_.emit_to(self->label(), "window://focus", nullptr);
        return FALSE;
    }

    static gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Window*>(data);
        self->host_.emit_to(self->label(), "window://blur", nullptr);
        return FALSE;
    }

    // Records the last plain press in screen coordinates for start_dragging and clears it on
    // release. Double-click events and other event types leave it as it is.
    static gboolean button_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<Window*>(data);
        if (event->type == GDK_BUTTON_PRESS) {
            self->pointer_ = {static_cast<int>(event->button), event->x_root, event->y_root, event->time,
                              true};
        } else if (event->type == GDK_BUTTON_RELEASE) {
            self->pointer_.pressed = false;
        }
        return FALSE;
    }

    // The page decides where a menu opens: it blocks it everywhere but on text to copy.
    static gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
        // TRUE tells WebKit to show no menu; FALSE shows the trimmed one.
        return keep_select_and_copy(menu) ? FALSE : TRUE;
    }

    // The old document's callbacks and a button it saw pressed end with it.
    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // Only a commit counts, because then the new document has replaced the old one. A press
        // recorded for the old document is dropped and the host is told.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* self = static_cast<Window*>(data);
        self->pointer_ = {};
        ++self->document_;
        self->host_.document_replaced(self->label());
    }

    static void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        static_cast<Window*>(data)->web_process_ended(reason);
    }

    // Returning no widget means that no new view opens when a page asks for one.
    static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The window shows the program's own pages only: a navigation anywhere else is refused, so
    // no other page ever holds the bridge.
    static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        // Responses are left to WebKit; only navigations are checked. A new-window action is
        // always refused, even to a local page.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_local_page(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // Once the widgets are gone, the null pointers make the window methods no-ops and keep the
    // destructor from destroying the window twice. The host then exits with the stored status,
    // which web_process_ended sets to 1 when it gives up.
    static void destroy_cb(GtkWidget*, gpointer data) {
        auto* self = static_cast<Window*>(data);
        self->window_ = nullptr;
        self->web_view_ = nullptr;
        self->host_.exit(self->exit_status_);
    }
};

Window::Window(WindowHost& host, const context::WindowConfig& config, const std::string& bridge_key)
    : host_(host), config_(config), bridge_key_(bridge_key) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config_.title.c_str());
    gtk_window_set_default_size(window_, config_.width, config_.height);
    // The size request equals the default size, so the window cannot shrink below its configured
    // size.
    gtk_widget_set_size_request(GTK_WIDGET(window_), config_.width, config_.height);
    gtk_window_set_resizable(window_, config_.resizable);
    gtk_window_set_decorated(window_, config_.decorations);
    gtk_window_set_keep_above(window_, config_.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
    gtk_window_set_focus_on_map(window_, config_.focus);

    // An RGBA visual, where the screen has one, together with app-paintable, lets the alpha-zero
    // background set below show through.
    if (config_.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_))))
            gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }

    const auto& icon = host_.context().default_window_icon;
    if (icon.rgba) {
        // The pixbuf wraps the context's RGBA bytes without copying them and with no free
        // function, so that buffer stays the context's and must outlive the icon. Each row is
        // width * 4 bytes.
        g_autoptr(GdkPixbuf) pixbuf =
            gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                     icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(window_, pixbuf);
    }

    // Each window gets its own web context, so the page scheme's handler carries this window. The
    // g_autoptr locals drop their references at scope end, and the view holds its own.
    g_autoptr(WebKitWebContext) web_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context, kPageScheme, WindowCallbacks::scheme_cb, this,
                                           nullptr);
    // Registers the page scheme as secure and CORS-enabled with WebKit's security manager.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    // The bridge script is built with the key and the handler name and is injected into the top
    // frame only, before any page script runs.
    std::string script = bridge_script(bridge_key_, kMessageHandler);
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    // A null world name registers the handler in the default script world, where the injected
    // script runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tessaly",
                     G_CALLBACK(WindowCallbacks::message_cb), this);

    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                             "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // The background alpha is 0 only for a transparent window; otherwise it is opaque black.
    GdkRGBA clear = {0, 0, 0, config_.transparent ? 0.0 : 1.0};
    webkit_web_view_set_background_color(web_view_, &clear);

    g_signal_connect(web_view_, "context-menu", G_CALLBACK(WindowCallbacks::context_menu_cb), this);
    g_signal_connect(web_view_, "create", G_CALLBACK(WindowCallbacks::create_cb), this);
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(WindowCallbacks::decide_policy_cb), this);
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(WindowCallbacks::load_changed_cb), this);
    g_signal_connect(web_view_, "web-process-terminated",
                     G_CALLBACK(WindowCallbacks::web_process_terminated_cb), this);
    g_signal_connect(web_view_, "button-press-event", G_CALLBACK(WindowCallbacks::button_cb), this);
    g_signal_connect(web_view_, "button-release-event", G_CALLBACK(WindowCallbacks::button_cb), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(WindowCallbacks::focus_in_cb), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(WindowCallbacks::focus_out_cb), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(WindowCallbacks::destroy_cb), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

    if (config_.center) {
        // Placed by hand: there may be no window manager to honour a centring hint.
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            // Centres the window on the primary monitor, or on the first monitor when none is
            // marked primary, using the configured size. With no monitor, the window stays where
            // GTK puts it.
            gtk_window_move(window_, area.x + (area.width - config_.width) / 2,
                            area.y + (area.height - config_.height) / 2);
        }
    }

    // The page starts loading before the window is shown, and an invisible window still loads it.
    load_page();
    if (config_.visible) gtk_widget_show_all(GTK_WIDGET(window_));
}

Window::~Window() {
    // Destroying the window emits destroy, so destroy_cb clears the pointers and calls the host's
    // exit from here too.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::web_process_ended(WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                           : "it was terminated";
    // Each end of the web process takes one slot of the budget. Once the budget refuses, the
    // window closes and no reload happens.
    if (!reloads_.take(ReloadBudget::Clock::now())) {
        // The window may have no frame of its own to close it by: a page that cannot stay up ends
        // the program rather than leave a window that shows nothing and cannot be closed.
        logger::log(logger::Level::Error, "shell",
                    fmt::format("The page's web process ended ({}), {} times within {} s: the page is not "
                                "loaded again, the window closes and the program ends",
                                why, ReloadBudget::kReloads + 1, ReloadBudget::kSpan.count()));
        exit_status_ = 1;
        close();
        return;
    }
    logger::log(logger::Level::Warn, "shell",
                fmt::format("The page's web process ended ({}): the page is loaded again", why));
    // Every reload after a web-process end asks for the default logo through start_page_address.
    default_logo_ = true;
    load_page();
}

void Window::load_page() {
    webkit_web_view_load_uri(web_view_, start_page_address(config_.url, default_logo_).c_str());
}

void Window::focus() {
    if (window_) gtk_window_present(window_);
}

void Window::unminimize() {
    if (window_) gtk_window_deiconify(window_);
}

void Window::show() {
    if (window_) gtk_widget_show_all(GTK_WIDGET(window_));
}

void Window::minimize() {
    if (window_) gtk_window_iconify(window_);
}

void Window::close() {
    if (window_) gtk_window_close(window_);
}

bool Window::start_dragging() {
    // Only a press that button_cb recorded, and that has not been released or used, can start a
    // drag. The press is used up, so a second call without a new press returns false.
    if (!window_ || !pointer_.pressed) return false;
    gtk_window_begin_move_drag(window_, pointer_.button, static_cast<int>(pointer_.x),
                               static_cast<int>(pointer_.y), pointer_.time);
    pointer_.pressed = false;
    return true;
}

void Window::evaluate(const std::string& script) {
    if (!web_view_) return;
    // A script over kMaxAnswerBytes is dropped with a warning instead of being sent; the message
    // gives the limit in whole MiB.
    if (script.size() > kMaxAnswerBytes) {
        logger::log(logger::Level::Warn, "shell",
                    fmt::format("A message for the page is dropped: it is larger than {} MiB",
                                kMaxAnswerBytes / (1024 * 1024)));
        return;
    }
    // The result is not awaited: no cancellable, callback or result is requested, and the length
    // is passed explicitly.
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tessaly::shell
