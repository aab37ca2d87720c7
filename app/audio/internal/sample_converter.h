// Turns buffers of any interleaved format into mono signed 16-bit samples at the target rate:
// channels are averaged, rates converted with libsoxr. Keeps resampler state across buffers, so one
// converter serves one capture stream, used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/audio/audio_format.h"

namespace orvel::audio {

class SampleConverter {
public:
    // None when the formats cannot be converted (unusable input, or a target that is not mono 16-bit).
    static std::unique_ptr<SampleConverter> make(const AudioFormat& from, const AudioFormat& to);
    virtual ~SampleConverter() = default;
    // Appends the converted samples of `in` to `out`, within `capacity` frames; false on failure.
    virtual bool convert(const PcmBufferView& in, std::size_t capacity, std::vector<std::int16_t>& out) = 0;
};

}  // namespace orvel::audio
