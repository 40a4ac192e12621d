// The floor for the start-up benchmark: a bare WebKitGTK window that serves the same embedded
// page over a custom scheme and reports the page's first bridge call. Nothing else of the program.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "context/embedded_asset_store.h"
#include "shell/asset_protocol.h"

namespace {

// Serves every request under the tessaly scheme from the embedded store, keyed by the request's
// path; the answer's content and content type become the response.
void scheme_cb(WebKitURISchemeRequest* request, gpointer) {
    auto answer = tessaly::shell::answer_asset_request(tessaly::context::embedded_assets(),
                                                       webkit_uri_scheme_request_get_path(request), nullptr);
    // Moving the content into a heap string lets the GBytes point at its buffer without copying;
    // the free function deletes the string once the last reference to the bytes is dropped.
    auto* content = new std::string(std::move(answer->content));
    GBytes* bytes = g_bytes_new_with_free_func(
        content->data(), content->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, content);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps what it needs of the response and stream, so these unrefs drop only this
    // function's own references.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Reports only the first bridge call of the process: the static flag keeps later calls silent.
gboolean message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
    static bool reported = false;
    if (!reported) {
        reported = true;
        // write(2) bypasses stdio buffering, so the line reaches a piped stdout when the call
        // happens rather than at exit.
        const char line[] = "first bridge call\n";
        (void)!write(STDOUT_FILENO, line, sizeof line - 1);
    }
    return FALSE;  // never answered: the measurement ends here
}

}  // namespace

int main() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 758);
    WebKitWebContext* context = webkit_web_context_new();
    // The scheme is registered on this view's own context before the view is created with it, so
    // the first load already finds the handler.
    webkit_web_context_register_uri_scheme(context, "tessaly", scheme_cb, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Lets the page's own requests be treated as coming from a secure, CORS-enabled origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, "tessaly");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tessaly");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start in the top frame, so window.__TESSALY__ exists before the page's
    // scripts run; invoke posts the JSON text of {cmd, args} to the "bench" handler, and the
    // callback helpers do nothing.
    const char* script =
        "window.__TESSALY__ = { invoke: (cmd, args) => window.webkit.messageHandlers.bench.postMessage("
        "JSON.stringify({cmd, args})), transformCallback: () => 0, unregisterCallback: () => {} };";
    WebKitUserScript* user_script =
        webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    // Registered with reply to match the "script-message-with-reply-received::bench" signal
    // connected next.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(message_cb), nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tessaly://localhost/index.html");
    gtk_widget_show_all(window);
    // Closing the window ends gtk_main and with it the process.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
}
