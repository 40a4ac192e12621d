/*
 * Sends GLib's structured log records into the host's log facade. The record's level comes from
 * its flags, and its text comes from the MESSAGE and GLIB_DOMAIN fields. Fatal records are also
 * written through GLib's standard stream writer.
 */
#include "logger/glib_log.h"

#include <cstring>
#include <mutex>
#include <string_view>

namespace tessaly::logger {
namespace {

std::string_view field_text(const GLogField& field) {
    if (field.value == nullptr) return {};
    const char* text = static_cast<const char*>(field.value);
    // A negative length means the value is a nul-terminated string; otherwise exactly that many
    // bytes are taken.
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<size_t>(field.length));
}

}  // namespace

Level level_from_glib(GLogLevelFlags flags) {
    // The most severe bit is tested first, so mixed flags pick the highest level; for example,
    // WARNING with INFO gives Warn.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

GLogWriterOutput glib_log_writer_cb(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                    gpointer /*user_data*/) {
    std::string_view message;
    std::string_view domain;
    for (gsize i = 0; i < n_fields; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = field_text(fields[i]);
    }
    log(level_from_glib(flags), domain, message);
    // GLib aborts after a fatal message returns from here; the threshold may have hidden it, so
    // the reason for the abort still goes to standard error.
    if (flags & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR))
        g_log_writer_standard_streams(flags, fields, n_fields, nullptr);
    // Reporting the record as handled keeps GLib from writing it again through its own writer.
    return G_LOG_WRITER_HANDLED;
}

void install_glib_log_writer() {
    static std::once_flag once;
    // call_once makes the registration happen once even when several threads call at the same
    // moment.
    std::call_once(once, [] { g_log_set_writer_func(glib_log_writer_cb, nullptr, nullptr); });
}

}  // namespace tessaly::logger
