// The one table of the preferences every subsystem agrees on: the values registered as fallbacks at
// every launch, the value every other key reads while unset, every key a library reads or the
// settings backup carries (each spelled here once), and the stores a key lives in. Every preference
// lives in the application's own store ("com.orvelapp.orvel.shell"); only the engine switches
// "OrvelMelFrontEnd" and "OrvelZhdeAdapter" (and polish's short-dictation fallback) are read from
// the earlier application's domain ("com.orvelapp.orvel").
#pragma once

#include <string>

#include "app/runtime/settings_store.h"

namespace orvel::preferences {

struct SettingsKeys {
    // Registered at every launch, in this order; never written to disk.
    static runtime::SettingsDictionary registeredDefaults();
    // The registered value of one key, none when the key has no registered default.
    static std::optional<runtime::SettingsValue> registeredDefault(const std::string& key);
    // The clipboard hand-back's two registered values, which the delivery commands register too.
    static runtime::SettingsDictionary clipboardRestoreDefaults();
    // What each further key reads while nothing is stored: never registered, so a store and its
    // backup hold only what the user set. A key named in neither table reads false, 0 or "".
    static runtime::SettingsDictionary unsetDefaults();
    // The value one key reads while unset: its registered default, else its unset default; none for
    // a key named in neither table.
    static std::optional<runtime::SettingsValue> defaultValue(const std::string& key);

    // Every read of a preference: the stored or registered value, else the table's default, so a
    // store read before the launch registers (or one that never does) sees the same value and no
    // reader writes the default again. A key without a default here reads false, 0 or "".
    static bool boolValue(const runtime::SettingsStore& store, const char* key);
    static double doubleValue(const runtime::SettingsStore& store, const char* key);
    static std::int64_t integerValue(const runtime::SettingsStore& store, const char* key);
    static std::string stringValue(const runtime::SettingsStore& store, const char* key);
    // The string of `key` as `parse` (a string to an optional value) reads it: the stored one, or the
    // table's default where nothing is stored or what is stored does not parse (an older build's).
    template <typename Parse>
    static auto parsedString(const runtime::SettingsStore& store, const char* key, Parse parse) {
        auto parsed = parse(stringValue(store, key));
        using Value = typename decltype(parsed)::value_type;
        return parsed ? Value(*parsed) : parsedDefault(key, parse);
    }
    // The table's default of `key` as `parse` reads it.
    template <typename Parse>
    static auto parsedDefault(const char* key, Parse parse) {
        const auto fallback = defaultValue(key);
        const auto table = parse(fallback ? fallback->asString().value_or(std::string()) : std::string());
        using Value = typename decltype(table)::value_type;
        return table ? Value(*table) : Value{};
    }

    // A switch read in more than one place, with the value it has while nothing is stored.
    struct Flag {
        const char* name;
        bool unset;
        bool read(const runtime::SettingsStore& store) const { return store.boolOr(name, unset); }
    };

