// The audio engine behind one capture: routed to an input device, tapped for buffers in the
// device's own format, started and stopped. PulseCaptureEngine is the system one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/audio/audio_format.h"
#include "app/audio/audio_input_hardware.h"

namespace orvel::audio {

// A failure of the sound system, with the domain and code that log lines carry.
struct AudioError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    bool operator==(const AudioError&) const = default;
};

class CaptureEngine {
public:
    virtual ~CaptureEngine() = default;
    // Makes the input use that device; true when the system accepted it.
    virtual bool routeInput(AudioDeviceID device) = 0;
    // The input's format; none when it has no positive rate or no channel.
    virtual std::optional<AudioFormat> readInputFormat() = 0;
    // Buffers of about `bufferSize` frames in `format` go to `block`, on the engine's audio thread.
    virtual void installInputTap(std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) = 0;
    virtual void removeInputTap() = 0;
    virtual void prepare() = 0;
    virtual std::optional<AudioError> start() = 0;
    virtual void stop() = 0;
    // True once the running capture's stream ended under it (the sound server went away or failed
    // it): its silence since then is no speech pause but sound that never came.
    virtual bool streamEnded() const { return false; }
};

}  // namespace orvel::audio
