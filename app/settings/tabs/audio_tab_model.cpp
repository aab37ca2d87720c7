/*
 * Holds the state behind the audio settings and passes choices on to the settings store, device
 * manager, output mute, sound player and history writer. Sounds and retention are read at
 * construction and kept here, while the microphone answers are worked out from the device manager
 * on each call. A new retention goes through chooseRetention(), which either applies it at once or
 * holds a plan that confirmRetention() applies and cancelRetention() drops. The settings store and
 * device manager must be present; the player, mute and writer may be null.
 */
#include "app/settings/tabs/audio_tab_model.h"

#include <cstdio>

#include "app/audio/microphone_picker_display.h"
#include "app/audio/shell_audio_input.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

using history::AudioRetention;
using history::AudioRetentionPreference;

// The initialisers read through d_, which works because d_ is declared before the other fields and
// so is set first. Keep it first in the class.
AudioTabModel::AudioTabModel(Dependencies dependencies)
    : d_(std::move(dependencies)),
      startSound_(audio::DictationSoundSettings::startSound(*d_.defaults)),
      stopSound_(audio::DictationSoundSettings::stopSound(*d_.defaults)),
      retention_(AudioRetention::current(*d_.defaults)) {}

void AudioTabModel::setStartSound(audio::DictationSound sound) {
    // Choosing the sound already set neither writes to the store nor plays it again.
    if (sound == startSound_) return;
    startSound_ = sound;
    audio::DictationSoundSettings::setStartSound(sound, *d_.defaults);
    preview(sound);
}

void AudioTabModel::setStopSound(audio::DictationSound sound) {
    if (sound == stopSound_) return;
    stopSound_ = sound;
    audio::DictationSoundSettings::setStopSound(sound, *d_.defaults);
    preview(sound);
}

void AudioTabModel::preview(audio::DictationSound sound) {
    if (d_.player) d_.player->play(sound);
}

void AudioTabModel::stopPreview() {
    if (d_.player) d_.player->stop();
}

// Looks the id up in the current device list; a device that is not listed there has no UID here.
std::optional<std::string> AudioTabModel::uidOf(audio::AudioDeviceID id) const {
    for (const audio::AudioDeviceEntry& device : d_.devices->availableDevices())
        if (device.id == id) return device.uid;
    return std::nullopt;
}

std::vector<AudioTabModel::MicrophoneEntry> AudioTabModel::microphoneEntries() {
    // The default comes first and is present even with no devices, so the fallback of
    // microphoneSelection() has an entry to match.
    std::vector<MicrophoneEntry> entries{{MicrophoneSelection::systemDefault(), systemDefaultTitle()}};
    for (const audio::ClassifiedAudioDevice& device : d_.devices->classifiedAvailableDevices()) {
        std::string label = device.device.name;
        // A Bluetooth device named "Headset" is listed as "Headset — Bluetooth"; kinds other than
        // these two keep the bare name.
        if (device.kind == audio::AudioTransportKind::bluetooth) label += " — " + text::tx("Bluetooth");
        if (device.kind == audio::AudioTransportKind::external) label += " — " + text::tx("External");
        entries.push_back({MicrophoneSelection::device(device.device.uid), label});
    }
    return entries;
}

// Pairs each listed device with its model UID and leaves the decision to MicrophonePickerDisplay,
// which also gets the input mode and the stored device and model UIDs.
bool AudioTabModel::chosenMicrophoneIsMissing() {
    std::vector<audio::MicrophonePickerDisplay::Device> available;
    for (const audio::AudioDeviceEntry& device : d_.devices->availableDevices()) {
        // An unknown id cannot be looked up in the hardware, so that device is passed on without a
        // model UID.
        available.push_back({device.uid, device.id == audio::kAudioObjectUnknown
                                             ? std::nullopt
                                             : d_.devices->hardware().modelUID(device.id)});
    }
    return audio::MicrophonePickerDisplay::chosenMicrophoneIsMissing(
        d_.devices->inputMode(), d_.defaults->stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID),
        d_.defaults->stringValue(preferences::SettingsKeys::kSelectedAudioDeviceModelUID), available);
}

// Falls back to the system default at each step that fails: default mode, a missing chosen
// microphone, no selected device, or a selected device that is not in the list.
MicrophoneSelection AudioTabModel::microphoneSelection() {
    if (d_.devices->inputMode() == audio::AudioInputMode::systemDefault || chosenMicrophoneIsMissing())
        return MicrophoneSelection::systemDefault();
    const auto selected = d_.devices->selectedDeviceID();
    if (!selected) return MicrophoneSelection::systemDefault();
    const auto uid = uidOf(*selected);
    return uid ? MicrophoneSelection::device(*uid) : MicrophoneSelection::systemDefault();
}

void AudioTabModel::selectMicrophone(const MicrophoneSelection& selection) {
    if (selection.deviceUID) {
        for (const audio::AudioDeviceEntry& device : d_.devices->availableDevices()) {
            // The picker holds UIDs while the manager selects by id, so the UID is matched against
            // the current list to find the id.
            if (device.uid == *selection.deviceUID) {
                d_.devices->selectDeviceAndSwitchToCustomMode(device.id);
                return;
            }
        }
    }
    // The system default, or a device that left the list meanwhile.
    d_.devices->selectInputMode(audio::AudioInputMode::systemDefault);
}

