/*
 * Presents KWin's setting as a desktop shortcut binding: bound means that KWin passes the modifier
 * keys on, not that a command is tied to a key. The file work and the reload are left to
 * KwinLegacyX11Keys, while the key's name comes from the user's settings.
 */
#include "app/dictation/linux/kwin_shortcut_binding.h"

#include "app/dictation/recording_hotkey_settings.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

KwinShortcutBinding::KwinShortcutBinding(KwinLegacyX11Keys keys, const runtime::SettingsStore& defaults)
    : keys_(std::move(keys)), defaults_(defaults) {}

// Looked up on each call, so a changed recording key shows up in the state and the instructions
// without a new binding.
std::string KwinShortcutBinding::armedKeyName() const {
    return displayName(RecordingHotkeySettings::recordingKey(defaults_));
}

DesktopShortcutState KwinShortcutBinding::state() {
    DesktopShortcutState state;
    state.bound = keys_.modifierKeysHeard();
    state.holdToTalk = true;
    if (state.bound) state.keyDescription = armedKeyName();
    return state;
}

std::optional<std::string> KwinShortcutBinding::write() {
    // A false result covers both a failed save and a failed reload, so the file is read again to
    // choose the message.
    if (keys_.allowModifierKeys()) return std::nullopt;
    // Written but not reloaded: KWin reads it at the next login.
    if (keys_.modifierKeysHeard())
        return text::tx("The setting is saved, but KDE Plasma did not reload it: log out and back in to use it.");
    return text::tx("Orvel could not save KDE Plasma's Legacy X11 App Support setting.");
}

std::string KwinShortcutBinding::instructions() const {
    // TRANSLATORS: {0} is the recording key's name ("Right Control").
    return text::fill(text::tx("Orvel lets KDE Plasma pass the modifier keys (Meta, Control, Alt and Shift) to X11 "
                               "applications, so holding {0} starts a dictation over any window. In System Settings "
                               "this is Applications, Legacy X11 App Support: \"Only Meta, Control, Alt and Shift "
                               "keys\"."),
                      {armedKeyName()});
}

}  // namespace orvel::dictation
