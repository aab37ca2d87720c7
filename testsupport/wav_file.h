// WAV files as tests hand them to the engine and its client: the canonical 44-byte RIFF/WAVE header of
// PCM samples, then their bytes. A test of a file that lies names the data length its header declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::testsupport {

inline std::string wavHeader(std::uint32_t dataBytes, std::uint32_t rate = 16000, std::uint16_t channels = 1,
                             std::uint16_t bits = 16) {
    const auto u32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
    };
    const auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    return "RIFF" + u32(36 + dataBytes) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(channels) + u32(rate) +
           u32(rate * align) + u16(align) + u16(bits) + "data" + u32(dataBytes);
}

// `pcm` as a WAV file (by default 16 kHz mono 16-bit), its header declaring `declaredData` bytes when
// given, else the bytes there are.
inline std::string wavFile(std::string_view pcm, std::uint32_t rate = 16000, std::uint16_t channels = 1,
                           std::optional<std::uint32_t> declaredData = std::nullopt, std::uint16_t bits = 16) {
    return wavHeader(declaredData.value_or(static_cast<std::uint32_t>(pcm.size())), rate, channels, bits) +
           std::string(pcm);
}

// `seconds` of 16 kHz mono 16-bit silence, as the recorder hands it over.
inline std::vector<std::uint8_t> silentWav(double seconds) {
    const auto dataBytes = static_cast<std::uint32_t>(seconds * 16000) * 2;
    const std::string header = wavHeader(dataBytes);
    std::vector<std::uint8_t> wav(header.begin(), header.end());
    wav.resize(wav.size() + dataBytes, 0);
    return wav;
}

}  // namespace orvel::testsupport
