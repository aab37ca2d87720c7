#include "app/shell/shell_defaults.h"

namespace orvel {

SettingsDictionary ShellDefaults::values() {
    return {
        {"WaveformStyle", "voiceRipple"},
        {"ShowLiveTranscript", true},
        {"restoreClipboardAfterPaste", true},
        {"clipboardRestoreDelay", 2.0},
        {"useAppleScriptPaste", false},
        {"isSystemMuteEnabled", true},
        {"feedbackNoteShortcutEnabled", true},
        {"SkipShortEnhancement", true},
        {"ShortEnhancementWordThreshold", 3},
        {"StreamingFinishPolishEnabled", true},
        {"StreamingAgreementN", 2},
        {"StreamingCommitLagUnits", 4},
        {"PolishEngineSelection", "apple-intelligence"},
    };
}

void ShellDefaults::registerDefaults(SettingsStore& defaults) { defaults.registerDefaults(values()); }

}  // namespace orvel
