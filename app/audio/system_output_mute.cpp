#include "app/audio/system_output_mute.h"
#include "app/preferences/settings_keys.h"

#include <charconv>
#include <cmath>
#include <map>

namespace orvel::audio {

SystemOutputMute::SystemOutputMute(std::shared_ptr<OutputMuteHardware> hardware, runtime::SettingsStore& defaults,
                                   runtime::Executor& main)
    : hardware_(std::move(hardware)),
      defaults_(defaults),
      main_(main),
      logger_(runtime::kSharedSubsystem, "SystemOutputMute") {
    // Devices an earlier run muted, found again by name: the identifiers it had may now belong to
    // other devices.
    appMutedNames_ = readStoredNames(defaults_);
    for (const std::string& name : appMutedNames_) {
        if (const auto device = hardware_->deviceNamed(name)) appMutedDevices_.insert(*device);
    }
    // The shared instance may exist before the registered defaults: the table's default (on) holds then.
    isSystemMuteEnabled_ =
        preferences::SettingsKeys::boolValue(defaults_, preferences::SettingsKeys::kIsSystemMuteEnabled);
    audioResumptionDelay_ =
        preferences::SettingsKeys::doubleValue(defaults_, preferences::SettingsKeys::kAudioResumptionDelay);
}

std::shared_ptr<SystemOutputMute> SystemOutputMute::create(std::shared_ptr<OutputMuteHardware> hardware,
                                                           runtime::SettingsStore& defaults, runtime::Executor& main) {
    return std::shared_ptr<SystemOutputMute>(new SystemOutputMute(std::move(hardware), defaults, main));
}

void SystemOutputMute::setSystemMuteEnabled(bool enabled) {
    isSystemMuteEnabled_ = enabled;
    defaults_.set(preferences::SettingsKeys::kIsSystemMuteEnabled, enabled);
}

void SystemOutputMute::setAudioResumptionDelay(double seconds) {
    audioResumptionDelay_ = seconds;
    defaults_.set(preferences::SettingsKeys::kAudioResumptionDelay, seconds);
}

std::set<std::string> SystemOutputMute::readStoredNames(const runtime::SettingsStore& defaults) {
    std::set<std::string> out;
    const auto text = defaults.stringValue(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices);
    if (!text) return out;
    std::size_t start = 0;
    while (start <= text->size()) {
        const std::size_t comma = std::min(text->find(',', start), text->size());
        if (comma > start) out.insert(text->substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

void SystemOutputMute::storeDevices() {
    if (appMutedNames_.empty()) {
        defaults_.remove(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices);
        return;
    }
    std::string text;
    for (const std::string& name : appMutedNames_) {
        if (!text.empty()) text += ",";
        text += name;
    }
    defaults_.set(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices, text);
}

bool SystemOutputMute::muteSystemAudio() {
    ++startGeneration_;
    if (!isSystemMuteEnabled_) return false;
    const auto device = hardware_->defaultOutputDeviceID();
    if (!device) return false;
    const auto muted = hardware_->isMuted(*device);
    if (!muted) return false;
    // Muted by the user already: not ours, so it stays muted after the recording.
    if (*muted) return true;
    if (!hardware_->setMuted(*device, true)) {
        logger_.error("output device " + std::to_string(*device) + " refused to mute");
        return false;
    }
    appMutedDevices_.insert(*device);
    // A device without a name is owned for this session only: nothing could find it after a crash.
    if (const auto name = hardware_->persistentName(*device)) appMutedNames_.insert(*name);
    storeDevices();
    return true;
}

void SystemOutputMute::unmuteSystemAudio() {
    if (appMutedDevices_.empty()) return;
    const std::uint64_t generation = startGeneration_;
    double delay = audioResumptionDelay_;
    if (std::isnan(delay)) delay = 0;
    delay = std::min(delay, kMaxResumptionDelaySeconds);
    if (delay > 0) {
        auto self = shared_from_this();
        main_.postAfter(runtime::Seconds(delay), [self, generation] {
            // A new recording muted meanwhile: the devices stay owned and muted for it.
            if (self->startGeneration_ != generation) return;
            self->finishUnmute();
        });
        return;
    }
    finishUnmute();
}

void SystemOutputMute::finishUnmute() {
    pendingRetry_.cancel();
    pendingRetry_ = {};
    // Each owned device with the name it is stored under, when known.
    std::map<AudioDeviceID, std::optional<std::string>> devices;
    for (AudioDeviceID device : appMutedDevices_) devices[device];
    std::set<std::string> unresolved;
    for (const std::string& name : readStoredNames(defaults_)) {
        if (const auto device = hardware_->deviceNamed(name))
            devices[*device] = name;
        else
            unresolved.insert(name);
    }
    const bool retrying = refusedSpell_;
    appMutedDevices_.clear();
    appMutedNames_.clear();
    for (auto& [device, name] : devices) {
        if (hardware_->setMuted(device, false)) continue;
        // A stalled sound server refuses: the device stays owned and muted, and is unmuted when the
        // server answers again, or by the next recording's end, which takes the mute for its own.
        if (!retrying) logger_.error("output device " + std::to_string(device) + " refused to unmute");
        appMutedDevices_.insert(device);
        if (!name) name = hardware_->persistentName(device);
        if (name) appMutedNames_.insert(*name);
    }
    if (!appMutedDevices_.empty() && !hardware_->defaultOutputDeviceID()) {
        // A server that does not answer finds no device by name either: the names stay listed, so
        // a crash meanwhile is still repaired at the next start.
        appMutedNames_.insert(unresolved.begin(), unresolved.end());
    }
    storeDevices();
    refusedSpell_ = !appMutedDevices_.empty();
    if (retrying && !refusedSpell_) logger_.notice("the output refused earlier is unmuted");
    if (!refusedSpell_) return;
    const std::uint64_t generation = startGeneration_;
    std::weak_ptr<SystemOutputMute> weak = weak_from_this();
    pendingRetry_ =
        main_.postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(kUnmuteRetryInterval), [weak, generation] {
            auto self = weak.lock();
            // A new recording muted meanwhile: its end unmutes.
            if (!self || self->startGeneration_ != generation) return;
            self->pendingRetry_ = {};
            self->finishUnmute();
        });
}

SystemMediaQuiet::SystemMediaQuiet(runtime::Executor& main, std::function<void()> muteOutput,
                                   std::function<void()> unmuteOutput, std::function<void(bool)> setRecordingActive)
    : main_(main),
      muteOutput_(std::move(muteOutput)),
      unmuteOutput_(std::move(unmuteOutput)),
      setRecordingActive_(std::move(setRecordingActive)) {}

void SystemMediaQuiet::begin() {
    setRecordingActive_(true);
    pendingMute_.cancel();
    pendingMute_ = main_.postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(kMuteDelay),
                                   [mute = muteOutput_] { mute(); });
}

void SystemMediaQuiet::end() {
    setRecordingActive_(false);
    // A recording shorter than the mute delay never mutes.
    pendingMute_.cancel();
    pendingMute_ = {};
    main_.post([unmute = unmuteOutput_] { unmute(); });
}

void SettingsImportLiveRefresh::apply(const runtime::SettingsStore& imported, SystemOutputMute* mute) {
    if (!mute) return;
    const bool enabled =
        preferences::SettingsKeys::boolValue(imported, preferences::SettingsKeys::kIsSystemMuteEnabled);
    if (enabled != mute->isSystemMuteEnabled()) mute->setSystemMuteEnabled(enabled);
    const double delay =
        preferences::SettingsKeys::doubleValue(imported, preferences::SettingsKeys::kAudioResumptionDelay);
    // != is also true when either is not a number.
    if (delay != mute->audioResumptionDelay()) mute->setAudioResumptionDelay(delay);
}

}  // namespace orvel::audio
