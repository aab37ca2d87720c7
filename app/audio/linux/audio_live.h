// The audio objects over this Linux desktop: the sound server (PulseAudio, or PipeWire's Pulse
// server) for the microphones, capture, the output mute and the cues; the X server for input
// idleness and the global input watch. The composition root and the tools take them from here and
// hand them to the audio logic, which knows only its interfaces.
#pragma once

#include <memory>

#include "app/audio/audio_device_manager.h"
#include "app/audio/dictation_recorder.h"
#include "app/audio/dictation_sound.h"
#include "app/audio/system_input_idle.h"
#include "app/audio/system_output_mute.h"
#include "app/audio/user_input_monitor.h"

namespace orvel::runtime {
class OwnSyntheticKeys;
}

namespace orvel::audio {

struct LiveAudio {
    // The one manager over the live sound server, built once on first access from any thread
    // (after ShellAudioInput::configure), over the settings configured there.
    static std::shared_ptr<AudioDeviceManager> manager();
    // Whether the live sound server has a microphone to record from (a monitor of an output is
    // none); read on the main executor at each use.
    static bool hasMicrophone();
    // The one output mute over the live sound server (after ShellAudioInput::configure).
    static std::shared_ptr<SystemOutputMute> outputMute();
    // The player every cue and preview goes through: the shipped sound files, played through the
    // sound server.
    static DictationSoundPlayer& soundPlayer();
    // The recorder's providers over the device manager and the live sound server; device starts run
    // on `workers` (none: the process's owner, for tools).
    static RecorderProviders recorderProviders(std::shared_ptr<AudioDeviceManager> manager,
                                               std::shared_ptr<runtime::WorkerThreads> workers = nullptr);
    // The recording's quiet, wired to outputMute() and manager(); also repairs devices a previous
    // run left muted.
    static std::shared_ptr<SystemMediaQuiet> mediaQuiet();
    // The X server's idle time (XScreenSaver), over its own connection.
    static SystemInputIdle::Probe inputIdleProbe();
    // The X server's input events (XInput 2 raw events), watched on a thread of its own; the keys
    // `ownKeys` holds (this application's) are marked synthetic.
    static std::unique_ptr<GlobalInputEvents> globalInputEvents(std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys);
};

}  // namespace orvel::audio
