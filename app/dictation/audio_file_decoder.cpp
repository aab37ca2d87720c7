#include "app/dictation/audio_file_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/audio/wav_file.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

std::string AudioFileDecoder::DecodeError::description() const {
    switch (kind) {
        case Kind::unreadable: return detail;
        case Kind::unsupportedFormat: return text::tx("This audio format isn't supported");
        case Kind::empty: return text::tx("No speech was found in this file");
        case Kind::notAFile: return text::tx("Only an audio file can be imported, not a folder, pipe or device");
        case Kind::tooLong:
            return text::fill(text::txn("Orvel imports recordings of up to {0} hour",
                                        "Orvel imports recordings of up to {0} hours", kMaxHours),
                              {std::to_string(kMaxHours)});
    }
    return detail;
}

namespace {

constexpr double kEngineRate = 16000.0;

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
struct SoxrDeleter {
    void operator()(soxr_t soxr) const { soxr_delete(soxr); }
};

std::int16_t toInt16(float value) {
    double scaled = std::nearbyint(static_cast<double>(value) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// The canonical 44-byte header of 16 kHz mono 16-bit PCM holding `samples` samples.
void writeHeader(std::vector<std::uint8_t>& wav, std::size_t samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples * 2);
    std::size_t at = 0;
    const auto text = [&](const char* word) {
        for (int i = 0; i < 4; ++i) wav[at++] = static_cast<std::uint8_t>(word[i]);
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const auto u16 = [&](std::uint16_t v) {
        wav[at++] = static_cast<std::uint8_t>(v & 0xff);
        wav[at++] = static_cast<std::uint8_t>(v >> 8);
    };
    text("RIFF");
    u32(36 + dataBytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    text("data");
    u32(dataBytes);
}

}  // namespace

AudioFileDecoder::Result AudioFileDecoder::engineWAV(const std::filesystem::path& file) {
    // Opened without blocking and checked on the open descriptor, so a pipe swapped in after a check
    // of the path cannot hold the decode.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return DecodeError::unreadable(std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return DecodeError::notAFile();
    }
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> sound(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
    if (!sound) return DecodeError::unreadable(sf_strerror(nullptr));
    if (info.samplerate <= 0 || info.channels <= 0) return DecodeError::unsupportedFormat();
    // A header can claim anything; an absurd rate or channel count is refused before any buffer
    // is sized from it.
    if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate || info.channels > kMaxChannels)
        return DecodeError::unsupportedFormat();

    // A length the reader does not know (SF_COUNT_MAX) is judged as the samples come.
    const bool lengthKnown = info.frames > 0 && info.frames != SF_COUNT_MAX;
    if (lengthKnown && static_cast<double>(info.frames) / info.samplerate > kMaxHours * 3600.0)
        return DecodeError::tooLong();

    const double ratio = kEngineRate / info.samplerate;
    const bool sameRate = info.samplerate == static_cast<int>(kEngineRate);
    std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter> resampler;
    if (!sameRate) {
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler.reset(soxr_create(info.samplerate, kEngineRate, 1, &error, &io, &quality, nullptr));
        if (error || !resampler) return DecodeError::unsupportedFormat();
    }

    // The WAV is written as the file is decoded: its header first (sized at the end), then each
    // sample as it comes, so the decode holds one copy of the recording.
    std::vector<std::uint8_t> wav(audio::WAVFile::kHeaderBytes);
    std::size_t samples = 0;
    // Room for all of it at once, so the recording is never copied to grow (pages not written are
    // never taken from the system): the header's length when it gives one, else the longest import,
    // which the decode refuses to pass as it goes. Growing by doubling would hold the old and the new
    // buffer together, half again past the limit.
    const double estimate =
        lengthKnown ? static_cast<double>(info.frames) * ratio + 1 : static_cast<double>(kMaxOutputSamples);
    wav.reserve(audio::WAVFile::kHeaderBytes +
                2 * static_cast<std::size_t>(std::min(estimate, static_cast<double>(kMaxOutputSamples))));
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto outputCapacity = static_cast<std::size_t>(ratio * kMaxReadFrames) + 4096;
    std::vector<float> interleaved(kMaxReadFrames * channels);
    std::vector<float> mono(kMaxReadFrames);
    std::vector<std::int16_t> converted(outputCapacity);

    auto append = [&](const std::int16_t* from, std::size_t count) -> bool {
        if (samples + count > kMaxOutputSamples) return false;
        const std::size_t at = wav.size();
        wav.resize(at + 2 * count);
        std::uint8_t* out = wav.data() + at;
        for (std::size_t i = 0; i < count; ++i) {
            const auto value = static_cast<std::uint16_t>(from[i]);
            out[2 * i] = static_cast<std::uint8_t>(value & 0xff);
            out[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
        samples += count;
        return true;
    };

    for (;;) {
        sf_count_t read = sf_readf_float(sound.get(), interleaved.data(), static_cast<sf_count_t>(kMaxReadFrames));
        if (sf_error(sound.get()) != SF_ERR_NO_ERROR) return DecodeError::unreadable(sf_strerror(sound.get()));
        if (read <= 0) break;
        auto frames = static_cast<std::size_t>(read);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
            mono[f] = sum / static_cast<float>(channels);
        }
        if (sameRate) {
            for (std::size_t f = 0; f < frames; ++f) converted[f] = toInt16(mono[f]);
            if (!append(converted.data(), frames)) return DecodeError::tooLong();
            continue;
        }
        std::size_t consumed = 0, produced = 0;
        if (soxr_process(resampler.get(), mono.data(), frames, &consumed, converted.data(), outputCapacity, &produced))
            return DecodeError::unsupportedFormat();
        if (!append(converted.data(), produced)) return DecodeError::tooLong();
    }
    if (!sameRate) {
        // Drain what the resampler still holds at the end of the file.
        for (int pass = 0; pass < 9; ++pass) {
            std::size_t produced = 0;
            if (soxr_process(resampler.get(), nullptr, 0, nullptr, converted.data(), outputCapacity, &produced))
                return DecodeError::unsupportedFormat();
            if (produced == 0) break;
            if (!append(converted.data(), produced)) return DecodeError::tooLong();
        }
    }
    if (samples == 0) return DecodeError::empty();
    writeHeader(wav, samples);
    return wav;
}
}  // namespace orvel::dictation
