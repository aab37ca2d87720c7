// The audio objects over the sound server.
#include "app/audio/linux/system_audio.h"

#include "app/audio/linux/pulse_audio_input_hardware.h"
#include "app/audio/linux/pulse_capture_engine.h"
#include "app/audio/linux/pulse_connection.h"
#include "app/audio/shell_audio_input.h"

namespace orvel::audio {

SystemAudio SystemAudio::open(runtime::Executor& main, std::shared_ptr<runtime::SettingsStore> settings,
                              std::shared_ptr<runtime::NotificationCenter> notifications,
                              std::shared_ptr<PulseConnection> connection) {
    SystemAudio systemAudio;
    systemAudio.settings = std::move(settings);
    systemAudio.notifications = std::move(notifications);
    // The parts built below share this one connection, so a connection passed in replaces the
    // process-wide one for all of them.
    systemAudio.connection = connection ? std::move(connection) : PulseConnection::shared();
    auto hardware = std::make_shared<PulseAudioInputHardware>(systemAudio.connection, main);
    systemAudio.manager = ShellAudioInput::makeManager(*systemAudio.settings, hardware, hardware, hardware,
                                                       *systemAudio.notifications, main);
    systemAudio.outputMute = SystemOutputMute::create(std::make_shared<PulseOutputMuteHardware>(systemAudio.connection),
                                                      *systemAudio.settings, main);
    systemAudio.soundPlayer = makeSoundPlayer(systemAudio.connection);
    return systemAudio;
}

std::function<bool()> SystemAudio::hasMicrophone() const {
    // Captures copies of the shared pointers, not this, so the function still works after the
    // SystemAudio is gone. The server is asked first; when it does not answer, the device check is
    // skipped and the result is false.
    return [manager = manager, connection = connection] {
        return connection && connection->server() && manager && manager->hasInputDevice();
    };
}

RecorderProviders SystemAudio::recorderProviders(std::shared_ptr<AudioDeviceManager> manager,
                                                 std::shared_ptr<runtime::WorkerThreads> workers) {
    RecorderProviders providers;
    // The lambdas that use the manager hold it weakly, so a recorder does not keep it alive; once
    // it is gone, they answer nothing instead of failing.
    std::weak_ptr<AudioDeviceManager> weak = manager;
    providers.inputDeviceProvider = [weak]() -> std::optional<AudioDeviceID> {
        auto m = weak.lock();
        // In default mode no device is named; a chosen device that comes back as unknown gives the
        // same empty answer.
        if (!m || m->inputMode() == AudioInputMode::systemDefault) return std::nullopt;
        const AudioDeviceID device = m->getCurrentDevice();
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
    // Each call makes a fresh engine with its own stream, over the process-wide connection.
    providers.engineFactory = [] { return std::make_shared<PulseCaptureEngine>(PulseConnection::shared()); };
    providers.startQueueFactory = [workers] { return std::make_shared<ThreadStartRunQueue>(workers); };
    return providers;
}

std::shared_ptr<SystemMediaQuiet> SystemAudio::mediaQuiet(runtime::Executor& main) const {
    // The callbacks hold their own references, so outputMute and manager live at least as long as
    // the callbacks do. They are used without a null check, so open() must have filled both first.
    auto quiet = std::make_shared<SystemMediaQuiet>(
        main, [mute = outputMute] { mute->muteSystemAudio(); }, [mute = outputMute] { mute->unmuteSystemAudio(); },
        [manager = manager](bool active) { manager->setRecordingActive(active); });
    // Queued on the main executor, so this first unmute takes its turn there instead of running
    // inside this call.
    main.post([mute = outputMute] { mute->unmuteSystemAudio(); });
    return quiet;
}

}  // namespace orvel::audio
