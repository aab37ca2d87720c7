/*
 * Builds the two default tables and reads preferences through them. A typed read asks the store
 * first, then the registered table, then the unset table, and ends at the type's zero value. Both
 * tables are built on first use and kept for the life of the process, so lookups after that cost
 * only a search. storedInteger stands apart: it consults neither table and reports none instead of
 * a default.
 */
#include "app/preferences/settings_keys.h"

#include <cmath>

#include "app/preferences/shell_language_preference.h"
#include "app/runtime/port_base.h"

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
    // The clipboard pair comes from its own function, so its values are written once for both
    // callers.
    defaults.merge(clipboardRestoreDefaults());
    return defaults;
}

runtime::SettingsDictionary SettingsKeys::unsetDefaults() {
    const auto portBase = runtime::portBaseFromEnvironment();
    return {
        {kUpdateChecksAllowed, false},
        {kUpdateConsentAnswered, false},
        {kUpdateConsentRevision, 0},
        {kUpdateFeedURL, ORVEL_UPDATE_FEED_URL},
        {kFeedbackServiceURL, ORVEL_FEEDBACK_SERVICE_URL},
        {kReplacementBridgePort, portBase ? *portBase + 6 : kReplacementBridgePortUnset},
        {kAudioResumptionDelay, 0.0},
        {kRetryTranscriptionShortcutEnabled, false},
        {kPasteLastShortcutEnabled, true},
        {kPasteIntoNonTextTargets, false},
        {kShowAllAudioInputDevices, false},
        {InterfaceLanguageChoice::kKey, "system"},
        // The keys beside the recording key (whose default follows the keyboard), and how it records.
        {kPrimaryRecordingShortcutMode, "hybrid"},
        {kFeedbackNoteShortcut, "rightCommand"},
        {kPasteLastShortcut, "rightShift"},
        {kRetryTranscriptionShortcut, "rightControl"},
        {kAudioRetentionDays, "7"},
        {kInputMode, "streaming"},
        {kStreamingDeliveryGate, "4"},
        {kLearningNotificationsEnabled, true},
    };
}

std::optional<runtime::SettingsValue> SettingsKeys::registeredDefault(const std::string& key) {
    // Read on paths such as every paste: the table is built once.
    static const runtime::SettingsDictionary defaults = registeredDefaults();
    const auto it = defaults.find(key);
    if (it == defaults.end()) return std::nullopt;
    return it->second;
}

std::optional<runtime::SettingsValue> SettingsKeys::defaultValue(const std::string& key) {
    // The registered table is asked first, so it would win for a key named in both.
    if (auto registered = registeredDefault(key)) return registered;
    // The environment's port base is the process's own from its start: built once as well.
    static const runtime::SettingsDictionary unset = unsetDefaults();
    const auto it = unset.find(key);
    if (it == unset.end()) return std::nullopt;
    return it->second;
}

namespace {

// The shared path of the four typed reads below: `read` asks the store for a T, `convert` turns a
// table default into one, and both return an optional.
template <typename T, typename Read, typename Convert>
T tableRead(const runtime::SettingsStore& store, const char* key, Read read, Convert convert) {
    // Tests whether a value is present, not what it is: a stored false, 0 or empty string is
    // returned and does not fall back to the default.
    if (auto value = read(store, key)) return *value;
    const auto fallback = SettingsKeys::defaultValue(key);
    // A default that does not convert to T ends as T{}, just like a key with no default.
    return fallback ? convert(*fallback).value_or(T{}) : T{};
}

}  // namespace

// With nothing stored or registered, kShowLiveTranscript still reads true here, from the table.
bool SettingsKeys::boolValue(const runtime::SettingsStore& store, const char* key) {
    return tableRead<bool>(
        store, key, [](const auto& s, const char* k) { return s.boolValue(k); },
        [](const runtime::SettingsValue& v) { return v.asBool(); });
}

double SettingsKeys::doubleValue(const runtime::SettingsStore& store, const char* key) {
    return tableRead<double>(
        store, key, [](const auto& s, const char* k) { return s.doubleValue(k); },
        [](const runtime::SettingsValue& v) { return v.asDouble(); });
}

std::int64_t SettingsKeys::integerValue(const runtime::SettingsStore& store, const char* key) {
    return tableRead<std::int64_t>(
        store, key, [](const auto& s, const char* k) { return s.intValue(k); },
        [](const runtime::SettingsValue& v) { return v.asInt(); });
}

// Some numeric-looking settings have text defaults, so their type matters to the reader:
// kAudioRetentionDays gives "7" here.
std::string SettingsKeys::stringValue(const runtime::SettingsStore& store, const char* key) {
    return tableRead<std::string>(
        store, key, [](const auto& s, const char* k) { return s.stringValue(k); },
        [](const runtime::SettingsValue& v) { return v.asString(); });
}

// Works on the raw value, so the caller can tell a missing or unusable number from a real 0, which
// integerValue cannot.
std::optional<std::int64_t> SettingsKeys::storedInteger(const runtime::SettingsStore& defaults,
                                                        const std::string& key) {
    const auto value = defaults.object(key);
    if (!value) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&value->value)) return *i;
    if (const auto* d = std::get_if<double>(&value->value)) {
        // 3.0 gives 3, while 3.5, NaN and infinity give none. The bound lies just under 2^53
        // (about 9.007e15), below which a double holds every whole number exactly, and it keeps
        // the cast within the 64-bit range, where an oversized double would be undefined
        // behaviour.
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

}  // namespace orvel::preferences
