/*
 * Prepares the remembered microphone settings for a device list that hides some inputs, then
 * builds the manager over that list. makeManager wraps the hardware in the filter, and the UIDs
 * the filter leaves out drive the clean-up of the same settings store the manager receives. The
 * microphone hint is separate and works only on the list it is given.
 */
#include "app/audio/shell_audio_input.h"
#include "app/preferences/settings_keys.h"

namespace orvel::audio {

namespace {
bool isDefaultAggregateOrLeftOut(const std::string& uid, const std::set<std::string>& leftOut) {
    // Aggregates are recognised by prefix, so they are forgotten even when leftOut does not name
    // them.
    return uid.starts_with(FilteredInputHardware::kDefaultDeviceAggregatePrefix) || leftOut.count(uid) > 0;
}
}  // namespace

std::optional<std::string> AudioDeviceClassification::betterMicrophoneCandidate(
    const std::vector<Candidate>& devices, const std::optional<std::string>& selectedUID) {
    if (!selectedUID) return std::nullopt;
    const Candidate* selected = nullptr;
    for (const auto& device : devices) {
        if (device.uid == *selectedUID) {
            selected = &device;
            break;
        }
    }
    // No hint when the selected device is absent from the list or is not built in.
    if (!selected || selected->kind != AudioTransportKind::builtIn) return std::nullopt;
    for (const auto& device : devices) {
        const bool better = device.kind == AudioTransportKind::bluetooth || device.kind == AudioTransportKind::external;
        // The first match in list order wins; Bluetooth and external rank equally.
        if (better && device.uid != *selectedUID) return device.uid;
    }
    return std::nullopt;
}

std::shared_ptr<AudioDeviceManager> ShellAudioInput::makeManager(
    runtime::SettingsStore& defaults, std::shared_ptr<AudioInputHardware> hardware,
    std::shared_ptr<AudioDeviceFlagsReading> flags, std::shared_ptr<AudioDevicePrivacyInspecting> inspector,
    runtime::NotificationCenter& notificationCenter, runtime::Executor& main) {
    // The filter keeps a reference to defaults, so the store must outlive it. The setting is read
    // at each call, not fixed here.
    auto filtered = std::make_shared<FilteredInputHardware>(
        std::move(hardware), std::move(flags), std::move(inspector), [&defaults] {
            return preferences::SettingsKeys::boolValue(defaults, preferences::SettingsKeys::kShowAllAudioInputDevices);
        });
    // Must come before the next line, which moves filtered away.
    migrateRememberedInternalDevice(defaults, filtered->leftOutUIDs());
    return AudioDeviceManager::create(defaults, std::move(filtered), notificationCenter, main);
}

bool ShellAudioInput::migrateRememberedInternalDevice(runtime::SettingsStore& defaults,
                                                      const std::set<std::string>& alsoLeftOut) {
    bool changed = false;
    if (const auto uid = defaults.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID);
        uid && isDefaultAggregateOrLeftOut(*uid, alsoLeftOut)) {
        defaults.remove(preferences::SettingsKeys::kSelectedAudioDeviceUID);
        // Goes together with the UID: a model left behind would still count as a remembered choice
        // in MicrophonePickerDisplay.
        defaults.remove(preferences::SettingsKeys::kSelectedAudioDeviceModelUID);
        // Custom mode would be left without a device; other modes stay as they are.
        if (defaults.stringValue(preferences::SettingsKeys::kAudioInputMode) == rawValue(AudioInputMode::custom)) {
            defaults.set(preferences::SettingsKeys::kAudioInputMode, rawValue(AudioInputMode::systemDefault));
        }
        changed = true;
    }
    if (const auto data = defaults.dataValue(preferences::SettingsKeys::kPrioritizedDevices)) {
        if (const auto list = decodePrioritizedDevices(*data)) {
            std::vector<PrioritizedDevice> kept;
            for (const auto& device : *list) {
                if (!isDefaultAggregateOrLeftOut(device.id, alsoLeftOut)) kept.push_back(device);
            }
            // Written only when an entry was dropped, say three entries becoming two. A list that
            // cannot be decoded, or encoded again, stays stored as it was.
            if (kept.size() != list->size()) {
                if (auto encoded = encodePrioritizedDevices(kept)) {
                    defaults.set(preferences::SettingsKeys::kPrioritizedDevices, std::move(*encoded));
                    return true;
                }
            }
        }
    }
    return changed;
}

}  // namespace orvel::audio
