/*
 * Builds a complete mono 16-bit PCM WAV file in memory, with the sizes written first because the
 * sample count is already known.
 */
#include "app/audio/wav_file.h"

#include <cmath>
#include <cstring>

namespace orvel::audio {

namespace {
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Lowest byte first: 0x12345678 is written as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void putText(std::vector<std::uint8_t>& out, const char* text) { out.insert(out.end(), text, text + 4); }
}  // namespace

std::optional<std::vector<std::uint8_t>> WAVFile::encode(std::span<const std::int16_t> samples, double sampleRate) {
    // The negated comparison also rejects NaN, which a plain test for below zero would let
    // through.
    if (samples.size() > kMaxSamples || !(sampleRate >= 0) || sampleRate > kMaxSampleRate) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(samples.size());
    const auto rate = static_cast<std::uint32_t>(std::trunc(sampleRate));
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + 2 * std::size_t(n));
    putText(out, "RIFF");
    // Counts the bytes after this field. At the largest allowed n it is 4294967294, which still
    // fits 32 bits.
    put32(out, 36 + 2 * n);
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, 1);  // integer PCM
    put16(out, 1);  // mono
    put32(out, rate);
    // Bytes per second, at two bytes per sample; the rate limit keeps the doubling from
    // overflowing.
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    putText(out, "data");
    put32(out, 2 * n);
    for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace orvel::audio
