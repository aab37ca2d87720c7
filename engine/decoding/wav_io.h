// Reading and writing the engine's WAV files: the length of a recording, its samples block by block,
// and float samples written back as a 16-bit mono recording.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/decoding/model_result.h"

namespace orvel::engine::decoding::wav_io {

struct WavInfo {
    double duration = 0.0;  // seconds
    int sampleRate = 0;
    int channels = 0;
    long long frames = 0;
};

// NotAudio: the bytes are not a WAV recording at all. BadHeader: they claim to be one (RIFF/RF64 and
// WAVE) but the header cannot be read or describes something no microphone makes.
enum class WavErrorKind { NotAudio, BadHeader, Io };

// Rates and channel counts outside these bounds are refused as a bad header: a lying header must not
// turn into a giant resampling buffer or block.
inline constexpr int kMinSampleRate = 1000;
inline constexpr int kMaxSampleRate = 384000;
inline constexpr int kMaxChannels = 8;

struct WavError {
    WavErrorKind kind = WavErrorKind::Io;
    std::string message;
};

struct InfoResult {
    std::optional<WavInfo> info;
    WavError error;
};

// NotAudio when the bytes are not a recording, BadHeader when they are a WAV whose header is unusable.
InfoResult info(const std::string& path);

// Calls `block` with consecutive runs of at most `size` mono samples (channels averaged) in [-1, 1]
// until it returns false or the samples end. Returns an error (NotAudio for bytes that are not a
// recording, BadHeader for a WAV whose header is unusable) or nothing.
std::optional<WavError> read_blocks(const std::string& path, std::size_t size,
                                    const std::function<bool(std::span<const float>)>& block);

// The whole recording as mono samples at 16 kHz (linear resampling when the file has another rate).
ModelResult<std::vector<float>> readMono16k(const std::string& path);

// Writes float samples as a 16-bit PCM mono WAV at `rate`.
std::optional<WavError> write(const std::string& path, std::span<const float> samples, int rate);
// The same recording's bytes, made in memory (samples outside [-1, 1] clip).
std::string encode(std::span<const float> samples, int rate);

}  // namespace orvel::engine::decoding::wav_io
