#include "app/settings/tabs/audio_tab_model.h"

#include <cstdio>

#include "app/audio/microphone_picker_display.h"
#include "app/audio/shell_audio_input.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

using history::AudioRetention;
using history::AudioRetentionPreference;

AudioTabModel::AudioTabModel(Dependencies dependencies)
    : d_(std::move(dependencies)),
      startSound_(DictationSoundSettings::startSound(*d_.defaults)),
      stopSound_(DictationSoundSettings::stopSound(*d_.defaults)),
      retention_(AudioRetention::current(*d_.defaults)) {}

void AudioTabModel::setStartSound(DictationSound sound) {
    if (sound == startSound_) return;
    startSound_ = sound;
    DictationSoundSettings::setStartSound(sound, *d_.defaults);
    preview(sound);
}

void AudioTabModel::setStopSound(DictationSound sound) {
    if (sound == stopSound_) return;
    stopSound_ = sound;
    DictationSoundSettings::setStopSound(sound, *d_.defaults);
    preview(sound);
}

void AudioTabModel::preview(DictationSound sound) {
    if (d_.player) d_.player->play(sound);
}

void AudioTabModel::stopPreview() {
    if (d_.player) d_.player->stop();
}

std::optional<std::string> AudioTabModel::uidOf(AudioDeviceID id) const {
    for (const AudioDeviceEntry& device : d_.devices->availableDevices())
        if (device.id == id) return device.uid;
    return std::nullopt;
}

std::vector<AudioTabModel::MicrophoneEntry> AudioTabModel::microphoneEntries() {
    std::vector<MicrophoneEntry> entries{{MicrophoneSelection::systemDefault(), systemDefaultTitle()}};
    for (const ClassifiedAudioDevice& device : d_.devices->classifiedAvailableDevices()) {
        std::string label = device.device.name;
        if (device.kind == AudioTransportKind::bluetooth) label += " — " + tx("Bluetooth");
        if (device.kind == AudioTransportKind::external) label += " — " + tx("External");
        entries.push_back({MicrophoneSelection::device(device.device.uid), label});
    }
    return entries;
}

bool AudioTabModel::chosenMicrophoneIsMissing() {
    std::vector<MicrophonePickerDisplay::Device> available;
    for (const AudioDeviceEntry& device : d_.devices->availableDevices()) {
        available.push_back({device.uid, device.id == kAudioObjectUnknown ? std::nullopt
                                                                          : d_.devices->hardware().modelUID(device.id)});
    }
    return MicrophonePickerDisplay::chosenMicrophoneIsMissing(
        d_.devices->inputMode(), d_.defaults->stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID),
        d_.defaults->stringValue(preferences::SettingsKeys::kSelectedAudioDeviceModelUID), available);
}

MicrophoneSelection AudioTabModel::microphoneSelection() {
    if (d_.devices->inputMode() == AudioInputMode::systemDefault || chosenMicrophoneIsMissing())
        return MicrophoneSelection::systemDefault();
    const auto selected = d_.devices->selectedDeviceID();
    if (!selected) return MicrophoneSelection::systemDefault();
    const auto uid = uidOf(*selected);
    return uid ? MicrophoneSelection::device(*uid) : MicrophoneSelection::systemDefault();
}

void AudioTabModel::selectMicrophone(const MicrophoneSelection& selection) {
    if (selection.deviceUID) {
        for (const AudioDeviceEntry& device : d_.devices->availableDevices()) {
            if (device.uid == *selection.deviceUID) {
                d_.devices->selectDeviceAndSwitchToCustomMode(device.id);
                return;
            }
        }
    }
    // The system default, or a device that left the list meanwhile.
    d_.devices->selectInputMode(AudioInputMode::systemDefault);
}

std::string AudioTabModel::systemDefaultTitle() {
    std::optional<AudioDeviceID> device;
    if (chosenMicrophoneIsMissing() && d_.devices->inputMode() != AudioInputMode::systemDefault) {
        // The device a recording uses in place of the missing one.
        const AudioDeviceID current = d_.devices->getCurrentDevice();
        if (current != kAudioObjectUnknown) device = current;
    }
    if (!device) device = d_.devices->getSystemDefaultDevice();
    if (!device) return tx("System Default");
    const auto name = d_.devices->hardware().name(*device);
    if (!name || name->empty()) return tx("System Default");
    return fill(tx("System Default ({0})"), {*name});
}

