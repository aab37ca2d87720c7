/*
 * Mirrors the shortcut settings in members, which the constructor reads once and the setters keep
 * equal to what they write. The conflict lines combine those members with a fresh look at the
 * store, so a setter must have written its value before they are asked. Two further values come
 * from callbacks instead of the store, the accessibility answer and the sentence about the
 * desktop's own key; pollTrust() re-reads both and reports whether the tab has to be redrawn.
 */
#include "app/settings/tabs/shortcuts_tab_model.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

namespace orvel::settings {

using dictation::RecordingHotkeySettings;
using keys = preferences::SettingsKeys;

// Initializers run in the order the members are declared, and the later ones depend on it: d_
// comes first because every other one reads through it, including the member function call that
// makes the last value. Moving d_ down in the class would make them read an unconstructed object.
ShortcutsTabModel::ShortcutsTabModel(Dependencies dependencies)
    : d_(std::move(dependencies)),
      mode_(RecordingHotkeySettings::recordingMode(*d_.defaults)),
      key_(RecordingHotkeySettings::recordingKey(*d_.defaults)),
      feedbackKey_(RecordingHotkeySettings::storedKey(*d_.defaults, keys::kFeedbackNoteShortcut)),
      feedbackEnabled_(RecordingHotkeySettings::isFeedbackKeyEnabled(*d_.defaults)),
      pasteLastKey_(RecordingHotkeySettings::storedKey(*d_.defaults, keys::kPasteLastShortcut)),
      pasteLastEnabled_(RecordingHotkeySettings::isPasteLastEnabled(*d_.defaults)),
      retryKey_(RecordingHotkeySettings::storedKey(*d_.defaults, keys::kRetryTranscriptionShortcut)),
      retryEnabled_(preferences::SettingsKeys::boolValue(*d_.defaults, keys::kRetryTranscriptionShortcutEnabled)),
      trusted_(d_.accessibilityTrusted && d_.accessibilityTrusted()),
      desktopKeyLine_(readDesktopKeyLine()) {}

void ShortcutsTabModel::setMode(Mode mode) {
    // Choosing the mode already shown leaves the store untouched, so a default that was never
    // stored stays unstored.
    if (mode == mode_) return;
    mode_ = mode;
    d_.defaults->set(keys::kPrimaryRecordingShortcutMode, std::string(dictation::rawValue(mode)));
}

namespace {
// Takes the member by reference, so the shown value and the stored one change together or not at
// all. The key setters differ only in the name and the member they pass.
void writeKey(runtime::SettingsStore& defaults, const char* name, dictation::RecordingHotkeyKey& state,
              dictation::RecordingHotkeyKey key) {
    if (key == state) return;
    state = key;
    defaults.set(name, std::string(dictation::rawValue(key)));
}
void writeSwitch(runtime::SettingsStore& defaults, const char* name, bool& state, bool enabled) {
    if (enabled == state) return;
    state = enabled;
    defaults.set(name, enabled);
}
}  // namespace

void ShortcutsTabModel::setKey(Key key) { writeKey(*d_.defaults, keys::kPrimaryRecordingShortcut, key_, key); }
void ShortcutsTabModel::setFeedbackKey(Key key) {
    writeKey(*d_.defaults, keys::kFeedbackNoteShortcut, feedbackKey_, key);
}
void ShortcutsTabModel::setFeedbackEnabled(bool enabled) {
    writeSwitch(*d_.defaults, keys::kFeedbackNoteShortcutEnabled, feedbackEnabled_, enabled);
}
void ShortcutsTabModel::setPasteLastKey(Key key) {
    writeKey(*d_.defaults, keys::kPasteLastShortcut, pasteLastKey_, key);
}
void ShortcutsTabModel::setPasteLastEnabled(bool enabled) {
    writeSwitch(*d_.defaults, keys::kPasteLastShortcutEnabled, pasteLastEnabled_, enabled);
}
void ShortcutsTabModel::setRetryKey(Key key) {
    writeKey(*d_.defaults, keys::kRetryTranscriptionShortcut, retryKey_, key);
}
void ShortcutsTabModel::setRetryEnabled(bool enabled) {
    writeSwitch(*d_.defaults, keys::kRetryTranscriptionShortcutEnabled, retryEnabled_, enabled);
}

std::optional<std::string> ShortcutsTabModel::recordingKeyNote() const {
    return dictation::RecordingKeyNotes::about(key_);
}

std::optional<std::string> ShortcutsTabModel::feedbackConflict() const {
    // Compares the two members directly, since only the recording key matters here. The paste-last
    // and retry lines below can lose to several shortcuts and leave that decision to the ranking.
    if (feedbackEnabled_ && feedbackKey_ == key_) return text::tx(kFeedbackConflict);
    return std::nullopt;
}

// The double-tap lines ask the ranking over the store as it stands after the writes, so a key
// taken by a switched-off feedback key is no conflict.
std::optional<std::string> ShortcutsTabModel::pasteLastConflict() const {
    // An empty effective key while the switch is on means that the ranking gave the key to another
    // shortcut. With the switch off the store is not asked, and no line is shown.
    if (pasteLastEnabled_ && !RecordingHotkeySettings::effectivePasteLastKey(*d_.defaults))
        return text::tx(kDoubleTapConflict);
    return std::nullopt;
}

std::optional<std::string> ShortcutsTabModel::retryConflict() const {
    if (retryEnabled_ && !RecordingHotkeySettings::effectiveRetryKey(*d_.defaults)) return text::tx(kDoubleTapConflict);
    return std::nullopt;
}

std::optional<SettingsPermissionRow> ShortcutsTabModel::accessibilityRow() const {
    if (trusted_) return std::nullopt;
    return SettingsPermissionRow{false, text::tx(kAccessibilityDeniedTitle), text::tx(kOpenSettingsTitle),
                                 [open = d_.openAccessibilitySettings] {
                                     if (open) open();
                                 }};
}

bool ShortcutsTabModel::pollTrust() {
    // An unset callback counts as "not trusted", here as in the constructor, so the warning row
    // then stays up.
    const bool now = d_.accessibilityTrusted && d_.accessibilityTrusted();
    auto line = readDesktopKeyLine();
    // Both values are compared before either is stored. A tick that finds only a new desktop key,
    // with the accessibility answer unchanged, still returns true.
    if (now == trusted_ && line == desktopKeyLine_) return false;
    trusted_ = now;
    desktopKeyLine_ = std::move(line);
    return true;
}

std::optional<std::string> ShortcutsTabModel::desktopKeyLine() const { return desktopKeyLine_; }

// Yields nothing when the callback is unset or has no key to report. Otherwise it builds the main
// sentence and, for a bound key, may add one about the re-paste key. The result is cached, so
// desktopKeyLine() is only as new as the last poll.
std::optional<std::string> ShortcutsTabModel::readDesktopKeyLine() const {
    const auto key = d_.desktopKey ? d_.desktopKey() : std::nullopt;
    if (!key) return std::nullopt;
    auto line = recordingKeyLine(*key);
    // An unbound key gets the advice to set up a shortcut, and a re-paste sentence after that
    // would not fit, even if a re-paste key is filled in.
    if (key->state.bound && !key->state.rePasteKey.empty())
        // TRANSLATORS: {0} is the re-paste key the desktop binds ("Super+Alt+V", "Ctrl+Alt+V").
        line += " " + text::fill(text::tx("{0} pastes the last dictation again."), {key->state.rePasteKey});
    return line;
}

// The first matching case wins, so the order matters. Unbound comes first because the other
// sentences name a bound key. The chord case with legacy X11 keys must stand before the plain
// chord case, which would otherwise swallow it and lose the advice about modifier keys. Chord
// cases do not look at holdToTalk, so a chord-only key is described as hold-to-talk even when that
// flag is false; the flag only divides the last two sentences.
std::string ShortcutsTabModel::recordingKeyLine(const Dependencies::DesktopKey& key) {
    if (!key.state.bound)
        // TRANSLATORS: {0} is the desktop's name ("sway").
        return text::fill(text::tx("With a Wayland window in front, {0} does not pass this key to Orvel: set up a "
                                   "shortcut in the setup guide."),
                          {key.desktop});
    if (key.chordOnly && key.legacyX11Keys)
        // TRANSLATORS: {0} is the desktop's name ("KDE Plasma"), {1} the chord it binds ("Ctrl+Alt+D").
        return text::fill(
            text::tx("With a Wayland window in front, {0} gives Orvel {1}: hold it to talk, or press to start and "
                     "stop. {0} binds only a chord this way, never a lone modifier key. For one, let it pass the "
                     "modifier keys to X11 applications (System Settings, Applications, Legacy X11 App Support: "
                     "\"Only Meta, Control, Alt and Shift keys\"), or bind Orvel's command to a key in its "
                     "keyboard settings."),
            {key.desktop, key.state.keyDescription});
    if (key.chordOnly)
        // TRANSLATORS: {0} is the desktop's name ("GNOME"), {1} the chord it binds ("Ctrl+Alt+D").
        return text::fill(text::tx("With a Wayland window in front, {0} gives Orvel {1}: hold it to talk, or press to "
                                   "start and stop. {0} binds only a chord this way, never a lone modifier key. For "
                                   "one, bind Orvel's command to a key in its keyboard settings."),
                          {key.desktop, key.state.keyDescription});
    if (key.state.holdToTalk)
        // TRANSLATORS: {0} is the desktop's name ("sway"), {1} the key it binds ("Super+Alt+D").
        return text::fill(
            text::tx(
                "With a Wayland window in front, {0} gives Orvel {1}: hold it to talk, or press to start and stop."),
            {key.desktop, key.state.keyDescription});
    return text::fill(text::tx("With a Wayland window in front, {0} gives Orvel {1}: press it to start and again to "
                               "stop. Hold to talk does not work there."),
                      {key.desktop, key.state.keyDescription});
}

}  // namespace orvel::settings
