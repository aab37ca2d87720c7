/*
 * Turns the retention choice into the text kept in settings and back, and into the age limit
 * applied to recordings. `set` writes the text from `rawValue`; `current` and `defaultChoice` hand
 * `fromRawValue` to the settings-key helpers as their parser, so reading and writing share one
 * table.
 */
#include "app/history/audio_retention_preference.h"

#include "app/runtime/settings_store.h"
#include "app/text/interface_text.h"

namespace orvel::history {

namespace {
constexpr double kSecondsPerDay = 86400.0;
}

// These strings are what settings hold: if one is changed, a choice stored earlier under the old
// text no longer parses.
const char* AudioRetention::rawValue(AudioRetentionPreference choice) {
    switch (choice) {
        case AudioRetentionPreference::off: return "off";
        case AudioRetentionPreference::oneDay: return "1";
        case AudioRetentionPreference::sevenDays: return "7";
        case AudioRetentionPreference::thirtyDays: return "30";
        case AudioRetentionPreference::forever: return "forever";
    }
    // Reached only by a value outside the enumerators, which is then written as `sevenDays`.
    return "7";
}

std::optional<AudioRetentionPreference> AudioRetention::fromRawValue(std::string_view raw) {
    for (const AudioRetentionPreference choice : allCases) {
        // Compares characters, not numbers: "30" gives `thirtyDays`, while "030" or "Forever"
        // matches no case and ends in none.
        if (raw == rawValue(choice)) return choice;
    }
    return std::nullopt;
}

const char* AudioRetention::displayName(AudioRetentionPreference choice) {
    switch (choice) {
        case AudioRetentionPreference::off: return N_("Don't keep recordings");
        case AudioRetentionPreference::oneDay: return N_("Keep for 1 day");
        case AudioRetentionPreference::sevenDays: return N_("Keep for 7 days (default)");
        case AudioRetentionPreference::thirtyDays: return N_("Keep for 30 days");
        case AudioRetentionPreference::forever: return N_("Keep until I delete them");
    }
    return "";
}

// `sevenDays` gives 7 * 86400 = 604800 seconds.
std::optional<runtime::Seconds> AudioRetention::ageWindow(AudioRetentionPreference choice) {
    switch (choice) {
        case AudioRetentionPreference::oneDay: return runtime::Seconds(1 * kSecondsPerDay);
        case AudioRetentionPreference::sevenDays: return runtime::Seconds(7 * kSecondsPerDay);
        case AudioRetentionPreference::thirtyDays: return runtime::Seconds(30 * kSecondsPerDay);
        // Opposite choices share the empty answer, so a caller must tell `off` from `forever`
        // before reading none as "no age limit".
        case AudioRetentionPreference::off:
        case AudioRetentionPreference::forever: return std::nullopt;
    }
    return std::nullopt;
}

void AudioRetention::set(AudioRetentionPreference choice, runtime::SettingsStore& settings) {
    settings.set(kAudioRetentionDaysKey, std::string(rawValue(choice)));
}

AudioRetentionPreference AudioRetention::defaultChoice() {
    return preferences::SettingsKeys::parsedDefault(kAudioRetentionDaysKey,
                                                    [](const std::string& raw) { return fromRawValue(raw); });
}

AudioRetentionPreference AudioRetention::current(const runtime::SettingsStore& settings) {
    // Read as a string the way user defaults read one: a stored number 30 reads as "30".
    return preferences::SettingsKeys::parsedString(settings, kAudioRetentionDaysKey,
                                                   [](const std::string& raw) { return fromRawValue(raw); });
}

}  // namespace orvel::history
