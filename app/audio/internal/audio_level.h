// Pure measures over 16 kHz mono 16-bit samples: the level of one buffer (indicator and speech
// test), the loudness profile of a capture in half-second windows, and digital-zero gaps that
// opened after speech had begun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvel::audio {

inline constexpr double kSpeechLevelDBFS = -45.0;
inline constexpr double kSpeechMeanSquare = 0.000031622776601683795;  // 10^-4.5, that is -45 dBFS
inline constexpr double kSpeechNormalizedLevel = 0.25;                // -45 dBFS on the 0..1 scale
inline constexpr std::size_t kLevelWindowSamples = 8000;              // 0.5 s at 16 kHz

struct AudioLevel {
    // 0 below -60 dBFS, 1 at 0 dBFS and above, linear in dB between.
    static double normalizedPower(std::span<const std::int16_t> samples);
};

struct CaptureLevelSummary {
    int windows = 0;
    int speechWindows = 0;
    std::optional<double> peakDB;
    std::optional<double> medianDB;

    static CaptureLevelSummary of(std::span<const std::int16_t> samples);
    std::string logLine() const;
};

struct CaptureDropoutSummary {
    static constexpr std::size_t kMinimumRunSamples = 160;  // 10 ms
    int runs = 0;
    double zeroSeconds = 0;

    static CaptureDropoutSummary of(std::span<const std::int16_t> samples);
    std::string logLine() const;
};

}  // namespace orvel::audio
