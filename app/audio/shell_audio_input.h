// How the application's AudioDeviceManager is built over the filtered hardware, after forgetting
// remembered devices the filter now hides (SystemAudio builds it over the sound server); and the
// better-microphone hint.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/audio/audio_device_manager.h"
#include "app/audio/filtered_input_hardware.h"

namespace orvel::audio {

struct AudioDeviceClassification {
    struct Candidate {
        std::string uid;
        AudioTransportKind kind = AudioTransportKind::unknown;
    };
    // A Bluetooth or external microphone to suggest while the built-in one is selected.
    static std::optional<std::string> betterMicrophoneCandidate(const std::vector<Candidate>& devices,
                                                                const std::optional<std::string>& selectedUID);
};

struct ShellAudioInput {
    static std::shared_ptr<AudioDeviceManager> makeManager(runtime::SettingsStore& defaults,
                                                           std::shared_ptr<AudioInputHardware> hardware,
                                                           std::shared_ptr<AudioDeviceFlagsReading> flags,
                                                           std::shared_ptr<AudioDevicePrivacyInspecting> inspector,
                                                           runtime::NotificationCenter& notificationCenter,
                                                           runtime::Executor& main);

    // Forgets a remembered microphone and priority entries that are default-device aggregates or
    // in `alsoLeftOut`; true when anything changed.
    static bool migrateRememberedInternalDevice(runtime::SettingsStore& defaults,
                                                const std::set<std::string>& alsoLeftOut);
};

}  // namespace orvel::audio
