// Formats and buffers of captured audio as the sound server delivers them (interleaved frames), and
// the dictation's own format: 16 kHz mono signed 16-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvel::audio {

enum class SampleKind { int16, float32 };

struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    SampleKind kind = SampleKind::int16;

    bool operator==(const AudioFormat&) const = default;
    std::size_t bytesPerSample() const { return kind == SampleKind::int16 ? 2 : 4; }
    std::size_t bytesPerFrame() const { return bytesPerSample() * channels; }
    bool isUsable() const { return sampleRate > 0 && channels > 0; }
};

inline constexpr double kDictationSampleRate = 16000.0;  // Hz
inline AudioFormat dictationFormat() { return {kDictationSampleRate, 1, SampleKind::int16}; }

// One tap buffer: `frameLength` interleaved frames of `format`, valid only during the tap call.
struct PcmBufferView {
    AudioFormat format;
    const void* data = nullptr;
    std::uint32_t frameLength = 0;
};

// Seconds on the capture stream's own clock.
using AudioTime = double;
using TapBlock = std::function<void(const PcmBufferView& buffer, AudioTime when)>;

}  // namespace orvel::audio
