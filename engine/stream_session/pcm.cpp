/*
 * Decodes raw stream bytes into float samples, low byte first whatever the host's byte order.
 */
#include "engine/stream_session/pcm.h"

namespace orvel::engine::stream_session {

std::vector<float> pcm16_to_float32(std::string_view data) {
    const std::size_t count = data.size() / 2;
    std::vector<float> samples(count);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t i = 0; i < count; ++i) {
        // Assembled unsigned, then reinterpreted as signed: bytes FF FF become 65535, which reads
        // as -1.
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                     (static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8));
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    return samples;
}

}  // namespace orvel::engine::stream_session
