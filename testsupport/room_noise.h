// An office's noise for a dictation's pauses: a mains hum (50 Hz with its 100 Hz harmonic, about
// 45 dB below full scale) and someone's keyboard (a 6 ms click every quarter second), seeded so a
// test hears the same noise on every run; a louder steady hum laid under a whole dictation; and
// music from the next room.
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

// `seconds` of a steady 50 + 100 Hz hum (a fan's motor, a cheap microphone's mains) whose root mean
// square is `decibels` below full scale.
inline std::vector<float> humSamples(double seconds, double decibels) {
    const auto count = static_cast<std::size_t>(seconds * 16000);
    // sin(50 Hz) + 0.5 sin(100 Hz) has a root mean square of sqrt(0.625).
    const double peak = std::pow(10.0, decibels / 20.0) / std::sqrt(0.625);
    std::vector<float> hum(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        hum[i] = static_cast<float>(
            peak * (std::sin(2 * std::numbers::pi * 50 * t) + 0.5 * std::sin(2 * std::numbers::pi * 100 * t)));
    }
    return hum;
}

// `seconds` of music from the next room: a piano's chords, one every 1.5 s, each dying away, with a
// root mean square over the whole of `decibels` below full scale.
inline std::vector<float> musicSamples(double seconds, double decibels) {
    const auto count = static_cast<std::size_t>(seconds * 16000);
    const double chords[][3] = {
        {261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    const auto every = static_cast<std::size_t>(1.5 * 16000);
    std::vector<float> music(count);
    double energy = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double* chord = chords[(i / every) % 4];
        const double t = static_cast<double>(i % every) / 16000.0;
        double x = 0.0;
        for (int k = 0; k < 3; ++k) x += std::sin(2 * std::numbers::pi * chord[k] * t);
        music[i] = static_cast<float>(x * std::exp(-t / 0.4));
        energy += static_cast<double>(music[i]) * music[i];
    }
    const double rms = count > 0 ? std::sqrt(energy / static_cast<double>(count)) : 1.0;
    const double gain = std::pow(10.0, decibels / 20.0) / std::max(rms, 1e-9);
    for (float& x : music) x = static_cast<float>(x * gain);
    return music;
}

// 16-bit samples with the speech in them brought to `speechDecibels` root mean square (over the
// samples louder than a quiet room's, so the pauses do not count), and `under` (room sound at 16 kHz,
// as samples in [-1, 1]) laid beneath them from `from` on, as far as either goes.
inline std::vector<std::int16_t> speechAt(const std::vector<std::int16_t>& pcm, double speechDecibels,
                                          const std::vector<float>& under = {}, std::size_t from = 0) {
    double energy = 0.0;
    std::size_t loud = 0;
    for (const std::int16_t x : pcm) {
        const double v = x / 32768.0;
        if (std::abs(v) < 0.003) continue;
        energy += v * v;
        ++loud;
    }
    const double rms = loud > 0 ? std::sqrt(energy / static_cast<double>(loud)) : 1.0;
    const double gain = std::pow(10.0, speechDecibels / 20.0) / rms;
    std::vector<std::int16_t> out(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        double v = gain * pcm[i] / 32768.0;
        if (i >= from && i - from < under.size()) v += under[i - from];
        out[i] = static_cast<std::int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
    }
    return out;
}

// The speech brought to `speechDecibels` with a hum at `humDecibels` laid under all of it: a
// dictation in a room with a fan.
inline std::vector<std::int16_t> underAHum(const std::vector<std::int16_t>& pcm, double speechDecibels,
                                           double humDecibels) {
    return speechAt(pcm, speechDecibels, humSamples(static_cast<double>(pcm.size()) / 16000.0 + 1.0, humDecibels));
}

// The same as 16-bit samples.
inline std::vector<std::int16_t> roomNoise(double seconds, std::uint32_t seed = 1) {
    std::vector<std::int16_t> pcm;
    for (const float x : roomNoiseSamples(seconds, seed))
        pcm.push_back(static_cast<std::int16_t>(std::clamp(std::lround(x * 32767.0f), -32768L, 32767L)));
    return pcm;
}

}  // namespace orvel::testsupport
