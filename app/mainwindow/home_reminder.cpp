/*
 * Turns the state of the microphone, accessibility, screen reading and Wayland input into a list
 * of reminders, words each one, and runs what its button stands for. current() builds the list
 * from plain values and stores in each reminder what its text and action need later, so neither
 * asks the system again. The text methods and turnOn() then switch on the kind. A reminder shows
 * the state at the time it was built, so the list has to be built again after a permission
 * changes.
 */
#include "app/mainwindow/home_reminder.h"
#include "app/text/interface_text.h"

namespace orvel::mainwindow {

// Not translated, unlike the title: the value is the same in every interface language and can
// serve as a key.
std::string HomeReminder::identifier() const {
    switch (kind) {
        case Kind::microphone: return "microphone";
        case Kind::accessibility: return "accessibility";
        case Kind::screenRecording: return "screenRecording";
        case Kind::typing: return "typing";
        case Kind::recordingShortcut: return "recordingShortcut";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point out a new kind here.
    return "microphone";
}

std::string HomeReminder::title() const {
    switch (kind) {
        case Kind::microphone: return text::tx("Microphone");
        case Kind::accessibility: return text::tx("Accessibility");
        case Kind::screenRecording: return text::tx("Screen Reading");
        case Kind::typing: return text::tx("Typing into Wayland Windows");
        case Kind::recordingShortcut: return text::tx("Recording Key over Wayland Windows");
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
        case Kind::typing:
            // One kind, two texts. Where accessibility already carries text into some windows, the
            // desktop's consent is what is left, so the text names the desktop. Otherwise
            // dictations end on the clipboard and the text points to accessibility; the desktop
            // field is not used there.
            if (throughAccessibility)
                // TRANSLATORS: {0} is the desktop's name ("GNOME", "KDE Plasma").
                return text::fill(
                    text::tx("{0} has not allowed Orvel to type yet. GTK, Qt and LibreOffice windows get your "
                             "dictations through accessibility; Chromium, terminals and other windows get them on "
                             "the clipboard, for you to paste."),
                    {desktop});
            return text::tx(
                "Orvel can't type into Wayland windows yet: your dictations go onto the clipboard for you to paste. "
                "Turn on desktop accessibility so text goes into GTK, Qt and LibreOffice windows.");
        case Kind::recordingShortcut:
            // TRANSLATORS: {0} is the desktop's name ("sway", "GNOME").
            return text::fill(text::tx("With a Wayland window in front, {0} does not pass the recording key to "
                                       "Orvel. Set up a shortcut that {0} runs for you."),
                              {desktop});
    }
    return {};
}

std::string HomeReminder::turnOnName() const {
    switch (kind) {
        case Kind::microphone: return text::tx("Turn On Microphone");
        case Kind::accessibility: return text::tx("Turn On Accessibility");
        case Kind::screenRecording: return text::tx("Turn On Screen Reading");
        case Kind::typing: return text::tx("Turn On Typing");
        case Kind::recordingShortcut: return text::tx("Set Up Recording Shortcut");
    }
    return {};
}

// Agrees with turnOn(), which has no action for a restricted microphone. The kind is tested too
// because current() copies the microphone status into every reminder: a screen reading reminder
// built while the microphone is restricted keeps its button.
bool HomeReminder::hasTurnOnButton() const {
    return !(kind == Kind::microphone && microphone == MicrophonePermissionStatus::restricted);
}

// The entries are filled by position (kind, microphone, desktop, throughAccessibility), so
// reordering the fields of HomeReminder would shift these values. The list is empty when nothing
// is missing.
std::vector<HomeReminder> HomeReminder::current(MicrophonePermissionStatus microphone, bool accessibilityTrusted,
                                                bool screenRecordingGranted,
                                                const std::optional<WaylandRoads>& wayland) {
    std::vector<HomeReminder> missing;
    const std::string desktop = wayland ? wayland->desktopName : std::string();
    if (microphone != MicrophonePermissionStatus::authorized) missing.push_back({Kind::microphone, microphone, {}});
    // At most one of typing and accessibility is listed. With typing working on Wayland, the else
    // branch still reports missing accessibility. Example: an authorized microphone, screen
    // reading granted, typing false and no key bound give typing, then recordingShortcut, whatever
    // accessibilityTrusted says.
    if (wayland && !wayland->typing)
        missing.push_back({Kind::typing, microphone, desktop, wayland->typesThroughAccessibility});
    else if (!accessibilityTrusted)
        missing.push_back({Kind::accessibility, microphone, {}});
    if (!screenRecordingGranted) missing.push_back({Kind::screenRecording, microphone, {}});
    if (wayland && !wayland->recordingKey.bound) missing.push_back({Kind::recordingShortcut, microphone, desktop});
    return missing;
}

std::string DesktopShortcutTexts::bound(const std::string& desktop, const dictation::DesktopShortcutState& state) {
    // TRANSLATORS: {0} is the key ("Super+Alt+D"), {1} the desktop ("sway").
    const std::string key = text::fill(text::tx("{0} on {1}"), {state.keyDescription, desktop});
    return key + " · " +
           (state.holdToTalk ? text::tx("hold to talk") : text::tx("press to start, press again to stop")) +
           (state.asked.empty() ? std::string() : " · " + state.asked) +
           (state.pasteLastKey.empty()
                ? std::string()
                // TRANSLATORS: {0} is the re-paste key ("Super+Alt+V").
                : " · " + text::fill(text::tx("{0} pastes the last dictation again"), {state.pasteLastKey}));
}

void HomeReminderActions::turnOn(const HomeReminder& reminder) const {
    // Calling an empty std::function throws std::bad_function_call, so an action that was not set
    // is passed over.
    auto run = [](const std::function<void()>& action) {
        if (action) action();
    };
    switch (reminder.kind) {
        case HomeReminder::Kind::microphone:
            // Access that is still undecided can be requested; a denial is taken to the settings
            // instead. The other statuses run nothing.
            if (reminder.microphone == MicrophonePermissionStatus::notDetermined)
                run(requestMicrophoneAccess);
            else if (reminder.microphone == MicrophonePermissionStatus::denied)
                run(openMicrophoneSettings);
            break;
        case HomeReminder::Kind::accessibility: run(openAccessibilitySettings); break;
        case HomeReminder::Kind::screenRecording: run(openScreenRecordingSettings); break;
        case HomeReminder::Kind::typing: run(openTypingSetup ? openTypingSetup : openAccessibilitySettings); break;
        case HomeReminder::Kind::recordingShortcut: run(openRecordingShortcutSetup); break;
    }
}

}  // namespace orvel::mainwindow