std::optional<std::string> AudioTabModel::betterMicrophoneCandidate() {
    const std::optional<AudioDeviceID> inUse = d_.devices->inputMode() != AudioInputMode::systemDefault
                                                   ? d_.devices->selectedDeviceID()
                                                   : d_.devices->getSystemDefaultDevice();
    if (!inUse) return std::nullopt;
    const auto uid = uidOf(*inUse);
    if (!uid) return std::nullopt;
    std::vector<AudioDeviceClassification::Candidate> candidates;
    for (const ClassifiedAudioDevice& device : d_.devices->classifiedAvailableDevices())
        candidates.push_back({device.device.uid, device.kind});
    return AudioDeviceClassification::betterMicrophoneCandidate(candidates, uid);
}

bool AudioTabModel::canUseCandidate() {
    const auto candidate = betterMicrophoneCandidate();
    if (!candidate) return false;
    for (const AudioDeviceEntry& device : d_.devices->availableDevices())
        if (device.uid == *candidate) return true;
    return false;
}

void AudioTabModel::useCandidate() {
    const auto candidate = betterMicrophoneCandidate();
    if (!candidate) return;
    for (const AudioDeviceEntry& device : d_.devices->availableDevices()) {
        if (device.uid == *candidate) {
            d_.devices->selectDeviceAndSwitchToCustomMode(device.id);
            return;
        }
    }
}

void AudioTabModel::refreshMicrophones() {
    refreshRotation_ += 360;
    d_.devices->loadAvailableDevices();
}

bool AudioTabModel::isSystemMuteEnabled() const { return d_.mute && d_.mute->isSystemMuteEnabled(); }

void AudioTabModel::setSystemMuteEnabled(bool enabled) {
    if (d_.mute && enabled != d_.mute->isSystemMuteEnabled()) d_.mute->setSystemMuteEnabled(enabled);
}

void AudioTabModel::loadUsage() {
    if (d_.recordings) usage_ = d_.recordings->recordingUsage();
}

std::string AudioTabModel::usageText() const {
    if (usage_.count < 1) return tx("No recordings");
    return fill(txn("{0} recording, {1}", "{0} recordings, {1}", usage_.count),
                {InterfaceFormat::integer(usage_.count), InterfaceFormat::byteCount(usage_.bytes)});
}

void AudioTabModel::chooseRetention(AudioRetentionPreference value) {
    if (value == retention_) return;
    history::DictationHistoryWriter::RetentionPlan plan;
    plan.retention = value;
    if (d_.recordings) plan = d_.recordings->retentionPlan(value, true);
    if (plan.tally().count <= 0) {
        apply(plan);
        return;
    }
    pending_ = std::move(plan);
}

std::optional<AudioTabModel::RetentionQuestion> AudioTabModel::pendingQuestion() const {
    if (!pending_) return std::nullopt;
    const history::RecordingTally loss = pending_->tally();
    const std::string count = InterfaceFormat::integer(loss.count);
    return RetentionQuestion{fill(txn("Delete {0} recording?", "Delete {0} recordings?", loss.count), {count}),
                             fill(txn("This permanently deletes {0} recording, about {1}. It cannot be undone.",
                                      "This permanently deletes {0} recordings, about {1}. It cannot be undone.", loss.count),
                                  {count, InterfaceFormat::byteCount(loss.bytes)})};
}

void AudioTabModel::confirmRetention() {
    if (!pending_) return;
    auto plan = std::move(*pending_);
    pending_.reset();
    apply(plan);
}

void AudioTabModel::cancelRetention() { pending_.reset(); }

void AudioTabModel::apply(const history::DictationHistoryWriter::RetentionPlan& plan) {
    AudioRetention::set(plan.retention, *d_.defaults);
    if (d_.recordings) d_.recordings->carryOut(plan);
    retention_ = plan.retention;
    loadUsage();
}

}  // namespace orvel::settings
