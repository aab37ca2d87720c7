// The shared audio objects over the live sound server.
#include "app/audio/linux/audio_live.h"

#include <mutex>

#include "app/audio/linux/pulse_audio_input_hardware.h"
#include "app/audio/linux/pulse_capture_engine.h"
#include "app/audio/linux/pulse_connection.h"
#include "app/audio/shell_audio_input.h"

namespace orvel::audio {

// Threads that arrive during the first call wait in call_once until the manager is built; later
// calls return the same pointer.
std::shared_ptr<AudioDeviceManager> LiveAudio::manager() {
    static std::once_flag once;
    // The manager's settings, kept for its life (declared first, so they outlast it at exit).
    static std::shared_ptr<runtime::SettingsStore> settings;
    static std::shared_ptr<AudioDeviceManager> shared;
    std::call_once(once, [] {
        runtime::Executor& main = ShellAudioInput::mainExecutor();
        settings = ShellAudioInput::defaults();
        auto hardware = std::make_shared<PulseAudioInputHardware>(PulseConnection::shared(), main);
        // One hardware object fills three roles here: device queries, device flags and the
        // private-aggregate check.
        shared = ShellAudioInput::makeManager(*settings, hardware, hardware, hardware,
                                              runtime::NotificationCenter::defaultCenter(), main);
    });
    return shared;
}

bool LiveAudio::hasMicrophone() {
    const auto shared = manager();
    return shared && shared->hasInputDevice();
}

std::shared_ptr<SystemOutputMute> LiveAudio::outputMute() {
    static std::once_flag once;
    // The mute's settings, kept for its life (declared first, so they outlast it at exit).
    static std::shared_ptr<runtime::SettingsStore> settings;
    static std::shared_ptr<SystemOutputMute> shared;
    std::call_once(once, [] {
        settings = ShellAudioInput::defaults();
        shared = SystemOutputMute::create(std::make_shared<PulseOutputMuteHardware>(PulseConnection::shared()),
                                          *settings, ShellAudioInput::mainExecutor());
    });
    return shared;
}

RecorderProviders LiveAudio::recorderProviders(std::shared_ptr<AudioDeviceManager> manager,
                                               std::shared_ptr<runtime::WorkerThreads> workers) {
    RecorderProviders providers;
    // The providers hold the manager weakly, so a recorder that keeps them does not keep it alive.
    // Once it is gone, the device lookups below answer with nothing.
    std::weak_ptr<AudioDeviceManager> weak = manager;
    providers.inputDeviceProvider = [weak]() -> std::optional<AudioDeviceID> {
        auto m = weak.lock();
        // In system default mode no device is named. An engine that was never routed to a source
        // then opens the server's default one.
        if (!m || m->inputMode() == AudioInputMode::systemDefault) return std::nullopt;
        const AudioDeviceID device = m->getCurrentDevice();
        // Id 0 means no device, so it is turned into an empty answer instead of being handed on as
        // a device to record from.
        if (device == kAudioObjectUnknown) return std::nullopt;
        return device;
    };
    providers.inputDeviceNameProvider = [weak](AudioDeviceID device) -> std::optional<std::string> {
        auto m = weak.lock();
        if (!m || device == kAudioObjectUnknown) return std::nullopt;
        return m->hardware().name(device);
    };
    providers.systemDefaultDeviceProvider = [weak]() -> std::optional<AudioDeviceID> {
        auto m = weak.lock();
        return m ? m->getSystemDefaultDevice() : std::nullopt;
    };
    providers.startDeadlineProvider =
        RecorderProviders::deadlineByTransport([weak](AudioDeviceID device) -> std::optional<std::uint32_t> {
            auto m = weak.lock();
            return m ? m->hardware().transportType(device) : std::nullopt;
        });
    // Each call makes a fresh engine, which holds at most one stream; the engines share one server
    // connection.
    providers.engineFactory = [] { return std::make_shared<PulseCaptureEngine>(PulseConnection::shared()); };
    // The copied pointer keeps `workers` alive as long as this factory exists; a null one is
    // passed on as it is.
    providers.startQueueFactory = [workers] { return std::make_shared<ThreadStartRunQueue>(workers); };
    return providers;
}

// Each call makes a new object, yet all of them act on the same output mute and the same manager.
// The callbacks look both up when they run and capture nothing, so neither has to be built before
// the first use.
std::shared_ptr<SystemMediaQuiet> LiveAudio::mediaQuiet() {
    runtime::Executor& main = ShellAudioInput::mainExecutor();
    auto quiet = std::make_shared<SystemMediaQuiet>(
        main, [] { LiveAudio::outputMute()->muteSystemAudio(); },
        [] { LiveAudio::outputMute()->unmuteSystemAudio(); },
        [](bool active) { LiveAudio::manager()->setRecordingActive(active); });
    // The unmute is posted to the main executor instead of being called here, so it is not a step
    // the caller gets a result from.
    main.post([] { LiveAudio::outputMute()->unmuteSystemAudio(); });
    return quiet;
}

}  // namespace orvel::audio
