// Stream audio: 16 kHz mono little-endian signed 16-bit PCM.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvel::engine::stream_session {

inline constexpr int SAMPLE_RATE = 16000;

// Little-endian s16 bytes to float samples in [-1, 1); an odd trailing byte is dropped.
std::vector<float> pcm16_to_float32(std::string_view data);

}  // namespace orvel::engine::stream_session
