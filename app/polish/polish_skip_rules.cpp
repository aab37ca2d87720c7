// Short-dictation gate and application exclusions.
#include "app/polish/polish_skip_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "app/preferences/settings_keys.h"
#include "app/textcleanup/word_counter.h"

namespace orvel::polish {

using Keys = preferences::SettingsKeys;

namespace {

// Decides when a dictation bypasses the language model and keeps the list of excluded
// applications. Each gate setting is looked up in the program's own stored values, then in the
// legacy ones, then in a registered fallback; a value of the wrong kind is passed over, so the
// search goes on to the next source. The gate then compares the word count of the prepared text
// with the threshold. The exclusion list is stored as JSON bytes under one key, written and read
// back here, and the application picker offers candidates sorted by name.
template <class Read>
auto fromDomains(const std::optional<runtime::SettingsDictionary>& own,
                 const std::optional<runtime::SettingsDictionary>& legacy, const std::string& key, Read read)
    -> decltype(read(runtime::SettingsValue{})) {
    for (const auto* domain : {&own, &legacy}) {
        if (!*domain) continue;
        const auto it = (*domain)->find(key);
        if (it == (*domain)->end()) continue;
        if (auto value = read(it->second)) return value;
    }
    return std::nullopt;
}

// A stored value counts only when it is of the asked kind (a number for the threshold, a Boolean
// or number for the switch), as the defaults system reads them.
std::optional<bool> readBool(const runtime::SettingsValue& v) {
    if (std::holds_alternative<bool>(v.value) || std::holds_alternative<std::int64_t>(v.value)) return v.asBool();
    return std::nullopt;
}
std::optional<std::int64_t> readInt(const runtime::SettingsValue& v) {
    if (std::holds_alternative<std::int64_t>(v.value) || std::holds_alternative<double>(v.value)) return v.asInt();
    return std::nullopt;
}

// The platform's localised standard order: case-insensitive, runs of digits compared by value.
bool standardLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
            // Leading zeros go, but one digit stays: "007" becomes "7" and "000" becomes "0". With
            // the zeros gone, the longer run is the larger number, so "2" sorts before "10" and no
            // run can overflow an integer.
            x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = ie;
            j = je;
            continue;
        }
        const int ca = std::tolower(static_cast<unsigned char>(a[i])),
                  cb = std::tolower(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

ShortPolishGate::Settings ShortPolishGate::resolve(const std::optional<runtime::SettingsDictionary>& own,
                                                   const std::optional<runtime::SettingsDictionary>& legacy,
                                                   bool registeredEnabled, std::int64_t registeredThreshold) {
    Settings s;
    s.enabled = fromDomains(own, legacy, Keys::kSkipShortEnhancement, readBool).value_or(registeredEnabled);
    s.threshold = fromDomains(own, legacy, Keys::kShortEnhancementWordThreshold, readInt).value_or(registeredThreshold);
    // Zero and negative thresholds, from whichever source, become 3. The gate is therefore
    // switched off through enabled, not through a threshold of 0.
    if (s.threshold < 1) s.threshold = kDefaultThreshold;
    return s;
}

ShortPolishGate::Settings ShortPolishGate::current(const runtime::SettingsStore& defaults,
                                                   const runtime::SettingsStore& legacy) {
    return resolve(defaults.storedValues(), legacy.storedValues(),
                   Keys::boolValue(defaults, Keys::kSkipShortEnhancement),
                   Keys::integerValue(defaults, Keys::kShortEnhancementWordThreshold));
}

// The limit is inclusive: with a threshold of 3, three words are too short and four are polished.
// An empty text counts as short while the gate is enabled.
bool ShortPolishGate::isTooShort(const Settings& settings, const std::string& prepared) {
    return settings.enabled &&
           static_cast<std::int64_t>(textcleanup::WordCounter::wordCount(prepared)) <= settings.threshold;
}

std::vector<ExcludedApp> PolishExclusionSettings::excludedApps(const runtime::SettingsStore& defaults) {
    const auto data = defaults.dataValue(Keys::kPolishExcludedApps);
    if (!data) return {};
    // The last argument turns exceptions off, so malformed bytes give a discarded value that the
    // next line treats as an empty list.
    const auto parsed = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::vector<ExcludedApp> apps;
    for (const auto& item : parsed) {
        // The list is read whole or not at all: one entry without both string fields makes the
        // result empty. Extra fields are ignored.
        if (!item.is_object() || !item.contains("bundleID") || !item.contains("name") ||
            !item["bundleID"].is_string() || !item["name"].is_string()) {
            return {};
        }
        apps.push_back({item["bundleID"].get<std::string>(), item["name"].get<std::string>()});
    }
    return apps;
}

// The identifier must match exactly, including case. An application without an identifier is never
// excluded.
bool PolishExclusionSettings::isExcluded(const std::optional<std::string>& bundleID,
                                         const runtime::SettingsStore& defaults) {
    if (!bundleID || bundleID->empty()) return false;
    const auto apps = excludedApps(defaults);
    return std::any_of(apps.begin(), apps.end(), [&](const ExcludedApp& app) { return app.bundleID == *bundleID; });
}

runtime::SettingsWrite PolishExclusionSettings::setExcludedApps(const std::vector<ExcludedApp>& apps,
                                                                runtime::SettingsStore& defaults) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& app : apps) array.push_back({{"bundleID", app.bundleID}, {"name", app.name}});
    // An empty list is stored as "[]" and the key stays. dump throws on text that is not valid
    // UTF-8.
    const std::string json = array.dump();
    return defaults.set(Keys::kPolishExcludedApps, runtime::SettingsData(json.begin(), json.end()));
}

std::vector<ExcludedApp> PolishExclusionSettings::selectableApps(const std::vector<RunningAppFacts>& facts,
                                                                 std::int32_t ownPID,
                                                                 const std::optional<std::string>& ownBundleID) {
    std::vector<ExcludedApp> apps;
    std::set<std::string> seen;
    for (const auto& f : facts) {
        if (!f.isRegular || f.pid == ownPID || !f.bundleID || !f.name) continue;
        if (ownBundleID && *f.bundleID == *ownBundleID) continue;
        // When several processes share an identifier, the first one listed supplies the name.
        if (!seen.insert(*f.bundleID).second) continue;
        apps.push_back({*f.bundleID, *f.name});
    }
    sortByName(apps);
    return apps;
}

void PolishExclusionSettings::sortByName(std::vector<ExcludedApp>& apps) {
    std::stable_sort(apps.begin(), apps.end(),
                     [](const ExcludedApp& a, const ExcludedApp& b) { return standardLess(a.name, b.name); });
}

}  // namespace orvel::polish
