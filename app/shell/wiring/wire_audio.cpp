#include "app/shell/wiring/wire_audio.h"

#include "app/audio/linux/audio_live.h"
#include "app/audio/shell_audio_input.h"

namespace orvel {

AudioWiring AudioWiring::make(std::shared_ptr<MainLoop> main, std::shared_ptr<SettingsStore> defaults,
                              std::shared_ptr<WorkerThreads> workers, DeliveryLogWriter log) {
    AudioWiring audio;
    ShellAudioInput::configure(main, std::move(defaults));
    audio.recorder = DictationRecorder::create(*main, LiveAudio::recorderProviders(LiveAudio::manager(), workers), {},
                                               std::move(log));
    audio.mediaQuiet = LiveAudio::mediaQuiet();
    return audio;
}

std::optional<std::string> AudioWiring::inputDeviceName(AudioDeviceID device) {
    for (const auto& entry : LiveAudio::manager()->availableDevices())
        if (entry.id == device) return entry.name;
    return std::nullopt;
}

}  // namespace orvel
