// Turns an audio file the user picked (WAV, FLAC, Ogg, MP3 and the other formats libsndfile reads)
// into the one form the engine transcribes: a WAV of 16 kHz mono 16-bit samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace orvel::dictation {

struct AudioFileDecoder {
    struct DecodeError {
        enum class Kind { unreadable, unsupportedFormat, empty };
        Kind kind = Kind::unreadable;
        std::string detail;  // unreadable: the reader's own description

        static DecodeError unreadable(std::string detail) { return {Kind::unreadable, std::move(detail)}; }
        static DecodeError unsupportedFormat() { return {Kind::unsupportedFormat, {}}; }
        static DecodeError empty() { return {Kind::empty, {}}; }
        std::string description() const;
        bool operator==(const DecodeError&) const = default;
    };
    using Result = std::variant<std::vector<std::uint8_t>, DecodeError>;

    static constexpr std::size_t kMaxReadFrames = 32768;
    // Rates outside this range are refused: below it the output per read would need an absurd
    // buffer, above it no real recording lives.
    static constexpr int kMinSampleRate = 1000;     // Hz
    static constexpr int kMaxSampleRate = 768000;   // Hz
    static constexpr int kMaxChannels = 64;
    // Never reserve more than this on the word of a file's header (about 10 minutes of output).
    static constexpr std::size_t kMaxReservedSamples = 16000 * 600;

    static Result engineWAV(const std::filesystem::path& file);
};

}  // namespace orvel::dictation
