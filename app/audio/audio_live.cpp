// The shared audio objects over the live sound server.
#include <mutex>

#include "app/audio/dictation_recorder.h"
#include "app/audio/dictation_sound.h"
#include "app/audio/pulse_audio_input_hardware.h"
#include "app/audio/pulse_capture_engine.h"
#include "app/audio/pulse_connection.h"
#include "app/audio/shell_audio_input.h"
#include "app/audio/system_output_mute.h"

namespace orvel {

// The manager is built on the first call, and later calls hand out the same object, which the
// function's static keeps alive. call_once makes other threads that arrive during the build wait
// for it, so none of them sees a null or half-built pointer.
std::shared_ptr<AudioDeviceManager> ShellAudioInput::manager() {
    static std::once_flag once;
    static std::shared_ptr<AudioDeviceManager> shared;
    std::call_once(once, [] {
        Executor& main = mainExecutor();
        // The one hardware object fills three parameters of makeManager, so those three roles
        // share one PulseConnection and one state.
        auto hardware = std::make_shared<PulseAudioInputHardware>(PulseConnection::shared(), main);
        shared = makeManager(Settings::standard(), hardware, hardware, hardware, NotificationCenter::defaultCenter(),
                             main);
    });
    return shared;
}

// Asking this builds the manager when nothing has done so yet, so the first call can cost more
// than a lookup.
bool ShellAudioInput::hasMicrophone() {
    const auto shared = manager();
    return shared && shared->hasInputDevice();
}

std::shared_ptr<SystemOutputMute> SystemOutputMute::shared() {
    static std::once_flag once;
    static std::shared_ptr<SystemOutputMute> shared;
    std::call_once(once, [] {
        shared = create(std::make_shared<PulseOutputMuteHardware>(PulseConnection::shared()), Settings::standard(),
                        ShellAudioInput::mainExecutor());
    });
    return shared;
}

void StartCueQuiet::afterCue(std::function<void()> body) {
    afterCue(std::move(body), ShellAudioInput::mainExecutor(), Settings::standard());
}

RecorderProviders RecorderProviders::live(std::shared_ptr<AudioDeviceManager> manager,
                                          std::shared_ptr<WorkerThreads> workers) {
    RecorderProviders providers;
    // The closures below outlive this call inside the providers. They hold the manager weakly, so
    // they do not extend its life, and each one locks it anew and answers none once it is gone.
    std::weak_ptr<AudioDeviceManager> weak = manager;
    providers.inputDeviceProvider = [weak]() -> std::optional<AudioDeviceID> {
        auto m = weak.lock();
        // None means that no device is pinned: the recorder then starts on the system default
        // without routing the engine.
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
        deadlineByTransport([weak](AudioDeviceID device) -> std::optional<std::uint32_t> {
            auto m = weak.lock();
            return m ? m->hardware().transportType(device) : std::nullopt;
        });
    providers.engineFactory = [] { return std::make_shared<PulseCaptureEngine>(PulseConnection::shared()); };
    // A start gets a fresh queue object, but all of them run on the same workers, which this
    // closure keeps a share of.
    providers.startQueueFactory = [workers] { return std::make_shared<ThreadStartRunQueue>(workers); };
    return providers;
}

}  // namespace orvel
