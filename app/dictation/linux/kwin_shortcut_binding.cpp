#include "app/dictation/linux/kwin_shortcut_binding.h"

#include "app/text/interface_text.h"

namespace orvel::dictation {

KwinShortcutBinding::KwinShortcutBinding(KwinLegacyX11Keys keys) : keys_(std::move(keys)) {}

DesktopShortcutState KwinShortcutBinding::state() {
    DesktopShortcutState state;
    state.bound = keys_.modifierKeysHeard();
    state.holdToTalk = true;
    if (state.bound) state.keyDescription = "Right Alt";
    return state;
}

std::optional<std::string> KwinShortcutBinding::write() {
    if (keys_.allowModifierKeys()) return std::nullopt;
    // Written but not reloaded: KWin reads it at the next login.
    if (keys_.modifierKeysHeard())
        return text::tx("The setting is saved, but KDE Plasma did not reload it: log out and back in to use it.");
    return text::tx("Orvel could not save KDE Plasma's Legacy X11 App Support setting.");
}

std::string KwinShortcutBinding::instructions() const {
    return text::tx(
        "Orvel lets KDE Plasma pass the modifier keys (Meta, Control, Alt and Shift) to X11 applications, so "
        "holding Right Alt starts a dictation over any window. In System Settings this is Applications, Legacy X11 "
        "App Support: \"Only Meta, Control, Alt and Shift keys\".");
}

}  // namespace orvel::dictation