    // The setup guide's progress: finished, and the steps a quit resumes after.
    static constexpr Flag kHasCompletedOnboarding{"shell.hasCompletedOnboarding", false};
    static constexpr Flag kHasLeftWelcome{"shell.onboarding.hasLeftWelcome", false};
    static constexpr Flag kHasPromptedMicrophone{"shell.onboarding.hasPromptedMicrophone", false};
    static constexpr Flag kHasPromptedAccessibility{"shell.hasPromptedForAccessibility", false};
    static constexpr Flag kHasPromptedScreenRecording{"shell.onboarding.hasPromptedScreenRecording", false};
    static constexpr Flag kHasDecidedScreenRecording{"shell.onboarding.hasDecidedScreenRecording", false};
    static constexpr Flag kHasFinishedSpeechTest{"shell.onboarding.hasFinishedSpeechTest", false};
    // The Wayland steps, each asked once: the recording key the desktop binds (and, where nothing
    // can be read back, the user's word that they bound it), and the desktop's typing permission.
    static constexpr Flag kHasDecidedRecordingShortcut{"shell.onboarding.hasDecidedRecordingShortcut", false};
    static constexpr Flag kHasBoundRecordingShortcutByHand{"shell.onboarding.hasBoundRecordingShortcutByHand", false};
    // The user added the recording chord in the desktop's own window (GNOME's shortcuts portal): each
    // launch binds it again, which that desktop then answers without a question.
    static constexpr Flag kHasBoundRecordingChordInTheDesktop{"shell.onboarding.hasBoundRecordingChordInTheDesktop",
                                                              false};
    static constexpr Flag kHasDecidedTyping{"shell.onboarding.hasDecidedTyping", false};
    // The user has been told once, at the first dictation into a window Orvel cannot read (sway's
    // native windows without accessibility), how to paste it again.
    static constexpr Flag kHasBeenToldOfUnreadableWindows{"delivery.hasBeenToldOfUnreadableWindows", false};
    // The user has been told once that the recording key they never chose is not Right Alt on their
    // AltGr keyboard (an older build took Right Alt there); the setup guide tells it on its own.
    static constexpr Flag kToldAltGrDefaultKey{"shell.recordingKey.toldAltGrDefault", false};
    // The user has been told once that the desktop's binding of the recording key goes by the
    // letters the keys type (an older guide's sway lines), with the lines that replace it.
    static constexpr Flag kToldRecordingBindingBySymbol{"shell.recordingKey.toldBindingBySymbol", false};
    // X11 lets any client read any window, so reading the screen rests on the user's own consent: off
    // until the user turns it on, and with it off no window is read.
    static constexpr Flag kScreenContextConsentGranted{"ScreenContextConsentGranted", false};
    // On a Wayland session: the desktop's Screenshot portal allowed in the setup guide's screen
    // reading step, so a dictation may take a screenshot where a native window gives no accessible
    // text. Never asked during a dictation without it (GNOME would show its dialog then).
    static constexpr Flag kScreenshotPortalConsentGranted{"ScreenshotPortalConsentGranted", false};
    // Off: only the tray icon, no taskbar entry, and a closed main window hides to the tray.
    static constexpr Flag kShellIsMenuBarOnly{"ShellIsMenuBarOnly", false};

    // The recording keys: each key's stored name, its press mode, and the switches of the optional ones.
    static constexpr const char* kPrimaryRecordingShortcut = "primaryRecordingShortcut";
    static constexpr const char* kPrimaryRecordingShortcutMode = "primaryRecordingShortcutMode";
    static constexpr const char* kFeedbackNoteShortcutEnabled = "feedbackNoteShortcutEnabled";  // registered true
    static constexpr const char* kFeedbackNoteShortcut = "feedbackNoteShortcut";
    static constexpr const char* kPasteLastShortcutEnabled = "pasteLastShortcutEnabled";  // on while unset
    static constexpr const char* kPasteLastShortcut = "pasteLastShortcut";
    static constexpr const char* kRetryTranscriptionShortcutEnabled = "retryTranscriptionShortcutEnabled";
    static constexpr const char* kRetryTranscriptionShortcut = "retryTranscriptionShortcut";

    // Text delivery.
    static constexpr const char* kRestoreClipboardAfterPaste = "restoreClipboardAfterPaste";
    static constexpr bool kRestoreClipboardAfterPasteRegistered = true;
    static constexpr const char* kClipboardRestoreDelay = "clipboardRestoreDelay";  // seconds
    static constexpr double kClipboardRestoreDelayRegistered = 2.0;
    static constexpr const char* kPasteMethod = "pasteMethod";                          // "default" | "appleScript"
    static constexpr const char* kUseAppleScriptPaste = "useAppleScriptPaste";          // registered false
    static constexpr const char* kPasteIntoNonTextTargets = "PasteIntoNonTextTargets";  // false when absent

    // The streamed delivery: whole dictation or streaming, the delivery gate, the closing polish.
    static constexpr const char* kInputMode = "InputMode";
    static constexpr const char* kStreamingDeliveryGate = "StreamingDeliveryGate";
    static constexpr const char* kStreamingFinishPolishEnabled = "StreamingFinishPolishEnabled";  // registered true

