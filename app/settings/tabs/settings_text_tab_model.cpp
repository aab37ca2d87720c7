/*
 * Holds an in-memory copy of the text-input settings next to the settings store. The constructor
 * fills the copy from the store; after that the getters answer from the copy, and each setter
 * changes the copy first and then writes the store from it. Setters do not compare with the old
 * value, so even an unchanged choice is written.
 */
#include "app/settings/tabs/settings_text_tab_model.h"

#include <algorithm>
#include <set>

#include "app/preferences/settings_keys.h"
#include "app/settings/backup/settings_backup.h"

namespace orvel::settings {

using namespace preferences;

using namespace livedelivery;

// The store pointer is dereferenced here and in every setter, so it must be set and must outlive
// the model.
SettingsTextTabModel::SettingsTextTabModel(Services services) : services_(std::move(services)) {
    runtime::SettingsStore& defaults = *services_.defaults;
    // An old "off" gate becomes whole-dictation input before either value is read.
    StreamingDeliveryPreferences::migrateLegacyOff(defaults);
    inputMode_ = StreamingDeliveryPreferences::currentInputMode(defaults);
    streamingGate_ = StreamingDeliveryPreferences::currentGate(defaults);
    freshness_ = StreamingFreshnesses::current(defaults);
    // The older domain is optional. Without one the store itself is passed in its place, because
    // the call needs a reference.
    shortPolish_ = polish::ShortPolishGate::current(defaults, services_.legacy ? *services_.legacy : defaults);
    excludedApps_ = polish::PolishExclusionSettings::excludedApps(defaults);
}

void SettingsTextTabModel::setSwitch(InputMode mode, bool on) {
    // Switching one mode off is the same as switching the other on: streaming set to off stores
    // whole dictation, so there is no state with both switches off.
    const InputMode other = mode == InputMode::streaming ? InputMode::wholeDictation : InputMode::streaming;
    inputMode_ = on ? mode : other;
    services_.defaults->set(preferences::SettingsKeys::kInputMode, std::string(rawValue(inputMode_)));
}

void SettingsTextTabModel::selectStreamingGate(StreamingDeliveryPreference gate) {
    streamingGate_ = gate;
    services_.defaults->set(preferences::SettingsKeys::kStreamingDeliveryGate,
                            std::string(StreamingDeliveryPreferences::rawValue(gate)));
}

void SettingsTextTabModel::selectFreshness(StreamingFreshness freshness) {
    freshness_ = freshness;
    const auto& all = StreamingFreshnesses::all();
    // The store gets the one-based place in the list, so the first entry writes 1 and the third
    // writes 3. Reordering that list would change the number each choice writes.
    const auto position = std::find(all.begin(), all.end(), freshness) - all.begin();
    services_.defaults->set(SettingsKeys::kStreamingAgreementN, static_cast<std::int64_t>(position + 1));
    services_.defaults->set(SettingsKeys::kStreamingCommitLagUnits, kCommitLagUnits);
}

namespace {
void writeShortPolish(runtime::SettingsStore& defaults, const polish::ShortPolishGate::Settings& settings) {
    defaults.set(SettingsKeys::kSkipShortEnhancement, settings.enabled);
    defaults.set(SettingsKeys::kShortEnhancementWordThreshold, settings.threshold);
}
}  // namespace

void SettingsTextTabModel::setShortPolishEnabled(bool enabled) {
    shortPolish_.enabled = enabled;
    writeShortPolish(*services_.defaults, shortPolish_);
}

void SettingsTextTabModel::setShortPolishThreshold(std::int64_t threshold) {
    // Out-of-range input is pulled to the nearest bound rather than refused: 0 becomes 1 and 45
    // becomes 30.
    shortPolish_.threshold = std::clamp(threshold, kThresholdMinimum, kThresholdMaximum);
    writeShortPolish(*services_.defaults, shortPolish_);
}

std::vector<polish::ExcludedApp> SettingsTextTabModel::appsAvailableToAdd() const {
    if (!services_.runningApplications) return {};
    // Matching goes by bundle identity, not by name, as in remove().
    std::set<std::string> listed;
    for (const auto& app : excludedApps_) listed.insert(app.bundleID);
    auto running = polish::PolishExclusionSettings::selectableApps(
        services_.runningApplications(), services_.ownProcessIdentifier, services_.ownBundleIdentifier);
    // An identity a settings backup could not carry would stop every export and import.
    std::erase_if(running, [&](const polish::ExcludedApp& app) {
        return listed.count(app.bundleID) > 0 || !SettingsBackup::carriesName(app.bundleID);
    });
    return running;
}

void SettingsTextTabModel::add(const polish::ExcludedApp& app) {
    // Nothing here looks for an entry with the same identity; appsAvailableToAdd() has already
    // left those out of the choices.
    excludedApps_.push_back(SettingsBackup::carriedExclusion(app));
    polish::PolishExclusionSettings::sortByName(excludedApps_);
    polish::PolishExclusionSettings::setExcludedApps(excludedApps_, *services_.defaults);
}

void SettingsTextTabModel::remove(const polish::ExcludedApp& app) {
    std::erase_if(excludedApps_, [&](const polish::ExcludedApp& entry) { return entry.bundleID == app.bundleID; });
    polish::PolishExclusionSettings::setExcludedApps(excludedApps_, *services_.defaults);
}

}  // namespace orvel::settings
