// The recording key bound by the desktop's own shortcut portal, as a user meets it on KDE Plasma 6's
// Wayland: the launch binds the chord without a question, and the desktop firing it over a native Qt
// window starts a dictation there, its repeats no second press; the words land in the field. KWin
// fires the shortcut here through its own shortcut service: the test desktop's keyboard (the remote
// desktop portal's keys) does not reach KWin's global shortcuts. On KWin 5.27, whose portal binds
// nothing, the launch says so.
#include <gtest/gtest.h>
// Before X11's macros, for the test files built together with this one.
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "orvel_build_paths.h"
#include "testsupport/field_window.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using namespace std::chrono_literals;

bool portalOffersShortcuts() {
    return commandOutput(
               "timeout 10 gdbus call --session --dest org.freedesktop.portal.Desktop "
               "--object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get "
               "org.freedesktop.portal.GlobalShortcuts version 2>/dev/null")
               .find("uint32") != std::string::npos;
}

// KWin's shortcut service firing the application's "recording" shortcut, as the chord would: the
// component the portal made for the application's session is the one holding that shortcut.
bool kwinFiresTheRecordingShortcut() {
    const std::string components = commandOutput(
        "timeout 10 gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel "
        "--method org.kde.KGlobalAccel.allComponents 2>/dev/null");
    for (auto at = components.find("'/component/"); at != std::string::npos;
         at = components.find("'/component/", at + 1)) {
        const std::string path = components.substr(at + 1, components.find('\'', at + 1) - at - 1);
        const std::string names = commandOutput(
            "timeout 10 gdbus call --session --dest org.kde.kglobalaccel "
            "--object-path " +
            path + " --method org.kde.kglobalaccel.Component.shortcutNames 2>/dev/null");
        if (names.find("'recording'") == std::string::npos || path.find("/component/token_orvel") == std::string::npos)
            continue;
        return std::system(("timeout 10 gdbus call --session --dest org.kde.kglobalaccel --object-path " + path +
                            " --method org.kde.kglobalaccel.Component.invokeShortcut recording default >/dev/null")
                               .c_str()) == 0;
    }
    return false;
}

TEST(DesktopShortcutDesktopTest, UnderKWinTheChordIsBoundAtLaunchAndFiringItDictatesIntoANativeQtField) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    if (!portalOffersShortcuts()) GTEST_SKIP() << "this desktop's portal offers no GlobalShortcuts";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-chord-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    // Removed however the test ends, after the shell below.
    struct Scratch {
        fs::path folder;
        ~Scratch() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removed{scratch};
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        // KWin 5.27's portal binds nothing for an application outside a sandbox (its list comes back
        // empty): the launch says so and leaves the keys to the older roads.
        const char* debian = std::getenv("ORVEL_TEST_DESKTOP_DEBIAN");
        if (!debian || std::string(debian) != "13") {
            EXPECT_TRUE(eventually(
                [&] { return shell.output().find("the desktop bound no recording key") != std::string::npos; }, 30s))
                << shell.output();
            return;
        }
        // Bound at launch, with no question asked, as the chord the application proposed.
        ASSERT_TRUE(eventually(
            [&] { return shell.output().find("recording key bound by the desktop: Ctrl+Alt+D") != std::string::npos; },
            30s))
            << shell.output();

        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        orvel::testsupport::QtFieldWindow field("", "field", "Hello.");
        ::unsetenv("QT_QPA_PLATFORM");
        ASSERT_EQ(field.line(60s), "ready");
        ASSERT_TRUE(eventually([] { return !orvel::testsupport::x11WindowInFront(); }, 10s));

        const std::size_t logFrom = shell.deliveryLogText().size();
        auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
        ASSERT_TRUE(kwinFiresTheRecordingShortcut());
        ASSERT_TRUE(eventually([&] { return roundLog().find("pill stage: listening") != std::string::npos; }, 10s))
            << roundLog() << shell.output();
        {
            // The desktop repeats the shortcut while it is held: no second press.
            ASSERT_TRUE(kwinFiresTheRecordingShortcut());
            orvel::testsupport::PacedMicrophone microphone(speech);
            ASSERT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        EXPECT_EQ(roundLog().find("pill stage: idle"), std::string::npos) << "ended by a repeat\n" << roundLog();
        const std::string output = shell.output();
        const auto first = output.find("recording chord pressed");
        ASSERT_NE(first, std::string::npos) << output;
        EXPECT_EQ(output.find("recording chord pressed", first + 1), std::string::npos) << output;
        // The service fires no release: the dictation is ended by the desktop's command instead.
        ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "stop"), 0);
        std::string typed;
        EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "Hello. hello world test"; }, 30s))
            << typed << "\n"
            << roundLog();
    }
}

}  // namespace
