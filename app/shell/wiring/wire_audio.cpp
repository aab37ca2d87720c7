#include "app/shell/wiring/wire_audio.h"

#include "app/audio/linux/audio_live.h"
#include "app/audio/shell_audio_input.h"

namespace orvel::shell {

AudioWiring AudioWiring::make(std::shared_ptr<runtime::MainLoop> main, std::shared_ptr<runtime::SettingsStore> defaults,
                              std::shared_ptr<runtime::WorkerThreads> workers, runtime::DeliveryLogWriter log) {
    AudioWiring audio;
    audio::ShellAudioInput::configure(main, std::move(defaults));
    audio.recorder = audio::DictationRecorder::create(*main, audio::LiveAudio::recorderProviders(audio::LiveAudio::manager(), workers), {},
                                               std::move(log));
    audio.mediaQuiet = audio::LiveAudio::mediaQuiet();
    return audio;
}

std::optional<std::string> AudioWiring::inputDeviceName(audio::AudioDeviceID device) {
    for (const auto& entry : audio::LiveAudio::manager()->availableDevices())
        if (entry.id == device) return entry.name;
    return std::nullopt;
}

}  // namespace orvel::shell
