// The recording key on KDE Plasma 5.27 over native Wayland windows: no binding of a command, but the
// X11 key watch hearing the key itself once KDE's "Legacy X11 App Support" hands XWayland the
// modifier keys (`KwinLegacyX11Keys`). Written only after the user agreed; hold-to-talk, since the
// press and the release both arrive. The key is the one the X11 watch arms, named as the keyboard
// in use names it.
#pragma once

#include <optional>
#include <string>

#include "app/dictation/desktop_shortcut_binding.h"
#include "app/dictation/linux/kwin_legacy_x11_keys.h"
#include "app/runtime/settings_store.h"

namespace orvel::dictation {

class KwinShortcutBinding final : public DesktopShortcutBinding {
public:
    // `defaults` holds the user's recording key and outlives the binding.
    KwinShortcutBinding(KwinLegacyX11Keys keys, const runtime::SettingsStore& defaults);

    std::string desktopName() const override { return "KDE Plasma"; }
    bool canWrite() const override { return true; }
    DesktopShortcutState state() override;
    std::optional<std::string> write() override;
    std::string instructions() const override;

private:
    std::string armedKeyName() const;
    KwinLegacyX11Keys keys_;
    const runtime::SettingsStore& defaults_;
};

}  // namespace orvel::dictation
