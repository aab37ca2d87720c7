// The Exec value this application writes into its own entries.
#include "app/desktopentry/desktop_entry.h"

#include <gtest/gtest.h>

namespace orvel::desktopentry {
namespace {

// A percent sign is written twice, and its program is started through the shell, which GLib's
// menus find under its own name (they look the program up before the signs are read as one).
TEST(LoginItemExecTest, APathWithAPercentSignIsStartedThroughTheShell) {
    EXPECT_EQ(DesktopEntry::exec("/opt/100%/OrvelShell"), R"(/bin/sh -c "exec \\"\\$0\\"" "/opt/100%%/OrvelShell")");
    EXPECT_EQ(DesktopEntry::exec("/opt/orvel/OrvelShell"), R"("/opt/orvel/OrvelShell")");
}

}  // namespace
}  // namespace orvel::desktopentry
