// Notices that more than one step of a dictation shows, marked for the interface catalogs and
// translated where shown.
#pragma once

#include <string>

#include "app/dictation/recording_hotkey_settings.h"
#include "app/runtime/settings_store.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

// A paste that was not seen landing: it names the key whose double tap pastes the last dictation
// again, or only History while that shortcut has no key.
inline std::string unseenPasteNotice(const runtime::SettingsStore* defaults) {
    const auto key = defaults ? RecordingHotkeySettings::effectivePasteLastKey(*defaults)
                              : std::optional<RecordingHotkeyKey>(RecordingHotkeyKey::rightShift);
    if (!key)
        return text::tx("Orvel couldn't see the text arrive in the field. If it is missing, copy it from History.");
    return text::fill(text::tx("Orvel couldn't see the text arrive in the field. If it is missing, tap {0} twice to "
                               "paste it again, or copy it from History."),
                      {displayName(*key)});
}

}  // namespace orvel::dictation
