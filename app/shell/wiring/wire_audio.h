// The root's audio: the application's audio objects over the sound server (the device manager on
// the main executor and the application's settings), the dictation recorder over them and the
// system output's quiet while recording.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/audio/audio_device_manager.h"
#include "app/audio/dictation_recorder.h"
#include "app/audio/linux/system_audio.h"
#include "app/audio/system_output_mute.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"

namespace orvel::shell {

struct AudioWiring {
    audio::SystemAudio systemAudio;
    std::shared_ptr<audio::DictationRecorder> recorder;
    std::shared_ptr<audio::SystemMediaQuiet> mediaQuiet;

    static AudioWiring make(std::shared_ptr<runtime::MainLoop> main, audio::SystemAudio systemAudio,
                            std::shared_ptr<runtime::WorkerThreads> workers, runtime::DeliveryLogWriter log);
    // The name of an input device the manager lists; none once it is gone.
    std::function<std::optional<std::string>(audio::AudioDeviceID)> inputDeviceNames() const;
};

}  // namespace orvel::shell
