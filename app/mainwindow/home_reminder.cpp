#include "app/mainwindow/home_reminder.h"
#include "app/text/interface_text.h"

namespace orvel::mainwindow {

std::string HomeReminder::identifier() const {
    switch (kind) {
        case Kind::microphone: return "microphone";
        case Kind::accessibility: return "accessibility";
        case Kind::screenRecording: return "screenRecording";
    }
    return "microphone";
}

std::string HomeReminder::title() const {
    switch (kind) {
        case Kind::microphone: return text::tx("Microphone");
        case Kind::accessibility: return text::tx("Accessibility");
        case Kind::screenRecording: return text::tx("Screen Reading");
    }
    return {};
}

std::string HomeReminder::detail() const {
    switch (kind) {
        case Kind::microphone:
            // The sound server lists no input source: nothing to grant, only something to connect.
            return microphone == MicrophonePermissionStatus::notDetermined
                       ? text::tx("Orvel needs the microphone to hear you.")
                       : text::tx("No microphone found. Connect one, or check that the sound server is running.");
        case Kind::accessibility:
            return text::tx(
                "Orvel types without desktop accessibility, but needs it to read the field: to learn from your "
                "corrections, "
                "check that the text landed and polish it in place.");
        case Kind::screenRecording:
            return text::tx("Let Orvel read the text on screen so it recognises the names and terms you see.");
    }
    return {};
}

std::string HomeReminder::turnOnName() const {
    switch (kind) {
        case Kind::microphone: return text::tx("Turn On Microphone");
        case Kind::accessibility: return text::tx("Turn On Accessibility");
        case Kind::screenRecording: return text::tx("Turn On Screen Reading");
    }
    return {};
}

bool HomeReminder::hasTurnOnButton() const {
    return !(kind == Kind::microphone && microphone == MicrophonePermissionStatus::restricted);
}

std::vector<HomeReminder> HomeReminder::current(MicrophonePermissionStatus microphone, bool accessibilityTrusted,
                                                bool screenRecordingGranted) {
    std::vector<HomeReminder> missing;
    if (microphone != MicrophonePermissionStatus::authorized) missing.push_back({Kind::microphone, microphone});
    if (!accessibilityTrusted) missing.push_back({Kind::accessibility, microphone});
    if (!screenRecordingGranted) missing.push_back({Kind::screenRecording, microphone});
    return missing;
}

void HomeReminderActions::turnOn(const HomeReminder& reminder) const {
    auto run = [](const std::function<void()>& action) {
        if (action) action();
    };
    switch (reminder.kind) {
        case HomeReminder::Kind::microphone:
            if (reminder.microphone == MicrophonePermissionStatus::notDetermined)
                run(requestMicrophoneAccess);
            else if (reminder.microphone == MicrophonePermissionStatus::denied)
                run(openMicrophoneSettings);
            break;
        case HomeReminder::Kind::accessibility: run(openAccessibilitySettings); break;
        case HomeReminder::Kind::screenRecording: run(openScreenRecordingSettings); break;
    }
}

}  // namespace orvel::mainwindow
