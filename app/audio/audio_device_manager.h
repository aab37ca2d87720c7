// The microphone-selection model: usable input devices, the user's input mode, the selected device,
// the remembered custom device and the priority list. Answers the recorder's one question at every
// start (which device?), follows device-list changes and names a replacement when the recording
// device vanishes mid-recording.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/audio_input_hardware.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/settings_store.h"

namespace orvel::audio {

enum class AudioInputMode { systemDefault, custom, prioritized };
const char* rawValue(AudioInputMode mode);
std::optional<AudioInputMode> audioInputModeFromRaw(std::string_view raw);

struct PrioritizedDevice {
    std::string id;  // device UID
    std::string name;
    std::int64_t priority = 0;  // lower is preferred
    std::optional<std::string> modelUID;
    bool operator==(const PrioritizedDevice&) const = default;
};
// JSON array of {"id","name","priority","modelUID"?}; none when it does not decode as a whole.
std::optional<std::vector<PrioritizedDevice>> decodePrioritizedDevices(const runtime::SettingsData& data);
std::optional<runtime::SettingsData> encodePrioritizedDevices(const std::vector<PrioritizedDevice>& devices);

struct AudioDeviceEntry {
    AudioDeviceID id = kAudioObjectUnknown;
    std::string uid;
    std::string name;
    bool operator==(const AudioDeviceEntry&) const = default;
};

enum class AudioTransportKind { builtIn, bluetooth, external, unknown };
AudioTransportKind audioTransportKind(std::optional<std::uint32_t> transportType);

struct ClassifiedAudioDevice {
    AudioDeviceEntry device;
    AudioTransportKind kind = AudioTransportKind::unknown;
};

class AudioDeviceManager : public std::enable_shared_from_this<AudioDeviceManager> {
public:
    // Starts observing the device list and runs the first load with the startup selection.
    static std::shared_ptr<AudioDeviceManager> create(runtime::SettingsStore& defaults,
                                                      std::shared_ptr<AudioInputHardware> hardware,
                                                      runtime::NotificationCenter& notificationCenter,
                                                      runtime::Executor& main);
    ~AudioDeviceManager();
    AudioDeviceManager(const AudioDeviceManager&) = delete;
    AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;

    // Re-reads the device list; the completion runs on the main executor after publication.
    void loadAvailableDevices(std::function<void()> completion = {});
    // Whether there is a microphone to record from: the published list, or the sound server asked
    // now while the first load has yet to publish (it does so on a later turn). False when the
    // server cannot be read. Main executor only.
    bool hasInputDevice();
    void selectDeviceAndSwitchToCustomMode(AudioDeviceID id);
    void selectInputMode(AudioInputMode mode);
    // The device to record from in the current mode; 0 when there is none.
    AudioDeviceID getCurrentDevice();
    std::optional<AudioDeviceID> getSystemDefaultDevice();
    void savePrioritizedDevices();
    std::vector<ClassifiedAudioDevice> classifiedAvailableDevices();

    // Published state (changes only on the main executor; observers run before each change).
    const std::vector<AudioDeviceEntry>& availableDevices() const { return availableDevices_; }
    std::optional<AudioDeviceID> selectedDeviceID() const { return selectedDeviceID_; }
    AudioInputMode inputMode() const { return inputMode_; }
    const std::vector<PrioritizedDevice>& prioritizedDevices() const { return prioritizedDevices_; }
    void setPrioritizedDevices(std::vector<PrioritizedDevice> devices);
    std::uint64_t addWillChangeObserver(std::function<void()> observer);
    void removeWillChangeObserver(std::uint64_t token);

    void setRecordingActive(bool active) { isRecordingActive_ = active; }

    AudioInputHardware& hardware() { return *hardware_; }

private:
    AudioDeviceManager(runtime::SettingsStore& defaults, std::shared_ptr<AudioInputHardware> hardware,
                       runtime::NotificationCenter& notificationCenter, runtime::Executor& main);
    void willChange();
    void publishSelected(std::optional<AudioDeviceID> id);
    void publishMode(AudioInputMode mode);
    void postChanged();

    // The usable input devices as the hardware lists them now; none when the list cannot be read.
    std::optional<std::vector<AudioDeviceEntry>> readDeviceList();
    std::optional<AudioDeviceID> defaultPick() const;
    void remember(const std::string& uid, const std::optional<std::string>& modelUID);
    std::optional<AudioDeviceEntry> resolve(const std::optional<std::string>& uid,
                                            const std::optional<std::string>& modelUID);
    std::vector<PrioritizedDevice> byPriority() const;
    std::optional<AudioDeviceID> firstPrioritizedByUID() const;
    bool isAvailable(AudioDeviceID id) const;
    const AudioDeviceEntry* entry(AudioDeviceID id) const;
    void performPriorityPick();
    void performStartupSelection();
    void handleDeviceListChange();
    void handleDeviceListChangeCompletion();

    runtime::SettingsStore& defaults_;
    std::shared_ptr<AudioInputHardware> hardware_;
    runtime::NotificationCenter& notificationCenter_;
    runtime::Executor& main_;
    runtime::Logger logger_;
    std::vector<AudioDeviceEntry> availableDevices_;
    bool listPublished_ = false;
    std::optional<AudioDeviceID> selectedDeviceID_;
    AudioInputMode inputMode_ = AudioInputMode::systemDefault;
    std::vector<PrioritizedDevice> prioritizedDevices_;
    bool isRecordingActive_ = false;
    std::map<std::uint64_t, std::function<void()>> willChangeObservers_;
    std::uint64_t nextObserverToken_ = 1;
};

}  // namespace orvel::audio
