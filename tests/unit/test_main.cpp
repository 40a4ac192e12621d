// The main of every unit test program: GoogleTest's, with GLib's warnings and criticals fatal,
// so that a test whose input trips an assertion inside GLib fails even when the answer was right.

#include <gtest/gtest.h>

#include "glib_warnings.h"

int main(int argc, char** argv) {
    g_log_set_always_fatal(tessaly::testing::kFatalGLibLevels);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
