// The audio objects over this Linux desktop: the sound server (PulseAudio, or PipeWire's Pulse
// server) for the microphones, capture, the output mute and the cues; the X server for input
// idleness and the global input watch. The composition root and the tools make them here and hand
// them to the audio logic, which knows only its interfaces.
#pragma once

#include <functional>
#include <memory>

#include "app/audio/audio_device_manager.h"
#include "app/audio/dictation_recorder.h"
#include "app/audio/dictation_sound.h"
#include "app/audio/system_input_idle.h"
#include "app/audio/system_output_mute.h"
#include "app/audio/user_input_monitor.h"

namespace orvel::runtime {
class NotificationCenter;
class OwnSyntheticKeys;
}  // namespace orvel::runtime

namespace orvel::audio {

class PulseConnection;

// The audio objects of one process over the sound server: the composition root opens them once
// and hands them to what records, mutes, plays cues and lists microphones.
struct SystemAudio {
    // What the objects below keep by reference, held here so it outlasts them (declared first).
    std::shared_ptr<runtime::SettingsStore> settings;
    std::shared_ptr<runtime::NotificationCenter> notifications;
    // The sound server they all go through.
    std::shared_ptr<PulseConnection> connection;
    // The device manager, over the filtered microphones of the sound server.
    std::shared_ptr<AudioDeviceManager> manager;
    // The output mute over the sound server's sinks.
    std::shared_ptr<SystemOutputMute> outputMute;
    // The player every cue and preview goes through: the shipped sound files, played through the
    // sound server.
    std::shared_ptr<DictationSoundPlayer> soundPlayer;

    // Opens them over `settings` (the application's own) and `notifications` (where the manager tells
    // of device changes), posting to `main`, which outlives them; over `connection` (none: the
    // process's shared one).
    static SystemAudio open(runtime::Executor& main, std::shared_ptr<runtime::SettingsStore> settings,
                            std::shared_ptr<runtime::NotificationCenter> notifications,
                            std::shared_ptr<PulseConnection> connection = nullptr);

    // Whether the sound server answers and has a microphone to record from (a monitor of an output
    // is none); read on the main executor at each use, so a stopped server costs the press one
    // bounded wait and shows as no microphone. The answer keeps the manager.
    std::function<bool()> hasMicrophone() const;
    // The recording's quiet, wired to the output mute and the manager; also repairs devices a
    // previous run left muted.
    std::shared_ptr<SystemMediaQuiet> mediaQuiet(runtime::Executor& main) const;

    // The system cue player on its own (a tool's), over `connection` (none: the process's shared one).
    static std::shared_ptr<DictationSoundPlayer> makeSoundPlayer(std::shared_ptr<PulseConnection> connection = nullptr);
    // The recorder's providers over the device manager and the sound server; device starts run
    // on `workers` (none: the process's owner, for tools).
    static RecorderProviders recorderProviders(std::shared_ptr<AudioDeviceManager> manager,
                                               std::shared_ptr<runtime::WorkerThreads> workers = nullptr);
    // The X server's idle time (XScreenSaver), over a connection of the probe's own.
    static SystemInputIdle::Probe inputIdleProbe();
    // The X server's input events (XInput 2 raw events), watched on a thread of its own; the keys
    // `ownKeys` holds (this application's) are marked synthetic.
    static std::unique_ptr<GlobalInputEvents> globalInputEvents(std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys);
};

}  // namespace orvel::audio
