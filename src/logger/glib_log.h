#pragma once
// Routes GLib's structured log messages (GLib, GTK, WebKitGTK and the rest) into the facade, so
// that they meet the same threshold and line format as the host's own records.

#include <glib.h>

#include "logger/log.h"

namespace tessaly::logger {

// ERROR and CRITICAL -> Error, WARNING -> Warn, MESSAGE and INFO -> Info, DEBUG (and levels of
// a library's own) -> Debug.
Level level_from_glib(GLogLevelFlags flags);

// The log writer itself: the record's target is the message's log domain.
GLogWriterOutput glib_log_writer_cb(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                    gpointer user_data);

// Installs glib_log_writer_cb as the process's GLib log writer. GLib allows one installation per
// process; later calls do nothing.
void install_glib_log_writer();

}  // namespace tessaly::logger
