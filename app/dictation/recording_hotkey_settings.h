// The right-hand modifier keys that the recording shortcuts use, the ways of using the recording key,
// and the effective key of each shortcut: when two shortcuts name the same key, the higher-ranked
// one keeps it (recording key, feedback-note key, paste-last, retranscribe).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/preferences/settings_keys.h"
#include "app/runtime/settings_store.h"

namespace orvel::dictation {

enum class RecordingHotkeyKey { rightShift, rightOption, rightControl, rightCommand };
enum class RecordingHotkeyMode { hybrid, hold, toggle };

inline constexpr std::array<RecordingHotkeyKey, 4> kAllRecordingHotkeyKeys = {
    RecordingHotkeyKey::rightShift, RecordingHotkeyKey::rightOption, RecordingHotkeyKey::rightControl,
    RecordingHotkeyKey::rightCommand};
inline constexpr std::array<RecordingHotkeyMode, 3> kAllRecordingHotkeyModes = {
    RecordingHotkeyMode::hybrid, RecordingHotkeyMode::hold, RecordingHotkeyMode::toggle};

const char* rawValue(RecordingHotkeyKey key);
const char* rawValue(RecordingHotkeyMode mode);
std::string displayName(RecordingHotkeyKey key);
std::string displayName(RecordingHotkeyMode mode);
std::optional<RecordingHotkeyKey> recordingHotkeyKey(std::string_view raw);
std::optional<RecordingHotkeyMode> recordingHotkeyMode(std::string_view raw);

// The keyboard model the key sources work in: one key code per key and its own bit among the
// device-dependent modifier bits of an event's flags.
struct ModifierKeyCodes {
    static constexpr std::uint16_t kEscape = 53;
    // The device-dependent bits of all eight modifier keys.
    static constexpr std::uint64_t kAllModifierBits = 0x207F;
    static constexpr std::uint64_t kLeftControl = 0x1, kLeftShift = 0x2, kRightShift = 0x4, kLeftCommand = 0x8,
                                   kRightCommand = 0x10, kLeftOption = 0x20, kRightOption = 0x40,
                                   kRightControl = 0x2000;
    static constexpr std::uint16_t kLeftShiftCode = 56, kLeftControlCode = 59, kLeftOptionCode = 58,
                                   kLeftCommandCode = 55;

    static std::uint16_t keyCode(RecordingHotkeyKey key);
    static std::uint64_t ownMask(RecordingHotkeyKey key);
    static std::uint64_t otherModifiersMask(RecordingHotkeyKey key) { return kAllModifierBits & ~ownMask(key); }
};

struct RecordingHotkeySettings {
    // Right Alt, unless the keyboard in use gives it another job (AltGr, compose, a layout switch).
    static RecordingHotkeyKey defaultRecordingKey();
    static RecordingHotkeyKey recordingKey(const runtime::SettingsStore& defaults);
    static RecordingHotkeyMode recordingMode(const runtime::SettingsStore& defaults);
    // One of the keys beside the recording key (feedback note, paste last, retry) as stored, or its
    // default from the key table.
    static RecordingHotkeyKey storedKey(const runtime::SettingsStore& defaults, const char* setting);
    static bool isFeedbackKeyEnabled(const runtime::SettingsStore& defaults);
    static std::optional<RecordingHotkeyKey> effectiveFeedbackKey(const runtime::SettingsStore& defaults);
    static bool isPasteLastEnabled(const runtime::SettingsStore& defaults);
    static std::optional<RecordingHotkeyKey> effectivePasteLastKey(const runtime::SettingsStore& defaults);
    static std::optional<RecordingHotkeyKey> effectiveRetryKey(const runtime::SettingsStore& defaults);
};

// What the key pickers and Home say about a key on the keyboard in use: none where it is a plain
// modifier there.
struct RecordingKeyNotes {
    // The key gives no dictation here: its physical key composes, switches the layout or is missing.
    static std::optional<std::string> unavailable(RecordingHotkeyKey key);
    // Why the default is not Right Alt: none unless Right Alt is AltGr here.
    static std::optional<std::string> defaultKey();
    // What AltGr chosen as the recording key costs: none unless `key` is Right Alt and it is AltGr here.
    static std::optional<std::string> altGrCost(RecordingHotkeyKey key);
    // The one line the key pickers show under the recording key: the first of the three that applies.
    static std::optional<std::string> about(RecordingHotkeyKey key);
    // Once, for a user set up before (an older build took Right Alt for everyone) who never chose a
    // key, on a keyboard where Right Alt is AltGr: the key is another now, named with where it is
    // changed. Taking it marks it told; none when there is nothing to tell.
    static std::optional<std::string> takeDefaultKeyChangeNotice(runtime::SettingsStore& defaults);
};

}  // namespace orvel::dictation
