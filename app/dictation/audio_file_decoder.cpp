#include "app/dictation/audio_file_decoder.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <sndfile.h>
#include <soxr.h>

#include "app/audio/wav_file.h"
#include "app/shared/interface_text.h"

namespace orvel::dictation {

std::string AudioFileDecoder::DecodeError::description() const {
    switch (kind) {
        case Kind::unreadable: return detail;
        case Kind::unsupportedFormat: return tx("This audio format isn't supported");
        case Kind::empty: return tx("No speech was found in this file");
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

}  // namespace

AudioFileDecoder::Result AudioFileDecoder::engineWAV(const std::filesystem::path& file) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> sound(sf_open(file.c_str(), SFM_READ, &info));
    if (!sound) return DecodeError::unreadable(sf_strerror(nullptr));
    if (info.samplerate <= 0 || info.channels <= 0) return DecodeError::unsupportedFormat();
    // A header can claim anything; an absurd rate or channel count is refused before any buffer
    // is sized from it.
    if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate || info.channels > kMaxChannels)
        return DecodeError::unsupportedFormat();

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

    std::vector<std::int16_t> samples;
    if (info.frames > 0) {
        double estimate = static_cast<double>(info.frames) * ratio + 1;
        samples.reserve(static_cast<std::size_t>(std::min(estimate, static_cast<double>(kMaxReservedSamples))));
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto outputCapacity = static_cast<std::size_t>(ratio * kMaxReadFrames) + 4096;
    std::vector<float> interleaved(kMaxReadFrames * channels);
    std::vector<float> mono(kMaxReadFrames);
    std::vector<std::int16_t> converted(outputCapacity);

    auto appendConverted = [&](std::size_t produced) -> bool {
        if (samples.size() + produced > WAVFile::kMaxSamples) return false;
        samples.insert(samples.end(), converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(produced));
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
            if (samples.size() + frames > WAVFile::kMaxSamples) return DecodeError::unsupportedFormat();
            for (std::size_t f = 0; f < frames; ++f) samples.push_back(toInt16(mono[f]));
            continue;
        }
        std::size_t consumed = 0, produced = 0;
        if (soxr_process(resampler.get(), mono.data(), frames, &consumed, converted.data(), outputCapacity, &produced))
            return DecodeError::unsupportedFormat();
        if (!appendConverted(produced)) return DecodeError::unsupportedFormat();
    }
    if (!sameRate) {
        // Drain what the resampler still holds at the end of the file.
        for (int pass = 0; pass < 9; ++pass) {
            std::size_t produced = 0;
            if (soxr_process(resampler.get(), nullptr, 0, nullptr, converted.data(), outputCapacity, &produced))
                return DecodeError::unsupportedFormat();
            if (produced == 0) break;
            if (!appendConverted(produced)) return DecodeError::unsupportedFormat();
        }
    }
    if (samples.empty()) return DecodeError::empty();
    auto wav = WAVFile::encode(samples, kEngineRate);
    if (!wav) return DecodeError::unsupportedFormat();
    return std::move(*wav);
}

}  // namespace orvel::dictation
