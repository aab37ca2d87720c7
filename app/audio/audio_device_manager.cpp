/*
 * Keeps the microphone choice in step with the hardware, the stored settings and the user's input
 * mode. Device lists are read from the hardware, then published in a later turn of the main
 * executor; the completion that runs after publication makes or repairs the selection. State
 * changes go through small publishing helpers that call the observers while the old value is still
 * in place, and a separate notification tells the rest of the app once a change is done. Stable
 * UIDs and model UIDs are stored, not device ids, so a remembered device must be matched against
 * the published list before it can be used.
 */
#include "app/audio/audio_device_manager.h"
#include "app/preferences/settings_keys.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace orvel::audio {

namespace {
// A missing string and an empty one count as the same "not set", so an empty UID or model stored
// in settings can't match a device.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }
}  // namespace

// These strings are what gets written to settings and read back by audioInputModeFromRaw. Changing
// one makes an already stored mode unreadable, and the constructor then falls back to
// systemDefault.
const char* rawValue(AudioInputMode mode) {
    switch (mode) {
        case AudioInputMode::systemDefault: return "System Default";
        case AudioInputMode::custom: return "Custom Device";
        case AudioInputMode::prioritized: return "Prioritized";
    }
    return "System Default";
}

// Compares against rawValue, so the spellings live in one place. The match is exact: "custom
// device" in lower case gives none. A new mode has to be added to this list too, or it can be
// stored but not restored.
std::optional<AudioInputMode> audioInputModeFromRaw(std::string_view raw) {
    for (auto mode : {AudioInputMode::systemDefault, AudioInputMode::custom, AudioInputMode::prioritized}) {
        if (raw == rawValue(mode)) return mode;
    }
    return std::nullopt;
}

std::optional<std::vector<PrioritizedDevice>> decodePrioritizedDevices(const runtime::SettingsData& data) {
    // With exceptions switched off, malformed text comes back as a discarded value, which the next
    // line turns into none.
    const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    std::vector<PrioritizedDevice> out;
    for (const auto& item : json) {
        // One bad entry rejects the whole list instead of being skipped, so a caller never gets a
        // silently shortened priority list. An empty array is still a valid, empty list.
        if (!item.is_object()) return std::nullopt;
        const auto id = item.find("id");
        const auto name = item.find("name");
        const auto priority = item.find("priority");
        if (id == item.end() || !id->is_string() || name == item.end() || !name->is_string() ||
            priority == item.end() || !priority->is_number_integer()) {
            return std::nullopt;
        }
        PrioritizedDevice device{id->get<std::string>(), name->get<std::string>(), priority->get<std::int64_t>(), {}};
        // A null modelUID is read like an absent one; a value of another type rejects the list.
        if (const auto model = item.find("modelUID"); model != item.end() && !model->is_null()) {
            if (!model->is_string()) return std::nullopt;
            device.modelUID = model->get<std::string>();
        }
        out.push_back(std::move(device));
    }
    return out;
}

std::optional<runtime::SettingsData> encodePrioritizedDevices(const std::vector<PrioritizedDevice>& devices) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& device : devices) {
        nlohmann::json item = {{"id", device.id}, {"name", device.name}, {"priority", device.priority}};
        // The key is left out when there is no model, which the decoder accepts as "no model
        // known".
        if (device.modelUID) item["modelUID"] = *device.modelUID;
        array.push_back(std::move(item));
    }
    try {
        const std::string text = array.dump();
        return runtime::SettingsData(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // invalid UTF-8 in a name: store nothing
    }
}

// Both Bluetooth codes share one kind, and the wired buses and display links count as external.
// Virtual, aggregate and Continuity codes have no case here and end up as unknown, as does a
// transport that could not be read.
AudioTransportKind audioTransportKind(std::optional<std::uint32_t> transportType) {
    if (!transportType) return AudioTransportKind::unknown;
    switch (*transportType) {
        case transport::kBuiltIn: return AudioTransportKind::builtIn;
        case transport::kBluetooth:
        case transport::kBluetoothLE: return AudioTransportKind::bluetooth;
        case transport::kUSB:
        case transport::kFireWire:
        case transport::kThunderbolt:
        case transport::kPCI:
        case transport::kHDMI:
        case transport::kDisplayPort: return AudioTransportKind::external;
        default: return AudioTransportKind::unknown;
    }
}

