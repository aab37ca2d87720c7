// The self-ending rules of a capture: limits, counters reset at every start, and how a capture
// that ended by itself is described to the dictation controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/runtime/clock.h"

namespace orvel::audio {

// routeDead: no new sample for the liveness interval; what was heard until then is kept.
enum class CaptureAutoEndReason { idle, maxLength, keyRelease, routeDead };
const char* rawValue(CaptureAutoEndReason reason);

struct CaptureAutoEnd {
    CaptureAutoEndReason reason = CaptureAutoEndReason::idle;
    int audioSeconds = 0;  // whole seconds of audio
    bool operator==(const CaptureAutoEnd&) const = default;
};

struct RecordingLiveness {
    // Limits, fixed when the recorder is made.
    std::int64_t idleSamples = 1'440'000;  // 90 s at 16 kHz without a speech-level buffer
    std::int64_t maxSamples = 28'800'000;  // 30 minutes at 16 kHz
    double livenessInterval = 30.0;        // seconds without new samples: a dead route
    int keyUpPollsToEnd = 3;

    // Counters, reset by every start.
    std::int64_t lastCount = 0;
    std::optional<runtime::SteadyTime> lastGrowthAt;
    std::int64_t lastSpeechCount = 0;
    bool started = false;
    bool keyWitnessValidated = false;
    bool keyWitnessSuspended = false;
    int consecutiveKeyUpPolls = 0;
};

}  // namespace orvel::audio
