// Owner of the process's one AudioDeviceManager, built over the filtered live hardware after
// forgetting remembered devices the filter now hides; and the better-microphone hint.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/audio/audio_device_manager.h"
#include "app/audio/filtered_input_hardware.h"

namespace orvel {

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
    // The main executor the shared audio objects post to; set once by the composition root before
    // the first use of manager() or SystemOutputMute::shared().
    static void configure(std::shared_ptr<Executor> main);
    static Executor& mainExecutor();

    // The shared manager over the live sound server, built once on first access from any thread.
    static std::shared_ptr<AudioDeviceManager> manager();
    // Whether the live sound server has a microphone to record from (a monitor of an output is
    // none); read on the main executor at each use.
    static bool hasMicrophone();

    static std::shared_ptr<AudioDeviceManager> makeManager(SettingsStore& defaults,
                                                           std::shared_ptr<AudioInputHardware> hardware,
                                                           std::shared_ptr<AudioDeviceFlagsReading> flags,
                                                           std::shared_ptr<AudioDevicePrivacyInspecting> inspector,
                                                           NotificationCenter& notificationCenter, Executor& main);

    // Forgets a remembered microphone and priority entries that are default-device aggregates or
    // in `alsoLeftOut`; true when anything changed.
    static bool migrateRememberedInternalDevice(SettingsStore& defaults, const std::set<std::string>& alsoLeftOut);
};

}  // namespace orvel
