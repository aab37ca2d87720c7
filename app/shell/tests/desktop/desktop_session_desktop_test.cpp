// A login's XDG_SESSION_TYPE=wayland kept by an autostart that does not pass the Wayland display:
// the application reaches the windows through the X display alone, so Home is X11's, all ready,
// and offers no Wayland road delivery could not take.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/shell_program.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::eventually;
using namespace std::chrono_literals;

TEST(DesktopSessionDesktopTest, ASessionNamedWaylandWithoutItsDisplayGetsX11sHome) {
    const fs::path scratch = fs::temp_directory_path() / ("orvel-session-" + std::to_string(std::random_device{}()));
    const fs::path home = scratch / "home";
    // An entry with no "=" takes the variable out of the launched program's environment, so the
    // session type still says wayland while no Wayland display can be found.
    const std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland",
                                                  "XDG_CURRENT_DESKTOP=KDE", "WAYLAND_DISPLAY"};
    {
        orvel::testsupport::ShellProgram shell(
            home, orvel::testsupport::ShellProgram::pastTheSetupGuide(R"({"ScreenContextConsentGranted": true})"),
            environment);
        // The idle stage shows the first copy is up; only then can the launch below find a running
        // copy to hand over to.
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        {
            // A second launch on the same home makes the running copy show its main window, whose
            // Home the checks below read, and then ends by itself.
            orvel::testsupport::DesktopProgram again(ORVEL_SHELL_PROGRAM, home, environment);
            ASSERT_TRUE(eventually([&] { return again.ended(); }, 15s));
        }
        orvel::testsupport::AccessibilityTree tree;
        // This wait comes before the two absence checks: on a Home not yet filled in, they would
        // pass without proving anything.
        EXPECT_TRUE(eventually(
            [&] {
                return tree.first(shell.pid(), "Microphone, Screen Reading and the engine are all ready").has_value();
            },
            30s))
            << orvel::testsupport::homeRow(tree, shell.pid(), "Recording key over Wayland windows") << "\n"
            << shell.output();
        EXPECT_EQ(orvel::testsupport::homeRow(tree, shell.pid(), "Recording key over Wayland windows"), "");
        EXPECT_FALSE(tree.named(shell.pid(), "Set Up Recording Shortcut").has_value());
        shell.stop();
    }
    // With an error code passed in, a failed removal does not throw and so cannot fail the test.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
