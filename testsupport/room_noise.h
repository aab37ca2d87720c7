// An office's noise for a dictation's pauses: a mains hum (50 Hz with its 100 Hz harmonic, about
// 45 dB below full scale) and someone's keyboard (a 6 ms click every quarter second), seeded so a
// test hears the same noise on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace orvel::testsupport {

inline constexpr double kRoomHumPeak = 0.0056;    // -45 dB
inline constexpr double kClickPeak = 0.3;         // a key's click near the microphone
inline constexpr std::size_t kClickSamples = 96;  // 6 ms at 16 kHz
inline constexpr std::size_t kClickEvery = 4000;  // 0.25 s

// `seconds` of room noise at 16 kHz, as samples in [-1, 1].
inline std::vector<float> roomNoiseSamples(double seconds, std::uint32_t seed = 1) {
    const auto count = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> noise(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double hum = std::sin(2 * std::numbers::pi * 50 * t) + 0.5 * std::sin(2 * std::numbers::pi * 100 * t);
        noise[i] = static_cast<float>(kRoomHumPeak * hum / 1.5);
    }
    std::uint32_t state = seed;
    auto uniform = [&] {  // in [-1, 1)
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
    };
    for (std::size_t at = kClickEvery / 2; at + kClickSamples <= count; at += kClickEvery) {
        for (std::size_t k = 0; k < kClickSamples; ++k) {
            const double fade = 1.0 - static_cast<double>(k) / kClickSamples;
            noise[at + k] += static_cast<float>(kClickPeak * fade * fade * uniform());
        }
    }
    return noise;
}

// The same as 16-bit samples.
inline std::vector<std::int16_t> roomNoise(double seconds, std::uint32_t seed = 1) {
    std::vector<std::int16_t> pcm;
    for (const float x : roomNoiseSamples(seconds, seed))
        pcm.push_back(static_cast<std::int16_t>(std::clamp(std::lround(x * 32767.0f), -32768L, 32767L)));
    return pcm;
}

}  // namespace orvel::testsupport
