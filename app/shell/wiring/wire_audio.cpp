/*
 * Builds the recorder and the media quiet over one SystemAudio, and offers a device name lookup on
 * the same manager.
 */
#include "app/shell/wiring/wire_audio.h"

namespace orvel::shell {

AudioWiring AudioWiring::make(std::shared_ptr<runtime::MainLoop> main, audio::SystemAudio systemAudio,
                              std::shared_ptr<runtime::WorkerThreads> workers, runtime::DeliveryLogWriter log) {
    AudioWiring audio;
    // Kept first, because both objects below are made from this member and the parameter is spent
    // after the move.
    audio.systemAudio = std::move(systemAudio);
    audio.recorder = audio::DictationRecorder::create(
        *main, audio::SystemAudio::recorderProviders(audio.systemAudio.manager, workers), {}, std::move(log));
    audio.mediaQuiet = audio.systemAudio.mediaQuiet(*main);
    return audio;
}

std::function<std::optional<std::string>(audio::AudioDeviceID)> AudioWiring::inputDeviceNames() const {
    // Captures the manager rather than this AudioWiring, so the function does not depend on the
    // struct staying alive. The list is searched on each call.
    return [manager = systemAudio.manager](audio::AudioDeviceID device) -> std::optional<std::string> {
        for (const auto& entry : manager->availableDevices())
            if (entry.id == device) return entry.name;
        return std::nullopt;
    };
}

}  // namespace orvel::shell
