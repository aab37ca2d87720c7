// The missing permissions the Home page (and later the setup guide) reminds of, and what each
// reminder's "Turn On" does. On this desktop: the microphone is there when the sound server answers
// with an input source; accessibility is the session's AT-SPI switch with XTest present; screen
// reading is the user's stored consent.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/audio/microphone_permission_status.h"

namespace orvel::mainwindow {

using audio::MicrophonePermissionStatus;

struct HomeReminder {
    enum class Kind { microphone, accessibility, screenRecording };
    Kind kind = Kind::microphone;
    MicrophonePermissionStatus microphone = MicrophonePermissionStatus::authorized;
    bool operator==(const HomeReminder&) const = default;

    // "microphone", "accessibility", "screenRecording".
    std::string identifier() const;
    std::string title() const;
    std::string detail() const;
    // A restricted microphone (no input source to turn on) has no button.
    bool hasTurnOnButton() const;
    // The Turn On button's name, a whole sentence per reminder: a title put into "Turn On {0}"
    // kept its capitals mid-sentence ("Activer Lecture de l'écran").
    std::string turnOnName() const;

    // The missing permissions, microphone first, then accessibility, then screen reading.
    static std::vector<HomeReminder> current(MicrophonePermissionStatus microphone, bool accessibilityTrusted,
                                             bool screenRecordingGranted);
};

// What "Turn On" reaches, per reminder.
struct HomeReminderActions {
    std::function<void()> requestMicrophoneAccess;
    std::function<void()> openMicrophoneSettings;
    std::function<void()> openAccessibilitySettings;
    std::function<void()> openScreenRecordingSettings;

    // Runs the action the reminder's button stands for (nothing for a restricted microphone).
    void turnOn(const HomeReminder& reminder) const;
};

}  // namespace orvel::mainwindow
