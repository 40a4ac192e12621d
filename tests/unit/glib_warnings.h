#pragma once
// Every unit test program runs with GLib's warnings and critical warnings fatal (see
// test_main.cpp): each one is an assertion inside GLib or GIO that our code reached, however
// well the answer came out. A test that logs them on purpose says so with this guard.

#include <glib.h>

namespace tessaly::testing {

// GLib's warnings and criticals while it lives are plain log lines again.
class ExpectedGLibWarnings {
  public:
    ExpectedGLibWarnings() : saved_(g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK))) {}
    ~ExpectedGLibWarnings() { g_log_set_always_fatal(saved_); }
    ExpectedGLibWarnings(const ExpectedGLibWarnings&) = delete;
    ExpectedGLibWarnings& operator=(const ExpectedGLibWarnings&) = delete;

  private:
    GLogLevelFlags saved_;
};

// What the test programs start with.
inline constexpr GLogLevelFlags kFatalGLibLevels =
    static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);

}  // namespace tessaly::testing
