// The missing permissions the Home page (and later the setup guide) reminds of, and what each
// reminder's "Turn On" does. On this desktop: the microphone is there when the sound server answers
// with an input source; accessibility is the session's AT-SPI switch with XTest present; screen
// reading is the user's stored consent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/microphone_permission_status.h"
#include "app/dictation/desktop_shortcut_binding.h"

namespace orvel::mainwindow {

using audio::MicrophonePermissionStatus;

// On a Wayland session, what reaches a native Wayland window in front (none on X11, where the key
// watch, XTest and the X11 capture reach every window).
struct WaylandRoads {
    std::string desktopName;
    // Text goes into every native window (accessibility or keys), not only onto the clipboard.
    bool typing = false;
    // Where the desktop can ask before an application types keys: asking mends typing.
    bool typingAsksTheDesktop = false;
    dictation::DesktopShortcutState recordingKey;
    // The window's text reaches the recogniser (accessibility, with the user's consent).
    bool screenReading = false;
    // Accessibility types into GTK, Qt and LibreOffice windows; without `typing` the others
    // (Chromium, terminals) get the clipboard only.
    bool typesThroughAccessibility = false;
    bool operator==(const WaylandRoads& other) const {
        return desktopName == other.desktopName && typing == other.typing &&
               typingAsksTheDesktop == other.typingAsksTheDesktop && recordingKey.bound == other.recordingKey.bound &&
               recordingKey.holdToTalk == other.recordingKey.holdToTalk &&
               recordingKey.keyDescription == other.recordingKey.keyDescription &&
               recordingKey.asked == other.recordingKey.asked &&
               recordingKey.rePasteKey == other.recordingKey.rePasteKey && screenReading == other.screenReading &&
               typesThroughAccessibility == other.typesThroughAccessibility;
    }
};

// The recording key a desktop binds, in the words the guide, Home and Settings share.
struct DesktopShortcutTexts {
    // "Super+Alt+D on sway · hold to talk" (or "· press to start and stop"), then where the desktop
    // asks about it, where that is said, then the re-paste key it binds beside it, where it binds one.
    static std::string bound(const std::string& desktop, const dictation::DesktopShortcutState& state);
};

struct HomeReminder {
    // The last two on a Wayland session only: no typing into every native window (it stands in for
    // the accessibility reminder there, and stays while the desktop has not allowed its keys), and no
    // recording key over them.
    enum class Kind { microphone, accessibility, screenRecording, typing, recordingShortcut };
    Kind kind = Kind::microphone;
    MicrophonePermissionStatus microphone = MicrophonePermissionStatus::authorized;
    // The Wayland desktop the last two name.
    std::string desktop;
    // Typing: accessibility reaches GTK, Qt and LibreOffice windows, and only the desktop's
    // permission to type keys is missing (for Chromium, terminals and the others).
    bool throughAccessibility = false;
    bool operator==(const HomeReminder&) const = default;

    // "microphone", "accessibility", "screenRecording", "typing", "recordingShortcut".
    std::string identifier() const;
    std::string title() const;
    std::string detail() const;
    // A restricted microphone (no input source to turn on) has no button.
    bool hasTurnOnButton() const;
    // The Turn On button's name, a whole sentence per reminder: a title put into "Turn On {0}"
    // kept its capitals mid-sentence ("Activer Lecture de l'écran").
    std::string turnOnName() const;

    // The missing permissions, microphone first, then accessibility (typing on a Wayland session,
    // also where accessibility is on but the desktop has not allowed its keys),
    // then screen reading, then the recording key a Wayland desktop has not bound.
    static std::vector<HomeReminder> current(MicrophonePermissionStatus microphone, bool accessibilityTrusted,
                                             bool screenRecordingGranted,
                                             const std::optional<WaylandRoads>& wayland = std::nullopt);
};

// What "Turn On" reaches, per reminder.
struct HomeReminderActions {
    std::function<void()> requestMicrophoneAccess;
    std::function<void()> openMicrophoneSettings;
    std::function<void()> openAccessibilitySettings;
    std::function<void()> openScreenRecordingSettings;
    // The setup guide's Wayland steps: the typing permission (unset: accessibility mends typing), and
    // the recording shortcut.
    std::function<void()> openTypingSetup;
    std::function<void()> openRecordingShortcutSetup;

    // Runs the action the reminder's button stands for (nothing for a restricted microphone).
    void turnOn(const HomeReminder& reminder) const;
};

}  // namespace orvel::mainwindow
