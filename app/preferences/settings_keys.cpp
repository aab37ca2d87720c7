#include "app/preferences/settings_keys.h"

#include <cmath>

namespace orvel::preferences {

runtime::SettingsDictionary SettingsKeys::clipboardRestoreDefaults() {
    return {
        {kRestoreClipboardAfterPaste, kRestoreClipboardAfterPasteRegistered},
        {kClipboardRestoreDelay, kClipboardRestoreDelayRegistered},
    };
}

runtime::SettingsDictionary SettingsKeys::registeredDefaults() {
    runtime::SettingsDictionary defaults = {
        {kWaveformStyle, "voiceRipple"},
        {kShowLiveTranscript, true},
        {kUseAppleScriptPaste, false},
        {kIsSystemMuteEnabled, true},
        {kFeedbackNoteShortcutEnabled, true},
        {kSkipShortEnhancement, true},
        {kShortEnhancementWordThreshold, 3},
        {kStreamingFinishPolishEnabled, true},
        {kStreamingAgreementN, kStreamingAgreementNFallback},
        {kStreamingCommitLagUnits, kStreamingCommitLagUnitsFallback},
        {kPolishEngineSelection, kRegisteredPolishEngine},
    };
    defaults.merge(clipboardRestoreDefaults());
    return defaults;
}

std::optional<runtime::SettingsValue> SettingsKeys::registeredDefault(const std::string& key) {
    const auto defaults = registeredDefaults();
    const auto it = defaults.find(key);
    if (it == defaults.end()) return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> SettingsKeys::storedInteger(const runtime::SettingsStore& defaults,
                                                        const std::string& key) {
    const auto value = defaults.object(key);
    if (!value) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&value->value)) return *i;
    if (const auto* d = std::get_if<double>(&value->value)) {
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

}  // namespace orvel::preferences
