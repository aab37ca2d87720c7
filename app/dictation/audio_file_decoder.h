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
        enum class Kind { unreadable, unsupportedFormat, empty, notAFile, tooLong };
        Kind kind = Kind::unreadable;
        std::string detail;  // unreadable: the reader's own description

        static DecodeError unreadable(std::string detail) { return {Kind::unreadable, std::move(detail)}; }
        static DecodeError unsupportedFormat() { return {Kind::unsupportedFormat, {}}; }
        static DecodeError empty() { return {Kind::empty, {}}; }
        // A folder, a pipe, a device: nothing that holds a recording, and a pipe could block for good.
        static DecodeError notAFile() { return {Kind::notAFile, {}}; }
        static DecodeError tooLong() { return {Kind::tooLong, {}}; }
        std::string description() const;
        bool operator==(const DecodeError&) const = default;
    };
    using Result = std::variant<std::vector<std::uint8_t>, DecodeError>;

    static constexpr std::size_t kMaxReadFrames = 32768;
    // Rates outside this range are refused: below it the output per read would need an absurd
    // buffer, above it no real recording lives.
    static constexpr int kMinSampleRate = 1000;    // Hz
    static constexpr int kMaxSampleRate = 768000;  // Hz
    static constexpr int kMaxChannels = 64;
    // The longest recording imported: its WAV is about 460 MB, held while it is sent to the engine.
    static constexpr int kMaxHours = 4;
    static constexpr std::size_t kMaxOutputSamples = std::size_t{16000} * 3600 * kMaxHours;

    // Decodes as it reads, straight into the WAV's bytes; a file past the longest import is refused
    // as soon as its header or its decoded samples show it.
    static Result engineWAV(const std::filesystem::path& file);
};

}  // namespace orvel::dictation
