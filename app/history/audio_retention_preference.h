// How long the recordings of dictations stay on this machine: one user choice, stored as its raw
// value under "AudioRetentionDays" in the standard settings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/preferences/settings_keys.h"
#include "app/runtime/clock.h"

namespace orvel::runtime {
class SettingsStore;
}

namespace orvel::history {

enum class AudioRetentionPreference { off, oneDay, sevenDays, thirtyDays, forever };

inline constexpr const char* kAudioRetentionDaysKey = preferences::SettingsKeys::kAudioRetentionDays;

struct AudioRetention {
    // Declared order, as the retention picker lists them.
    static constexpr std::array<AudioRetentionPreference, 5> allCases{
        AudioRetentionPreference::off, AudioRetentionPreference::oneDay, AudioRetentionPreference::sevenDays,
        AudioRetentionPreference::thirtyDays, AudioRetentionPreference::forever};
    // The choice while none is stored.
    // The choice while none is stored: the key table's.
    static AudioRetentionPreference defaultChoice();

    // "off", "1", "7", "30", "forever"; also the identity of a case in pickers.
    static const char* rawValue(AudioRetentionPreference choice);
    // Exact, case-sensitive match of the five raw values.
    static std::optional<AudioRetentionPreference> fromRawValue(std::string_view raw);
    static const char* displayName(AudioRetentionPreference choice);
    // The age window; none for `off` (nothing kept) and `forever` (no age limit). A day is 86,400 s.
    static std::optional<runtime::Seconds> ageWindow(AudioRetentionPreference choice);

    static void set(AudioRetentionPreference choice, runtime::SettingsStore& settings);
    // The reading rule: a missing or unknown stored value reads as `sevenDays` and is left as it is.
    static AudioRetentionPreference current(const runtime::SettingsStore& settings);
};

}  // namespace orvel::history