AudioDeviceManager::AudioDeviceManager(runtime::SettingsStore& defaults, std::shared_ptr<AudioInputHardware> hardware,
                                       runtime::NotificationCenter& notificationCenter, runtime::Executor& main)
    : defaults_(defaults),
      hardware_(std::move(hardware)),
      notificationCenter_(notificationCenter),
      main_(main),
      logger_(runtime::kSharedSubsystem, "AudioDeviceManager") {
    // An absent or unrecognised stored mode becomes systemDefault. Nothing is announced here; the
    // device list is still empty, so the selection waits for the first load.
    inputMode_ = audioInputModeFromRaw(
                     preferences::SettingsKeys::stringValue(defaults_, preferences::SettingsKeys::kAudioInputMode))
                     .value_or(AudioInputMode::systemDefault);
    if (const auto data = defaults_.dataValue(preferences::SettingsKeys::kPrioritizedDevices)) {
        // A list that does not decode leaves the priority list empty, while the stored data stays
        // untouched.
        if (auto list = decodePrioritizedDevices(*data)) prioritizedDevices_ = std::move(*list);
    }
}

std::shared_ptr<AudioDeviceManager> AudioDeviceManager::create(runtime::SettingsStore& defaults,
                                                               std::shared_ptr<AudioInputHardware> hardware,
                                                               runtime::NotificationCenter& notificationCenter,
                                                               runtime::Executor& main) {
    // The callbacks below need weak references to the manager, which exist only once a shared_ptr
    // owns it. That is why this setup sits here and not in the constructor.
    std::shared_ptr<AudioDeviceManager> manager(
        new AudioDeviceManager(defaults, std::move(hardware), notificationCenter, main));
    std::weak_ptr<AudioDeviceManager> weak = manager;
    // Observation starts before the first read, so a device plugged in between the two still
    // triggers a reload. The weak capture keeps the hardware's callback from holding the manager
    // alive.
    manager->hardware_->startObservingDeviceList([weak] {
        if (auto self = weak.lock()) self->handleDeviceListChange();
    });
    manager->loadAvailableDevices([weak] {
        if (auto self = weak.lock()) self->performStartupSelection();
    });
    return manager;
}

// The hardware is shared and may outlive the manager, so the observation has to be ended
// explicitly.
AudioDeviceManager::~AudioDeviceManager() { hardware_->stopObservingDeviceList(); }

// Called before the assignment, so observers still read the old state. Tokens only grow, so the
// map's order is the order of registration.
void AudioDeviceManager::willChange() {
    for (const auto& [token, observer] : willChangeObservers_) observer();
}

std::uint64_t AudioDeviceManager::addWillChangeObserver(std::function<void()> observer) {
    const auto token = nextObserverToken_++;
    willChangeObservers_[token] = std::move(observer);
    return token;
}

void AudioDeviceManager::removeWillChangeObserver(std::uint64_t token) { willChangeObservers_.erase(token); }

// Changes memory only: storing the choice and posting the notification are left to the caller.
// Observers run even when the id stays the same.
void AudioDeviceManager::publishSelected(std::optional<AudioDeviceID> id) {
    willChange();
    selectedDeviceID_ = id;
}

void AudioDeviceManager::publishMode(AudioInputMode mode) {
    willChange();
    inputMode_ = mode;
}

// Does not write to settings; savePrioritizedDevices has to follow if the list should survive a
// restart.
void AudioDeviceManager::setPrioritizedDevices(std::vector<PrioritizedDevice> devices) {
    willChange();
    prioritizedDevices_ = std::move(devices);
}

void AudioDeviceManager::postChanged() { notificationCenter_.post(runtime::notifications::kAudioDeviceChanged); }

bool AudioDeviceManager::isAvailable(AudioDeviceID id) const { return entry(id) != nullptr; }

// The pointer leads into availableDevices_ and is valid only until the next load replaces that
// list. Copy what is needed before hopping to another turn.
const AudioDeviceEntry* AudioDeviceManager::entry(AudioDeviceID id) const {
    for (const auto& device : availableDevices_) {
        if (device.id == id) return &device;
    }
    return nullptr;
}

// None means the list could not be read, while an empty list means it was read and holds no usable
// input. loadAvailableDevices relies on the difference: the first leaves the published state
// alone, the second clears it.
std::optional<std::vector<AudioDeviceEntry>> AudioDeviceManager::readDeviceList() {
    const auto ids = hardware_->deviceIDs();
    if (!ids) return std::nullopt;
    std::vector<AudioDeviceEntry> list;
    for (AudioDeviceID id : *ids) {
        if (id == kAudioObjectUnknown) continue;
        // A device without a readable name or UID is dropped, since it could be neither shown nor
        // remembered.
        auto name = hardware_->name(id);
        if (!name) continue;
        auto uid = hardware_->uid(id);
        if (!uid) continue;
        if (!hardware_->hasInputStreams(id)) continue;
        list.push_back({id, std::move(*uid), std::move(*name)});
    }
    return list;
}

