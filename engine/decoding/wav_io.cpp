/*
 * Reads recordings through libsndfile and writes 16-bit mono WAV, either to a file through the
 * same library or byte by byte into memory. Both readers go through one open step that sorts
 * failures into kinds and enforces the header limits, so the code after it can divide by the rate
 * and size buffers by the channel count. Reading at 16 kHz builds on the other two: it asks for
 * the rate first, gathers the mono blocks, then resamples if needed.
 */
#include "engine/decoding/wav_io.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace orvel::engine::decoding::wav_io {
namespace {

// Ties the libsndfile handle to scope, so early returns close the file too.
struct SndCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndHandle = std::unique_ptr<SNDFILE, SndCloser>;

// Whether the file starts like a WAV recording ("RIFF"/"RF64", size, "WAVE").
bool claimsWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    // A file shorter than 12 bytes cannot hold the whole mark and counts as not WAV. Bytes 4 to 7,
    // the size, are read but not compared.
    if (!in.read(head, sizeof head)) return false;
    return (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
           std::memcmp(head + 8, "WAVE", 4) == 0;
}

// Returns an open handle whose header is within the limits, or null with `error` filled in.
// `sfInfo` is meaningful only in the first case.
SndHandle openRead(const std::string& path, SF_INFO& sfInfo, WavError& error) {
    // libsndfile expects a cleared structure when opening for reading.
    sfInfo = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sfInfo);
    if (f == nullptr) {
        error.message = sf_strerror(nullptr);
        // A readable file that libsndfile refuses is "not audio" unless it claims to be a WAV; a
        // missing or unreadable one is I/O.
        if (access(path.c_str(), R_OK) != 0) {
            error.kind = WavErrorKind::Io;
        } else {
            error.kind = claimsWav(path) ? WavErrorKind::BadHeader : WavErrorKind::NotAudio;
        }
        return nullptr;
    }
    // From here the handle owns the file, so refusing the header below also closes it.
    SndHandle handle(f);
    if (sfInfo.channels <= 0 || sfInfo.samplerate <= 0 || sfInfo.channels > kMaxChannels ||
        sfInfo.samplerate < kMinSampleRate || sfInfo.samplerate > kMaxSampleRate || sfInfo.frames < 0) {
        error = {claimsWav(path) ? WavErrorKind::BadHeader : WavErrorKind::NotAudio,
                 "recording header names " + std::to_string(sfInfo.channels) + " channels at " +
                     std::to_string(sfInfo.samplerate) + " Hz"};
        return nullptr;
    }
    return handle;
}

}  // namespace

InfoResult info(const std::string& path) {
    InfoResult result;
    SF_INFO sfInfo;
    SndHandle f = openRead(path, sfInfo, result.error);
    // On failure `info` stays empty and `error` tells why. On success `error` keeps its default
    // kind, so callers must test `info` first.
    if (!f) return result;
    WavInfo wav;
    wav.sampleRate = sfInfo.samplerate;
    wav.channels = sfInfo.channels;
    wav.frames = static_cast<long long>(sfInfo.frames);
    wav.duration = static_cast<double>(sfInfo.frames) / static_cast<double>(sfInfo.samplerate);
    result.info = wav;
    return result;
}

std::optional<WavError> read_blocks(const std::string& path, std::size_t size,
                                    const std::function<bool(std::span<const float>)>& block) {
    WavError error;
    SF_INFO sfInfo;
    SndHandle f = openRead(path, sfInfo, error);
    if (!f) return error;
    // A size of 0 would make the first read return nothing and look like the end of the recording.
    size = std::max<std::size_t>(size, 1);
    const auto channels = static_cast<std::size_t>(sfInfo.channels);
    std::vector<float> interleaved(size * channels);
    std::vector<float> mono(size);
    while (true) {
        const sf_count_t got = sf_readf_float(f.get(), interleaved.data(), static_cast<sf_count_t>(size));
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0.0f;
            // Frames are interleaved: in stereo, frame 3 sits at indexes 6 and 7. Channel values
            // 0.5 and -0.1 average to 0.2.
            for (std::size_t c = 0; c < channels; ++c) sum += interleaved[static_cast<std::size_t>(i) * channels + c];
            mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
        }
        // The span points into a buffer the next read overwrites, so `block` must copy what it
        // keeps. The last run may be shorter than `size`. Stopping early by returning false is not
        // an error.
        if (!block(std::span<const float>(mono.data(), static_cast<std::size_t>(got)))) break;
    }
    return std::nullopt;
}

