// The root's keys: the keyboard (the X display's, or none without one), the recording key, the
// feedback-note key and the double-tap and Escape shortcuts, all on that one keyboard.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dictation/keyboard_event_source.h"
#include "app/dictation/right_shift_hotkey.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/shell/wiring/wire_shortcuts.h"

namespace orvel::runtime {
class OwnSyntheticKeys;
}
namespace orvel::dictation {
class GlobalShortcutsPortal;
}

namespace orvel::shell {

struct KeyWiring {
    using OpenKeyboard = std::function<std::shared_ptr<dictation::KeyboardEventSource>(runtime::Executor&)>;

    std::shared_ptr<dictation::KeyboardEventSource> keyboard;
    std::shared_ptr<dictation::RightShiftHotkey> hotkey;
    // A spoken note goes to the feedback inbox instead of the cursor.
    std::shared_ptr<dictation::RightShiftHotkey> feedbackHotkey;
    ShortcutWiring shortcuts;
    // The desktop's binding of the recording key and the re-paste chord (GNOME 48's and KDE Plasma
    // 6's Wayland), kept for the whole run.
    std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal;

    // Where the desktop binds the re-paste chord: `pasteLast` runs on `main` at each of its presses.
    void onPasteLastChord(runtime::Executor& main, std::function<void()> pasteLast) const;
    // The re-paste chord as the desktop names it while it is bound; none where it is not.
    std::function<std::optional<std::string>()> pasteLastChord() const;

    // `openKeyboard` none: the X display's keyboard, which leaves out the keys `ownKeys` holds.
    static KeyWiring make(runtime::Executor& main, const OpenKeyboard& openKeyboard,
                          std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys, const runtime::DeliveryLogWriter& log,
                          runtime::SettingsStore& defaults);
};

}  // namespace orvel::shell
