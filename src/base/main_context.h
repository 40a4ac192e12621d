#pragma once
// Waiting on a private main context: replies and child exits are delivered there, and only
// while someone iterates it.

#include <glib.h>

#include <chrono>
#include <functional>

namespace tessaly::base {

// Dispatches the context, blocking between events, until done() holds or the time is up;
// answers done().
inline bool iterate_until(GMainContext* context, const std::function<bool()>& done,
                          std::chrono::milliseconds limit) {
    bool expired = false;
    g_autoptr(GSource) timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, context);
    while (!done() && !expired) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    return done();
}

}  // namespace tessaly::base