// The hardware is read in the caller's turn, but the result is published in a later one, so
// availableDevices_ is still the old list when this returns.
void AudioDeviceManager::loadAvailableDevices(std::function<void()> completion) {
    auto list = readDeviceList();
    if (!list) return;  // unreadable list: publish nothing, and the completion waits for a later change
    std::weak_ptr<AudioDeviceManager> weak = weak_from_this();
    main_.hop([weak, list = std::move(*list), completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->willChange();
        self->availableDevices_ = std::move(list);
        // Tells hasInputDevice that an empty list now really means no microphone, not a load still
        // under way.
        self->listPublished_ = true;
        // Checked after the new list is in place. During a recording a vanished selection is kept
        // on purpose: handleDeviceListChangeCompletion needs the old id to see that the recording
        // device is gone and to name a replacement.
        if (self->selectedDeviceID_ && !self->isAvailable(*self->selectedDeviceID_) && !self->isRecordingActive_) {
            if (self->inputMode_ == AudioInputMode::prioritized) {
                self->performPriorityPick();
            } else {
                self->publishSelected(self->defaultPick());
                self->postChanged();
            }
        }
        if (completion) completion();
    });
}

bool AudioDeviceManager::hasInputDevice() {
    if (listPublished_) return !availableDevices_.empty();
    const auto list = readDeviceList();
    return list && !list->empty();
}

// A built-in device wins wherever it stands in the list; otherwise the first listed device is
// taken, and none if the list is empty. A transport that cannot be read never equals kBuiltIn.
std::optional<AudioDeviceID> AudioDeviceManager::defaultPick() const {
    // The computer's own microphone by what the sound server says of it (PulseAudio's form factor
    // "internal", the onboard controller's bus), not by its name.
    for (const auto& device : availableDevices_) {
        if (hardware_->transportType(device.id) == transport::kBuiltIn) return device.id;
    }
    if (availableDevices_.empty()) return std::nullopt;
    return availableDevices_.front().id;
}

void AudioDeviceManager::remember(const std::string& uid, const std::optional<std::string>& modelUID) {
    defaults_.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, uid);
    if (nonEmpty(modelUID)) {
        defaults_.set(preferences::SettingsKeys::kSelectedAudioDeviceModelUID, *modelUID);
    } else {
        // Without this, the model of the previously remembered device would stay beside the new
        // UID, and resolve could later match the wrong device by it.
        defaults_.remove(preferences::SettingsKeys::kSelectedAudioDeviceModelUID);
    }
}

// The UID is tried against the whole list before the model is tried at all, so an exact match late
// in the list beats an earlier device of the same model.
std::optional<AudioDeviceEntry> AudioDeviceManager::resolve(const std::optional<std::string>& uid,
                                                            const std::optional<std::string>& modelUID) {
    if (nonEmpty(uid)) {
        for (const auto& device : availableDevices_) {
            if (device.uid == *uid) return device;
        }
    }
    if (nonEmpty(modelUID)) {
        for (const auto& device : availableDevices_) {
            if (hardware_->modelUID(device.id) == modelUID) return device;
        }
    }
    return std::nullopt;
}

// Sorts a copy, leaving the stored order alone. The sort is stable: A, B and C with priorities 2,
// 1 and 1 come out as B, C, A.
std::vector<PrioritizedDevice> AudioDeviceManager::byPriority() const {
    auto ordered = prioritizedDevices_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const PrioritizedDevice& a, const PrioritizedDevice& b) { return a.priority < b.priority; });
    return ordered;
}

// Looks without changing anything: no model fallback, no publishing and no rewriting of the list,
// unlike performPriorityPick. That suits getCurrentDevice and the replacement of a device in
// mid-recording.
std::optional<AudioDeviceID> AudioDeviceManager::firstPrioritizedByUID() const {
    for (const auto& wanted : byPriority()) {
        for (const auto& device : availableDevices_) {
            if (device.uid == wanted.id) return device.id;
        }
    }
    return std::nullopt;
}