    // Sound: the input devices and their order, the start and stop sounds, muting other sound while
    // recording.
    static constexpr const char* kAudioInputMode = "audioInputMode";
    static constexpr const char* kSelectedAudioDeviceUID = "selectedAudioDeviceUID";
    static constexpr const char* kSelectedAudioDeviceModelUID = "selectedAudioDeviceModelUID";
    static constexpr const char* kPrioritizedDevices = "prioritizedDevices";
    static constexpr const char* kShowAllAudioInputDevices = "showAllAudioInputDevices";
    static constexpr const char* kDictationStartSoundName = "dictationStartSoundName";
    static constexpr const char* kDictationStopSoundName = "dictationStopSoundName";
    static constexpr const char* kSystemOutputMuteOwnedDevices = "systemOutputMuteOwnedDevices";
    static constexpr const char* kIsSystemMuteEnabled = "isSystemMuteEnabled";  // registered true
    static constexpr const char* kAudioResumptionDelay = "audioResumptionDelay";

    // The recording indicator's waveform (registered "voiceRipple") and the live transcript (registered on).
    static constexpr const char* kWaveformStyle = "WaveformStyle";
    static constexpr const char* kShowLiveTranscript = "ShowLiveTranscript";
    // How long recordings are kept; the learned-word banner; the update consent.
    static constexpr const char* kAudioRetentionDays = "AudioRetentionDays";
    static constexpr const char* kLearningNotificationsEnabled = "LearningNotificationsEnabled";
    static constexpr const char* kUpdateChecksAllowed = "shell.updateChecksAllowed";
    static constexpr const char* kUpdateConsentAnswered = "shell.onboarding.hasAnsweredUpdateConsent";
    static constexpr const char* kUpdateConsentRevision = "shell.updateConsentRevision";
    // The update feed's address; unset: the build's (CMake ORVEL_UPDATE_FEED_URL, empty: no feed).
    static constexpr const char* kUpdateFeedURL = "UpdateFeedURL";
    // The home cards' feedback service; unset: the build's (ORVEL_FEEDBACK_SERVICE_URL, empty: none).
    static constexpr const char* kFeedbackServiceURL = "homeCards.feedbackServiceURL";
    // The replacement bridge's loopback port; unset: 8730, or its place after ORVEL_PORT_BASE's
    // engine ports when that is set.
    static constexpr const char* kReplacementBridgePort = "ReplacementBridgePort";
    static constexpr std::int64_t kReplacementBridgePortUnset = 8730;

    // Polish skips a dictation of fewer words than the threshold while the switch is on (registered).
    static constexpr const char* kSkipShortEnhancement = "SkipShortEnhancement";
    static constexpr const char* kShortEnhancementWordThreshold = "ShortEnhancementWordThreshold";

    // Polish engine: "qwen3-4b" (the engine's language model) is the only engine that runs on Linux.
    static constexpr const char* kPolishEngineSelection = "PolishEngineSelection";
    static constexpr const char* kRegisteredPolishEngine = "qwen3-4b";

    // Read by the engine environment at each engine start, from the own store.
    static constexpr const char* kStreamingAgreementN = "StreamingAgreementN";
    static constexpr const char* kStreamingCommitLagUnits = "StreamingCommitLagUnits";
    static constexpr std::int64_t kStreamingAgreementNFallback = 2;
    static constexpr std::int64_t kStreamingCommitLagUnitsFallback = 4;
    // Legacy-domain engine switches.
    static constexpr const char* kOrvelMelFrontEnd = "OrvelMelFrontEnd";
    static constexpr const char* kOrvelZhdeAdapter = "OrvelZhdeAdapter";
    // Polish's stored prompts, in the own store.
    static constexpr const char* kCustomPrompts = "customPrompts";
    static constexpr const char* kPolishExcludedApps = "polishExcludedApps";

    // A stored whole number (a double counts when it is integral); text and fractions do not count.
    static std::optional<std::int64_t> storedInteger(const runtime::SettingsStore& defaults, const std::string& key);
};

}  // namespace orvel::preferences
