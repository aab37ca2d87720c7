// The Shortcuts tab: an editor of the eight shortcut keys of the standard settings. It reads them
// once when the tab is made and writes each change at once; the shortcut monitors follow the store
// themselves. It says when a key is off because a higher-ranked shortcut holds it, and while the
// desktop's accessibility is off (no shortcut can read a key then) it offers to turn it on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/dictation/desktop_shortcut_binding.h"
#include "app/dictation/recording_hotkey_settings.h"
#include "app/runtime/settings_store.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

// A status line for one desktop permission: granted, or missing with one button that leads to the fix.
struct SettingsPermissionRow {
    bool isGranted = false;
    std::string deniedTitle;
    std::string openSettingsTitle;
    std::function<void()> openSettings;

    // "Granted" or the denied title.
    std::string text() const { return isGranted ? text::tx("Granted") : deniedTitle; }
    bool showsButton() const { return !isGranted; }
};

class ShortcutsTabModel {
public:
    using Key = dictation::RecordingHotkeyKey;
    using Mode = dictation::RecordingHotkeyMode;

    struct Dependencies {
        runtime::SettingsStore* defaults = nullptr;
        // Whether the desktop lets the shortcuts read key presses; asked once at creation and at every poll.
        std::function<bool()> accessibilityTrusted;
        // Turns the desktop's accessibility on (the warning row's button).
        std::function<void()> openAccessibilitySettings;
        // On a Wayland session: the desktop that binds the recording key over its native windows, and
        // what it binds; unset or none on X11. Asked at creation and at every poll.
        struct DesktopKey {
            std::string desktop;
            dictation::DesktopShortcutState state;
            // The desktop's shortcuts portal binds the key: a chord, never a lone modifier.
            bool chordOnly = false;
            // KWin's Legacy X11 App Support can pass the modifier keys to the X11 key watch.
            bool legacyX11Keys = false;
        };
        std::function<std::optional<DesktopKey>()> desktopKey;
    };

    // The keys are read from X11 either way; what the switch gates is reading the field in front.
    static constexpr const char* kAccessibilityDeniedTitle =
        N_("Desktop accessibility is off — Orvel can't read the field you dictate into");
    static constexpr const char* kOpenSettingsTitle = N_("Turn On");
    static constexpr const char* kFeedbackConflict =
        N_("This is the same key as dictation, so the feedback key is off until you pick another one.");
    static constexpr const char* kDoubleTapConflict =
        N_("This key is taken by another Orvel shortcut, so this action is off until you pick a different one.");
    static constexpr int kTrustPollMilliseconds = 1000;

    explicit ShortcutsTabModel(Dependencies dependencies);

    Mode mode() const { return mode_; }
    Key key() const { return key_; }
    Key feedbackKey() const { return feedbackKey_; }
    bool feedbackEnabled() const { return feedbackEnabled_; }
    Key pasteLastKey() const { return pasteLastKey_; }
    bool pasteLastEnabled() const { return pasteLastEnabled_; }
    Key retryKey() const { return retryKey_; }
    bool retryEnabled() const { return retryEnabled_; }
    bool isAccessibilityTrusted() const { return trusted_; }

    // Each writes its key only when the value differs from what the control showed.
    void setMode(Mode mode);
    void setKey(Key key);
    void setFeedbackKey(Key key);
    void setFeedbackEnabled(bool enabled);
    void setPasteLastKey(Key key);
    void setPasteLastEnabled(bool enabled);
    void setRetryKey(Key key);
    void setRetryEnabled(bool enabled);

    // The line under the recording key, from what the keyboard in use does with it: the key does
    // nothing here, AltGr chosen and what that costs, or why the default is not Right Alt.
    std::optional<std::string> recordingKeyNote() const;
    // The lines under the three sections; none while the shortcut is in force or switched off.
    std::optional<std::string> feedbackConflict() const;
    std::optional<std::string> pasteLastConflict() const;
    std::optional<std::string> retryConflict() const;

    // On a Wayland session, the key the desktop gave for its native windows and whether hold-to-talk
    // works there; none on X11.
    std::optional<std::string> desktopKeyLine() const;

    // The warning row, present only while accessibility is off.
    std::optional<SettingsPermissionRow> accessibilityRow() const;
    // One tick of the 1 s poll; true when the answer (or the desktop's key) changed.
    bool pollTrust();

private:
    std::optional<std::string> readDesktopKeyLine() const;
    static std::string recordingKeyLine(const Dependencies::DesktopKey& key);

    Dependencies d_;
    Mode mode_;
    Key key_;
    Key feedbackKey_;
    bool feedbackEnabled_;
    Key pasteLastKey_;
    bool pasteLastEnabled_;
    Key retryKey_;
    bool retryEnabled_;
    bool trusted_ = false;
    std::optional<std::string> desktopKeyLine_;
};

}  // namespace orvel::settings