std::string AudioTabModel::systemDefaultTitle() {
    std::optional<audio::AudioDeviceID> device;
    // In this one case the title names the device now in use. Otherwise, or when that device is
    // unknown, it names the system's default device.
    if (chosenMicrophoneIsMissing() && d_.devices->inputMode() != audio::AudioInputMode::systemDefault) {
        // The device a recording uses in place of the missing one.
        const audio::AudioDeviceID current = d_.devices->getCurrentDevice();
        if (current != audio::kAudioObjectUnknown) device = current;
    }
    if (!device) device = d_.devices->getSystemDefaultDevice();
    if (!device) return text::tx("System Default");
    const auto name = d_.devices->hardware().name(*device);
    // A name of "Desk Mic" gives "System Default (Desk Mic)"; without a name the brackets are left
    // out.
    if (!name || name->empty()) return text::tx("System Default");
    return text::fill(text::tx("System Default ({0})"), {*name});
}

std::optional<std::string> AudioTabModel::betterMicrophoneCandidate() {
    // The comparison starts from the device in use: the selected one in custom mode, else the
    // system's default. If it is absent from the list there is no UID to compare and no
    // suggestion.
    const std::optional<audio::AudioDeviceID> inUse = d_.devices->inputMode() != audio::AudioInputMode::systemDefault
                                                          ? d_.devices->selectedDeviceID()
                                                          : d_.devices->getSystemDefaultDevice();
    if (!inUse) return std::nullopt;
    const auto uid = uidOf(*inUse);
    if (!uid) return std::nullopt;
    std::vector<audio::AudioDeviceClassification::Candidate> candidates;
    for (const audio::ClassifiedAudioDevice& device : d_.devices->classifiedAvailableDevices())
        candidates.push_back({device.device.uid, device.kind});
    return audio::AudioDeviceClassification::betterMicrophoneCandidate(candidates, uid);
}

bool AudioTabModel::canUseCandidate() {
    const auto candidate = betterMicrophoneCandidate();
    if (!candidate) return false;
    for (const audio::AudioDeviceEntry& device : d_.devices->availableDevices())
        if (device.uid == *candidate) return true;
    return false;
}

void AudioTabModel::useCandidate() {
    // Worked out again at the click, so the choice follows the devices present now. If the
    // candidate is not in the list, the selection stays as it is.
    const auto candidate = betterMicrophoneCandidate();
    if (!candidate) return;
    for (const audio::AudioDeviceEntry& device : d_.devices->availableDevices()) {
        if (device.uid == *candidate) {
            d_.devices->selectDeviceAndSwitchToCustomMode(device.id);
            return;
        }
    }
}

void AudioTabModel::refreshMicrophones() {
    // The angle adds up instead of returning to 0: two refreshes take it to 720, so each one asks
    // for a further full turn.
    refreshRotation_ += 360;
    d_.devices->loadAvailableDevices();
}

bool AudioTabModel::isSystemMuteEnabled() const { return d_.mute && d_.mute->isSystemMuteEnabled(); }

void AudioTabModel::setSystemMuteEnabled(bool enabled) {
    // Compared first, so a switch set to the state it already has does not reach the mute object.
    if (d_.mute && enabled != d_.mute->isSystemMuteEnabled()) d_.mute->setSystemMuteEnabled(enabled);
}

void AudioTabModel::loadUsage() {
    // Without a writer the figures keep their starting value.
    if (d_.recordings) usage_ = d_.recordings->recordingUsage();
}

std::string AudioTabModel::usageText() const {
    if (usage_.count < 1) return text::tx("No recordings");
    return text::fill(text::txn("{0} recording, {1}", "{0} recordings, {1}", usage_.count),
                      {text::InterfaceFormat::integer(usage_.count), text::InterfaceFormat::byteCount(usage_.bytes)});
}

void AudioTabModel::chooseRetention(AudioRetentionPreference value) {
    if (value == retention_) return;
    history::DictationHistoryWriter::RetentionPlan plan;
    // Without a writer the plan carries just the chosen value; with one, the line below replaces
    // it by the writer's plan.
    plan.retention = value;
    if (d_.recordings) plan = d_.recordings->retentionPlan(value, true);
    if (plan.tally().count <= 0) {
        apply(plan);
        return;
    }
    // retention_ and the store keep the old value while the question is open. Another choice that
    // needs asking replaces the held plan.
    pending_ = std::move(plan);
}

std::optional<AudioTabModel::RetentionQuestion> AudioTabModel::pendingQuestion() const {
    if (!pending_) return std::nullopt;
    // Both texts take their figures from the held plan, the same one confirmRetention() carries
    // out, so the question and the deletion do not drift apart.
    const history::RecordingTally loss = pending_->tally();
    const std::string count = text::InterfaceFormat::integer(loss.count);
    return RetentionQuestion{
        text::fill(text::txn("Delete {0} recording?", "Delete {0} recordings?", loss.count), {count}),
        text::fill(text::txn("This permanently deletes {0} recording, about {1}. It cannot be undone.",
                             "This permanently deletes {0} recordings, about {1}. It cannot be undone.", loss.count),
                   {count, text::InterfaceFormat::byteCount(loss.bytes)})};
}

void AudioTabModel::confirmRetention() {
    if (!pending_) return;
    // The plan is moved out and the question cleared before applying, so a second confirmation
    // finds nothing pending and returns.
    auto plan = std::move(*pending_);
    pending_.reset();
    apply(plan);
}

void AudioTabModel::cancelRetention() { pending_.reset(); }

// Stores the choice, carries out the plan, then reads the usage last so that the figures are taken
// after the deletion.
void AudioTabModel::apply(const history::DictationHistoryWriter::RetentionPlan& plan) {
    AudioRetention::set(plan.retention, *d_.defaults);
    if (d_.recordings) d_.recordings->carryOut(plan);
    retention_ = plan.retention;
    loadUsage();
}

}  // namespace orvel::settings