ModelResult<std::vector<float>> readMono16k(const std::string& path) {
    const InfoResult described = info(path);
    if (!described.info) return ModelError{"cannot read recording: " + described.error.message};
    std::vector<float> samples;
    // The header's frame count is not trusted for the allocation; the file's size bounds it.
    std::error_code ec;
    const auto bytes = static_cast<long long>(std::filesystem::file_size(path, ec));
    // This only reserves memory; the vector still grows if more samples arrive. When the file size
    // cannot be read the upper bound becomes 0, which also keeps it from falling below the lower
    // bound, as clamp requires.
    samples.reserve(static_cast<std::size_t>(std::clamp<long long>(described.info->frames, 0, ec ? 0 : bytes)));
    if (auto error = read_blocks(path, 65536, [&](std::span<const float> b) {
            samples.insert(samples.end(), b.begin(), b.end());
            return true;
        })) {
        return ModelError{"cannot read recording: " + error->message};
    }
    const int rate = described.info->sampleRate;
    if (rate == 16000 || samples.empty()) return samples;
    // Input samples per output sample: 3 at 48 kHz, 0.5 at 8 kHz.
    const double step = static_cast<double>(rate) / 16000.0;
    const auto outCount = static_cast<std::size_t>(std::floor(static_cast<double>(samples.size()) / step));
    std::vector<float> resampled(outCount);
    for (std::size_t i = 0; i < outCount; ++i) {
        const double pos = static_cast<double>(i) * step;
        const auto left = static_cast<std::size_t>(pos);
        // Going up in rate, the last positions lie past the final sample. Four samples at 8 kHz
        // give eight; the last is at 3.5, where the right neighbour would be index 4 and is held
        // at 3.
        const std::size_t right = std::min(left + 1, samples.size() - 1);
        const auto frac = static_cast<float>(pos - static_cast<double>(left));
        resampled[i] = samples[left] * (1.0f - frac) + samples[right] * frac;
    }
    return resampled;
}

std::optional<WavError> write(const std::string& path, std::span<const float> samples, int rate) {
    SF_INFO sfInfo{};
    sfInfo.samplerate = rate;
    sfInfo.channels = 1;
    sfInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* raw = sf_open(path.c_str(), SFM_WRITE, &sfInfo);
    if (raw == nullptr) return WavError{WavErrorKind::Io, sf_strerror(nullptr)};
    SndHandle f(raw);
    // Out-of-range samples clip instead of wrapping around.
    sf_command(f.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // An empty span skips the write and still succeeds, leaving a recording without samples. A
    // short write is reported as an I/O error.
    const sf_count_t want = static_cast<sf_count_t>(samples.size());
    if (want > 0 && sf_write_float(f.get(), samples.data(), want) != want) {
        return WavError{WavErrorKind::Io, sf_strerror(f.get())};
    }
    return std::nullopt;
}

std::string encode(std::span<const float> samples, int rate) {
    std::string out;
    out.reserve(44 + 2 * samples.size());
    // WAV numbers are little-endian, so the lowest byte goes first: 16000 (0x3E80) in four bytes
    // is 80 3E 00 00.
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto data = static_cast<std::uint32_t>(2 * samples.size());
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus the
    // samples.
    put(36 + data, 4);
    out += "WAVEfmt ";
    put(16, 4);                                    // format chunk length
    put(1, 2);                                     // PCM
    put(1, 2);                                     // mono
    put(static_cast<std::uint32_t>(rate), 4);      // sample rate
    put(static_cast<std::uint32_t>(rate) * 2, 4);  // bytes per second
    put(2, 2);                                     // bytes per frame
    put(16, 2);                                    // bits per sample
    out += "data";
    put(data, 4);
    for (float x : samples) {
        // Clamping comes before scaling so that the result fits 16 bits: 1.5 becomes 32767 and
        // -1.0 becomes -32767.
        const auto value = static_cast<std::int16_t>(std::lrint(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        put(static_cast<std::uint16_t>(value), 2);
    }
    return out;
}

}  // namespace orvel::engine::decoding::wav_io
