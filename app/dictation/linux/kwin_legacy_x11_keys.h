// KDE Plasma's "Legacy X11 App Support" (System Settings, Applications), the road by which the
// recording key of this X11 client is heard while a native Wayland window is in front: KWin then
// hands XWayland the modifier keys pressed in any window ("XwaylandEavesdrops=Modifiers" in the
// [Xwayland] group of kwinrc). Written only with the user's consent, never wider than modifier keys,
// and a wider choice of the user's own is left as it is; KWin is asked to reload its settings.
//
// The setup guide calls it: `KwinLegacyX11Keys keys; if (!keys.modifierKeysHeard()) keys.allowModifierKeys();`
#pragma once

#include <filesystem>
#include <string>

#include "app/runtime/desktop_session.h"

namespace orvel::dictation {

class KwinLegacyX11Keys {
public:
    // `kwinrc`: KWin's settings file; `busAddress`: the bus KWin is on (empty: the session bus);
    // `unsetMeans`: what KWin does while the file sets nothing (`unsetDefault`).
    explicit KwinLegacyX11Keys(std::filesystem::path kwinrc = defaultSettingsFile(), std::string busAddress = {},
                               std::string unsetMeans = unsetDefault(runtime::DesktopSession::current()));

    // The setting as KWin reads it: "None", "Modifiers", "Combinations" or "All"; unset, KWin's default.
    std::string eavesdrops() const;
    // KWin's default while kwinrc sets nothing: KWin 5 hands XWayland no keys ("None"); KWin 6 (Plasma
    // 6) the modifier keys already, so Right Alt is heard over native windows with nothing written.
    static std::string unsetDefault(const runtime::DesktopSession& session);
    // Whether KWin hands XWayland at least the modifier keys.
    bool modifierKeysHeard() const;
    // With the user's consent: modifier keys for XWayland (unless already wider), then KWin's reload.
    // false when the file could not be written or KWin did not take the reload.
    bool allowModifierKeys();

    // $XDG_CONFIG_HOME/kwinrc, else ~/.config/kwinrc.
    static std::filesystem::path defaultSettingsFile();

private:
    std::filesystem::path kwinrc_;
    std::string busAddress_;
    std::string unsetMeans_;
};

}  // namespace orvel::dictation
