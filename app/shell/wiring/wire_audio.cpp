#include "app/shell/wiring/wire_audio.h"

namespace orvel::shell {

AudioWiring AudioWiring::make(std::shared_ptr<runtime::MainLoop> main, audio::LiveAudio live,
                              std::shared_ptr<runtime::WorkerThreads> workers, runtime::DeliveryLogWriter log) {
    AudioWiring audio;
    audio.live = std::move(live);
    audio.recorder = audio::DictationRecorder::create(*main, audio::LiveAudio::recorderProviders(audio.live.manager, workers), {},
                                               std::move(log));
    audio.mediaQuiet = audio.live.mediaQuiet(*main);
    return audio;
}

std::function<std::optional<std::string>(audio::AudioDeviceID)> AudioWiring::inputDeviceNames() const {
    return [manager = live.manager](audio::AudioDeviceID device) -> std::optional<std::string> {
        for (const auto& entry : manager->availableDevices())
            if (entry.id == device) return entry.name;
        return std::nullopt;
    };
}

}  // namespace orvel::shell
