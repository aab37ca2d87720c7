// GNOME's remote desktop dialog as the GNOME session tests meet it, and "Allow typing" taken in the
// setup guide as a user takes it; GNOME 48's "Add Keyboard Shortcuts" window answered as a user does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/eventually.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"

namespace orvel::testsupport {

// The dialog's windows on the desktop: GNOME 43 and GNOME 48 spell its title apart.
inline constexpr const char* kRemoteDesktopDialogs =
    "global.get_window_actors().map(a => a.meta_window).filter(w => ['Remote desktop', 'Remote Desktop']"
    ".includes(w.get_title()))";

// Answers xdg-desktop-portal-gnome's remote desktop dialog as the user does: the interaction
// allowed, then Share. GNOME 43 and GNOME 48 spell its texts apart.
inline bool allowRemoteInteraction(AccessibilityTree& tree) {
    using namespace std::chrono_literals;
    long portal = 0;
    const bool shown = eventually(
        [&] {
            const std::string answer =
                gnomeShellEval(std::string("String(") + kRemoteDesktopDialogs + ".map(w => w.get_pid())[0] || 0)");
            const auto at = answer.find("'\"");
            return at != std::string::npos && (portal = std::atol(answer.c_str() + at + 2)) > 0;
        },
        20s);
    // GNOME 48's window names a process id accessibility does not know the dialog by: the portal's
    // own process is asked too.
    const long byName = std::atol(commandOutput("pidof -s xdg-desktop-portal-gnome 2>/dev/null").c_str());
    const auto either = [&](const char* older, const char* newer, const char* action) {
        return eventually(
            [&] {
                for (const long pid : {portal, byName})
                    if (pid > 0 && (tree.act(pid, older, action) || tree.act(pid, newer, action))) return true;
                return false;
            },
            10s);
    };
    return shown && either("Allow remote interaction", "Allow Remote Interaction", "toggle") &&
           either("_Share Share", "Share", "click");
}

// GNOME 48's window asking to add an application's shortcuts, on the desktop.
inline bool addShortcutsWindowShown() {
    return gnomeShellEval(
               "String(global.get_window_actors().filter(a => a.meta_window.get_title() == "
               "'Add Keyboard Shortcuts').length)")
               .find("'\"1\"'") != std::string::npos;
}

// That window answered as the user does: Add.
inline bool addInGnomesShortcutsWindow(AccessibilityTree& tree) {
    using namespace std::chrono_literals;
    if (!eventually(addShortcutsWindowShown, 30s)) return false;
    return eventually(
        [&] {
            const long provider =
                std::atol(commandOutput("pidof -s gnome-control-center-global-shortcuts-provider 2>/dev/null").c_str());
            return provider > 0 && tree.act(static_cast<pid_t>(provider), "Add", "click");
        },
        10s);
}

// GNOME forgets the shortcuts every application added (kept in the desktop's settings), so its
// window asks again: true once they are gone.
inline bool forgetGnomesShortcuts() {
    const char* home = std::getenv("ORVEL_TEST_DESKTOP_HOME");
    return home && std::system(("HOME=" + std::string(home) + " XDG_CONFIG_HOME=" + home +
                                "/.config dconf reset -f /org/gnome/settings-daemon/global-shortcuts/")
                                   .c_str()) == 0;
}

// A remote desktop dialog an earlier test left open (its asker gone) would take this test's answers.
inline void closeRemoteDesktopDialogs() {
    gnomeShellEval(std::string(kRemoteDesktopDialogs) + ".forEach(w => w.delete(global.get_current_time()))");
}

// The settings of a user past the guide's welcome, screen reading and recording key steps, with
// `more` (further members of the object, or none): the guide opens at "Allow typing".
inline std::string atTheAllowTypingStep(const std::string& more) {
    return R"({"shell.onboarding.hasLeftWelcome": true, "shell.onboarding.hasDecidedRecordingShortcut": true, )"
           R"("ScreenContextConsentGranted": true, "shell.onboarding.hasAnsweredUpdateConsent": true, )"
           R"("shell.updateConsentRevision": 2)" +
           (more.empty() ? std::string() : ", " + more) + "}";
}

// The guide's Allow Typing pressed, GNOME's dialog answered, and the step saying "Allowed".
inline ::testing::AssertionResult allowTypingInTheGuide(const ShellProgram& shell, AccessibilityTree& tree) {
    using namespace std::chrono_literals;
    std::optional<Element> allow;
    if (!eventually([&] { return (allow = tree.named(shell.pid(), "Allow Typing")).has_value(); }, 30s))
        return ::testing::AssertionFailure() << "no Allow Typing\n" << shell.output();
    click(*allow);
    if (!allowRemoteInteraction(tree))
        return ::testing::AssertionFailure() << "GNOME's dialog was not answered\n" << shell.deliveryLogText();
    if (!eventually([&] { return tree.named(shell.pid(), "Allowed").has_value(); }, 20s))
        return ::testing::AssertionFailure() << "the step never said Allowed\n"
                                             << shell.deliveryLogText() << shell.output();
    return ::testing::AssertionSuccess();
}

}  // namespace orvel::testsupport
