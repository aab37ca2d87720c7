// The two settings that keep the language model away from a dictation: the short-dictation gate
// (a whole dictation of at most a few words) and the per-application exclusion list.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::polish {

struct ShortPolishGate {
    struct Settings {
        bool enabled = true;
        std::int64_t threshold = 3;
        bool operator==(const Settings&) const = default;
    };
    static constexpr std::int64_t kDefaultThreshold = 3;
    // A stored threshold this gate reads: any 32-bit count (one below 1 reads as the default).
    static bool takesThreshold(std::int64_t threshold) {
        return threshold >= std::numeric_limits<std::int32_t>::min() &&
               threshold <= std::numeric_limits<std::int32_t>::max();
    }
    static Settings resolve(const std::optional<runtime::SettingsDictionary>& own,
                            const std::optional<runtime::SettingsDictionary>& legacy, bool registeredEnabled,
                            std::int64_t registeredThreshold);
    // Own domain, then the legacy "com.orvelapp.orvel" domain, then the registered values of `defaults`.
    static Settings current(const runtime::SettingsStore& defaults, const runtime::SettingsStore& legacy);
    // Whether a prepared whole dictation is too short to polish under these settings.
    static bool isTooShort(const Settings& settings, const std::string& prepared);
};

struct ExcludedApp {
    std::string bundleID;
    std::string name;
    bool operator==(const ExcludedApp&) const = default;
};

struct RunningAppFacts {
    std::int32_t pid = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> name;
    bool isRegular = false;
    bool operator==(const RunningAppFacts&) const = default;
};

struct PolishExclusionSettings {
    static std::vector<ExcludedApp> excludedApps(const runtime::SettingsStore& defaults);
    static bool isExcluded(const std::optional<std::string>& bundleID, const runtime::SettingsStore& defaults);
    static runtime::SettingsWrite setExcludedApps(const std::vector<ExcludedApp>& apps,
                                                  runtime::SettingsStore& defaults);
    // Stable, by name in the localised standard order (digit runs by value: "App 2" before "App 10").
    static void sortByName(std::vector<ExcludedApp>& apps);
    static std::vector<ExcludedApp> selectableApps(const std::vector<RunningAppFacts>& facts, std::int32_t ownPID,
                                                   const std::optional<std::string>& ownBundleID);
};

}  // namespace orvel::polish