void AudioDeviceManager::performPriorityPick() {
    // Walks a sorted copy, so replacing prioritizedDevices_ further down does not disturb this
    // loop or the current entry.
    for (const auto& wanted : byPriority()) {
        std::optional<AudioDeviceEntry> found;
        if (!wanted.id.empty()) {
            for (const auto& device : availableDevices_) {
                if (device.uid == wanted.id) {
                    found = device;
                    break;
                }
            }
        }
        // The model is tried per entry, so a preferred device that came back under another UID
        // still beats a lower-ranked entry with an exact match.
        if (!found && nonEmpty(wanted.modelUID)) {
            for (const auto& device : availableDevices_) {
                if (hardware_->modelUID(device.id) == wanted.modelUID) {
                    found = device;
                    break;
                }
            }
        }
        if (!found) continue;

        publishSelected(found->id);
        const bool foundUnderOtherUID = found->uid != wanted.id;
        if (foundUnderOtherUID || !wanted.modelUID) {
            // Keep the entry pointing at the device as it is now, so the next pick matches by UID.
            const auto currentModel = hardware_->modelUID(found->id);
            std::vector<PrioritizedDevice> updated;
            // Example: the entry with id "A" and model "M" is matched by a device that now has UID
            // "B". That entry takes id "B" and keeps its name and priority, and another entry
            // already stored as "B" is dropped so the UID is not listed twice. The loop runs over
            // the unsorted list to keep its order.
            for (const auto& stored : prioritizedDevices_) {
                if (stored.id == wanted.id) {
                    updated.push_back({found->uid, stored.name, stored.priority,
                                       nonEmpty(currentModel) ? currentModel : stored.modelUID});
                } else if (foundUnderOtherUID && stored.id == found->uid) {
                    continue;
                } else {
                    updated.push_back(stored);
                }
            }
            setPrioritizedDevices(std::move(updated));
            savePrioritizedDevices();
        }
        postChanged();
        return;
    }
    // No listed device is connected, so the default pick stands in and the priority list stays as
    // it was.
    publishSelected(defaultPick());
    postChanged();
}

// If encoding fails, the previously stored list remains in settings.
void AudioDeviceManager::savePrioritizedDevices() {
    if (auto data = encodePrioritizedDevices(prioritizedDevices_)) {
        defaults_.set(preferences::SettingsKeys::kPrioritizedDevices, std::move(*data));
    }
}

void AudioDeviceManager::performStartupSelection() {
    // A selection made before the first list was published is not overridden. In systemDefault
    // mode the device is looked up when asked for, so nothing needs selecting.
    if (selectedDeviceID_ || inputMode_ == AudioInputMode::systemDefault) return;
    if (inputMode_ == AudioInputMode::prioritized) {
        performPriorityPick();
        return;
    }
    const auto uid = defaults_.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID);
    const auto model = defaults_.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceModelUID);
    if (nonEmpty(uid)) {
        if (const auto device = resolve(uid, model)) {
            publishSelected(device->id);
            // An exact UID match with a known model means the stored pair is already right.
            // Otherwise the pair is refreshed, for instance after a match by model under a new
            // UID.
            if (device->uid == *uid && nonEmpty(model)) return;
            remember(device->uid, hardware_->modelUID(device->id));
            return;
        }
    }
    publishSelected(defaultPick());
    postChanged();
}

// Hops first, so that the reload starts on the main executor whatever turn the callback arrives
// in.
void AudioDeviceManager::handleDeviceListChange() {
    std::weak_ptr<AudioDeviceManager> weak = weak_from_this();
    main_.hop([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->loadAvailableDevices([weak] {
            if (auto again = weak.lock()) again->handleDeviceListChangeCompletion();
        });
    });
}

void AudioDeviceManager::handleDeviceListChangeCompletion() {
    // There is no stored selection to repair in this mode, but the system default may have moved,
    // so listeners are told to ask again.
    if (inputMode_ == AudioInputMode::systemDefault) {
        postChanged();
        return;
    }
    if (isRecordingActive_) {
        // While the recording device is still present nothing is switched, even if a higher-ranked
        // device has just appeared.
        if (!selectedDeviceID_ || isAvailable(*selectedDeviceID_)) return;
        // Copied because publishSelected overwrites the selection before the log line uses it.
        const AudioDeviceID vanished = *selectedDeviceID_;
        std::optional<AudioDeviceID> replacement;
        if (inputMode_ == AudioInputMode::prioritized) replacement = firstPrioritizedByUID();
        if (!replacement) replacement = defaultPick();
        if (replacement) {
            publishSelected(replacement);
            logger_.error("recording device " + std::to_string(vanished) + " is no longer available, switching to " +
                          std::to_string(*replacement));
            notificationCenter_.post(runtime::notifications::kAudioDeviceSwitchRequired,
                                     {{"newDeviceID", std::to_string(*replacement)}});
        } else {
            logger_.error("recording device " + std::to_string(vanished) +
                          " is no longer available and no replacement exists");
            // With no replacement the selection keeps the vanished id; the message goes to the
            // recorder panel instead of naming a device.
            notificationCenter_.post(runtime::notifications::kToggleRecorderPanel);
        }
        return;
    }
    if (inputMode_ == AudioInputMode::prioritized) {
        performPriorityPick();
        return;
    }
    const auto uid = defaults_.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID);
    const auto model = defaults_.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceModelUID);
    if (const auto device = resolve(uid, model)) {
        if (selectedDeviceID_ == device->id) {
            // Same device as before, so listeners need no notice. The settings are written only
            // when the model was missing.
            if (nonEmpty(model)) return;
            remember(device->uid, hardware_->modelUID(device->id));
            return;
        }
        publishSelected(device->id);
        if (!(uid && device->uid == *uid && nonEmpty(model))) remember(device->uid, hardware_->modelUID(device->id));
        postChanged();
        return;
    }
    if (!selectedDeviceID_ || isAvailable(*selectedDeviceID_)) return;
    publishSelected(defaultPick());
    postChanged();
}

