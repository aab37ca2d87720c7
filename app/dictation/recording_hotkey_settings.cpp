/*
 * Turns the stored settings of the recording shortcuts into the keys that act, and words the notes
 * about those keys. Names read from the settings store are parsed by matching them against
 * rawValue(), and a name that matches nothing gives way to a default. The effective-key methods
 * then follow a ranking: a shortcut is compared with the ones above it and yields on a clash. The
 * notes depend on the keyboard in use; the one-time notice also reads the store and sets a flag
 * there.
 */
#include "app/dictation/recording_hotkey_settings.h"
#include "app/audio/dictation_recorder.h"
#include "app/preferences/recording_keyboard.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

namespace orvel::dictation {

// recordingHotkeyKey() matches stored settings against these strings, so changing one makes values
// saved under the old name unreadable and sends them to the default.
const char* rawValue(RecordingHotkeyKey key) {
    switch (key) {
        case RecordingHotkeyKey::rightShift: return "rightShift";
        case RecordingHotkeyKey::rightOption: return "rightOption";
        case RecordingHotkeyKey::rightControl: return "rightControl";
        case RecordingHotkeyKey::rightCommand: return "rightCommand";
    }
    return "rightOption";
}

const char* rawValue(RecordingHotkeyMode mode) {
    switch (mode) {
        case RecordingHotkeyMode::hybrid: return "hybrid";
        case RecordingHotkeyMode::hold: return "hold";
        case RecordingHotkeyMode::toggle: return "toggle";
    }
    return "hybrid";
}

std::string displayName(RecordingHotkeyKey key) { return audio::recordingKeyName(rawValue(key)); }

std::string displayName(RecordingHotkeyMode mode) {
    switch (mode) {
        case RecordingHotkeyMode::hybrid: return text::tx("Press to start and stop, or hold to talk");
        case RecordingHotkeyMode::hold: return text::tx("Hold to talk, release to finish");
        case RecordingHotkeyMode::toggle: return text::tx("Press to start, press again to finish");
    }
    return {};
}

// The match is exact and case-sensitive: "rightShift" gives a key, "RightShift" gives none. A key
// left out of kAllRecordingHotkeyKeys could not be parsed, even with a name in rawValue().
std::optional<RecordingHotkeyKey> recordingHotkeyKey(std::string_view raw) {
    for (auto key : kAllRecordingHotkeyKeys)
        if (raw == rawValue(key)) return key;
    return std::nullopt;
}

std::optional<RecordingHotkeyMode> recordingHotkeyMode(std::string_view raw) {
    for (auto mode : kAllRecordingHotkeyModes)
        if (raw == rawValue(mode)) return mode;
    return std::nullopt;
}

std::uint16_t ModifierKeyCodes::keyCode(RecordingHotkeyKey key) {
    switch (key) {
        case RecordingHotkeyKey::rightShift: return 60;
        case RecordingHotkeyKey::rightOption: return 61;
        case RecordingHotkeyKey::rightControl: return 62;
        case RecordingHotkeyKey::rightCommand: return 54;
    }
    return 61;
}

// otherModifiersMask() takes this bit out of the eight: for Right Shift, 0x207F without 0x4 leaves
// 0x207B.
std::uint64_t ModifierKeyCodes::ownMask(RecordingHotkeyKey key) {
    switch (key) {
        case RecordingHotkeyKey::rightShift: return kRightShift;
        case RecordingHotkeyKey::rightOption: return kRightOption;
        case RecordingHotkeyKey::rightControl: return kRightControl;
        case RecordingHotkeyKey::rightCommand: return kRightCommand;
    }
    return kRightOption;
}

namespace {

std::optional<RecordingHotkeyKey> parsedKey(const std::string& raw) { return recordingHotkeyKey(raw); }

}  // namespace

RecordingHotkeyKey RecordingHotkeySettings::defaultRecordingKey() {
    // The keyboard names its default as a raw string; one that matches no key here becomes Right
    // Alt.
    return recordingHotkeyKey(preferences::RecordingKeyboard::current().defaultRecordingKey())
        .value_or(RecordingHotkeyKey::rightOption);
}

RecordingHotkeyKey RecordingHotkeySettings::recordingKey(const runtime::SettingsStore& defaults) {
    // Its default follows the keyboard in use, so the key table holds none for it.
    if (const auto stored = defaults.stringValue(preferences::SettingsKeys::kPrimaryRecordingShortcut))
        if (const auto key = recordingHotkeyKey(*stored)) return *key;
    // Reached both when nothing is stored and when the stored name does not parse. The result is
    // not written back, so it follows the keyboard until a key is stored.
    return defaultRecordingKey();
}

RecordingHotkeyKey RecordingHotkeySettings::storedKey(const runtime::SettingsStore& defaults, const char* setting) {
    return preferences::SettingsKeys::parsedString(defaults, setting, parsedKey);
}

RecordingHotkeyMode RecordingHotkeySettings::recordingMode(const runtime::SettingsStore& defaults) {
    return preferences::SettingsKeys::parsedString(defaults, preferences::SettingsKeys::kPrimaryRecordingShortcutMode,
                                                   [](const std::string& raw) { return recordingHotkeyMode(raw); });
}

bool RecordingHotkeySettings::isFeedbackKeyEnabled(const runtime::SettingsStore& defaults) {
    return preferences::SettingsKeys::boolValue(defaults, preferences::SettingsKeys::kFeedbackNoteShortcutEnabled);
}

// The key the feedback note really gets: none when the shortcut is off or the recording key
// already uses it. The setting stays as stored, so the shortcut comes back once the recording key
// moves elsewhere.
std::optional<RecordingHotkeyKey> RecordingHotkeySettings::effectiveFeedbackKey(
    const runtime::SettingsStore& defaults) {
    if (!isFeedbackKeyEnabled(defaults)) return std::nullopt;
    auto key = storedKey(defaults, preferences::SettingsKeys::kFeedbackNoteShortcut);
    if (key == recordingKey(defaults)) return std::nullopt;
    return key;
}

bool RecordingHotkeySettings::isPasteLastEnabled(const runtime::SettingsStore& defaults) {
    return preferences::SettingsKeys::boolValue(defaults, preferences::SettingsKeys::kPasteLastShortcutEnabled);
}

std::optional<RecordingHotkeyKey> RecordingHotkeySettings::effectivePasteLastKey(
    const runtime::SettingsStore& defaults) {
    if (!isPasteLastEnabled(defaults)) return std::nullopt;
    auto key = storedKey(defaults, preferences::SettingsKeys::kPasteLastShortcut);
    // A feedback shortcut that is off or has lost its key is an empty optional here, which equals
    // no key, so it blocks nothing below it.
    if (key == recordingKey(defaults) || key == effectiveFeedbackKey(defaults)) return std::nullopt;
    return key;
}

std::optional<RecordingHotkeyKey> RecordingHotkeySettings::effectiveRetryKey(const runtime::SettingsStore& defaults) {
    if (!preferences::SettingsKeys::boolValue(defaults, preferences::SettingsKeys::kRetryTranscriptionShortcutEnabled))
        return std::nullopt;
    auto key = storedKey(defaults, preferences::SettingsKeys::kRetryTranscriptionShortcut);
    // Last in the ranking. With Right Alt for recording, feedback off and Right Shift stored for
    // both paste-last and retry, paste-last keeps Right Shift and retry gets none; with paste-last
    // off, retry gets Right Shift.
    if (key == recordingKey(defaults) || key == effectiveFeedbackKey(defaults) ||
        key == effectivePasteLastKey(defaults))
        return std::nullopt;
    return key;
}

std::optional<std::string> RecordingKeyNotes::unavailable(RecordingHotkeyKey key) {
    if (preferences::RecordingKeyboard::current().isAvailable(rawValue(key))) return std::nullopt;
    return text::fill(text::tx("{0} does something else on this keyboard, so it can't start a dictation — choose "
                               "another key in Settings → Shortcuts."),
                      {displayName(key)});
}

std::optional<std::string> RecordingKeyNotes::defaultKey() {
    if (preferences::RecordingKeyboard::current().rightAlt != preferences::RecordingKeyboard::Use::altGr)
        return std::nullopt;
    return text::fill(
        text::tx("AltGr (Right Alt) types characters such as @ and € on this keyboard, so the dictation key is {0}."),
        {displayName(RecordingHotkeySettings::defaultRecordingKey())});
}

std::optional<std::string> RecordingKeyNotes::altGrCost(RecordingHotkeyKey key) {
    if (key != RecordingHotkeyKey::rightOption ||
        preferences::RecordingKeyboard::current().rightAlt != preferences::RecordingKeyboard::Use::altGr)
        return std::nullopt;
    return text::tx(
        "AltGr types characters such as @ and € on this keyboard: typing one can start a recording that is thrown "
        "away at once, and with Hold to talk every one does.");
}

std::optional<std::string> RecordingKeyNotes::takeDefaultKeyChangeNotice(runtime::SettingsStore& defaults) {
    using preferences::SettingsKeys;
    // Every condition is tested before anything is written, so a call that returns none here
    // leaves the flag unset and a later call can still give the notice.
    if (SettingsKeys::kToldAltGrDefaultKey.read(defaults) || !SettingsKeys::kHasCompletedOnboarding.read(defaults) ||
        defaults.hasStoredValue(SettingsKeys::kPrimaryRecordingShortcut) ||
        preferences::RecordingKeyboard::current().rightAlt != preferences::RecordingKeyboard::Use::altGr)
        return std::nullopt;
    // The flag is set before the text is returned, so the caller must show what it gets: the next
    // call finds the flag and returns none.
    defaults.set(SettingsKeys::kToldAltGrDefaultKey.name, true);
    return text::fill(text::tx("Your dictation key is now {0}: AltGr (Right Alt) types characters such as @ and € on "
                               "this keyboard. You can change it in Settings → Shortcuts."),
                      {displayName(RecordingHotkeySettings::defaultRecordingKey())});
}

std::optional<std::string> RecordingKeyNotes::about(RecordingHotkeyKey key) {
    if (auto note = unavailable(key)) return note;
    if (auto note = altGrCost(key)) return note;
    // defaultKey() explains the default key, so it is asked only when `key` is that default; under
    // another key the line would describe one the user is not looking at.
    if (key == RecordingHotkeySettings::defaultRecordingKey()) return defaultKey();
    return std::nullopt;
}

}  // namespace orvel::dictation
