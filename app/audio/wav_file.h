// The one WAV writer: mono signed 16-bit samples as a canonical RIFF/WAVE file with a 44-byte header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvel::audio {

struct WAVFile {
    static constexpr std::size_t kHeaderBytes = 44;
    // The most samples whose sizes fit the header's 32-bit fields (36 + 2n <= 2^32 - 1).
    static constexpr std::uint64_t kMaxSamples = 2147483629ull;
    static constexpr double kMaxSampleRate = 2147483647.0;

    // None when the input does not fit the format's fields (too many samples, or a rate outside
    // 0..2^31-1 Hz), rather than a file whose header lies about its size.
    static std::optional<std::vector<std::uint8_t>> encode(std::span<const std::int16_t> samples, double sampleRate);
};

}  // namespace orvel::audio