void AudioDeviceManager::selectDeviceAndSwitchToCustomMode(AudioDeviceID id) {
    const AudioDeviceEntry* picked = entry(id);
    // An id that is not in the list falls back to the default pick. The input mode and the
    // remembered device stay unchanged.
    if (!picked) {
        logger_.error("selected device " + std::to_string(id) + " is not in the available device list");
        publishSelected(defaultPick());
        postChanged();
        return;
    }
    auto model = hardware_->modelUID(id);
    std::weak_ptr<AudioDeviceManager> weak = weak_from_this();
    // UID and model are carried by value, because the list that picked points into may be replaced
    // before this runs.
    main_.hop([weak, id, uid = picked->uid, model = std::move(model)] {
        auto self = weak.lock();
        if (!self) return;
        self->publishMode(AudioInputMode::custom);
        self->publishSelected(id);
        self->defaults_.set(preferences::SettingsKeys::kAudioInputMode, rawValue(AudioInputMode::custom));
        self->remember(uid, model);
        // Posted last, after the mode, the selection and the settings all describe the same
        // device.
        self->postChanged();
    });
}

void AudioDeviceManager::selectInputMode(AudioInputMode mode) {
    publishMode(mode);
    defaults_.set(preferences::SettingsKeys::kAudioInputMode, rawValue(mode));
    // Custom mode needs a concrete device, so the first listed one is taken if none was selected.
    // An existing selection is kept.
    if (mode == AudioInputMode::custom && !selectedDeviceID_ && !availableDevices_.empty()) {
        // A copy, not a reference, since the list may change before the hop runs.
        const AudioDeviceEntry first = availableDevices_.front();
        auto model = hardware_->modelUID(first.id);
        std::weak_ptr<AudioDeviceManager> weak = weak_from_this();
        main_.hop([weak, first, model = std::move(model)] {
            auto self = weak.lock();
            if (!self) return;
            self->publishSelected(first.id);
            self->remember(first.uid, model);
            self->postChanged();
        });
    } else if (mode == AudioInputMode::prioritized && !selectedDeviceID_) {
        performPriorityPick();
    }
    postChanged();
}

// Worked out anew at each call, so a device that vanished since the selection is not returned from
// a stale id. Each mode falls through to the default pick when its own choice gives nothing.
AudioDeviceID AudioDeviceManager::getCurrentDevice() {
    switch (inputMode_) {
        case AudioInputMode::systemDefault:
            if (const auto device = getSystemDefaultDevice()) return *device;
            break;
        case AudioInputMode::custom:
            if (selectedDeviceID_ && isAvailable(*selectedDeviceID_)) return *selectedDeviceID_;
            break;
        case AudioInputMode::prioritized:
            if (const auto device = firstPrioritizedByUID()) return *device;
            break;
    }
    return defaultPick().value_or(kAudioObjectUnknown);
}

std::optional<AudioDeviceID> AudioDeviceManager::getSystemDefaultDevice() {
    const auto device = hardware_->defaultInputDeviceID();
    // An id of 0 is treated like a failed read, so callers never get it as a device.
    if (!device || *device == kAudioObjectUnknown) {
        logger_.error("no system default input device");
        return std::nullopt;
    }
    return device;
}

std::vector<ClassifiedAudioDevice> AudioDeviceManager::classifiedAvailableDevices() {
    std::vector<ClassifiedAudioDevice> out;
    for (const auto& device : availableDevices_) {
        const auto kind = device.id == kAudioObjectUnknown ? AudioTransportKind::unknown
                                                           : audioTransportKind(hardware_->transportType(device.id));
        out.push_back({device, kind});
    }
    return out;
}

}  // namespace orvel::audio
