// The dictation controller's reach into this Linux desktop: the settings and notices of the
// application, the sound server's microphone and cues, the chat-window full stop over the focused
// field. The composition root builds the controller with it.
#pragma once

#include "app/audio/linux/system_audio.h"
#include "app/dictation/dictation_controller.h"

namespace orvel::dictation {

struct SystemDictation {
    // `defaults`: the application's settings store and `notifications` its notification center, both
    // of which outlive the controller; `audio`: the application's microphones and cues.
    static DictationController::Environment environment(runtime::SettingsStore& defaults,
                                                        runtime::NotificationCenter& notifications,
                                                        const audio::SystemAudio& audio);
};

}  // namespace orvel::dictation
