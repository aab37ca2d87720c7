// The keys the remote desktop portal's keyboard sends for a text or the paste chord, and whether the
// layouts the user may meet have them: the portal types a key symbol through the session's keymap and
// drops one the active layout lacks, unseen, so a text is typed only where every layout has its keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/delivery/linux/active_keyboard_layout.h"

namespace orvel::delivery::remote_desktop_keys {

// Each key pressed (`true`) or released, in order.
using KeyEvents = std::vector<std::pair<std::int32_t, bool>>;

// The Shift key by its place (evdev code): the tap a session's new keyboard gets first.
inline constexpr std::int32_t kShiftLeftKey = 42;

// The key symbols of `text`, each pressed and released; none when a character is not printable
// ASCII, a newline or a tab.
std::optional<KeyEvents> typedKeys(const std::string& text);
// Ctrl+V, or Ctrl+Shift+V for a terminal (Ctrl+V there is a control character), by the keys' places
// (evdev codes): a layout without a `v` (Russian) still pastes.
KeyEvents pasteChord(bool terminal);
// Why `text` cannot be typed under `layouts` (a character without a key in one of them), none where
// it can; the reason keeps no character of the dictation.
std::optional<std::string> cannotType(const std::string& text, const std::vector<KeyboardLayout>& layouts);
// False where one of `layouts` has no `v`.
bool pasteChordTaken(const std::vector<KeyboardLayout>& layouts);

}  // namespace orvel::delivery::remote_desktop_keys
