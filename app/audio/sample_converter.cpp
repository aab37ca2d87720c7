/*
 * Turns interleaved float or 16-bit audio into mono 16-bit samples. make picks the converter:
 * equal rates need only mixing and rounding, while different rates go through soxr. Both append to
 * the caller's vector and keep what it already holds, adding at most capacity samples per call.
 */
#include "app/audio/internal/sample_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <soxr.h>

namespace orvel::audio {

namespace {

constexpr float kInt16Scale = 32768.0f;

inline std::int16_t toInt16(float value) {
    const float scaled = std::nearbyint(value * kInt16Scale);
    // Full scale does not fit on the positive side: 1.0 scales to 32768 and is held at 32767,
    // while -1.0 gives exactly -32768.
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Mono float samples of an interleaved buffer, channels averaged.
void downmix(const PcmBufferView& in, std::vector<float>& mono) {
    const std::uint32_t channels = in.format.channels;
    mono.resize(in.frameLength);
    if (in.format.kind == SampleKind::float32) {
        const float* src = static_cast<const float*>(in.data);
        for (std::uint32_t f = 0; f < in.frameLength; ++f) {
            float sum = 0;
            for (std::uint32_t c = 0; c < channels; ++c) sum += src[f * channels + c];
            mono[f] = sum / float(channels);
        }
    } else {
        const std::int16_t* src = static_cast<const std::int16_t*>(in.data);
        for (std::uint32_t f = 0; f < in.frameLength; ++f) {
            float sum = 0;
            // Scaled to the float range so both kinds leave here alike: stereo samples 100 and 300
            // average to 200 / 32768, which toInt16 turns back into 200.
            for (std::uint32_t c = 0; c < channels; ++c) sum += float(src[f * channels + c]) / kInt16Scale;
            mono[f] = sum / float(channels);
        }
    }
}

class SameRateConverter final : public SampleConverter {
public:
    bool convert(const PcmBufferView& in, std::size_t capacity, std::vector<std::int16_t>& out) override {
        // Frames beyond capacity are dropped.
        const std::size_t frames = std::min<std::size_t>(in.frameLength, capacity);
        // Already in the output format, so the samples are copied without passing through float.
        if (in.format.kind == SampleKind::int16 && in.format.channels == 1) {
            const auto* src = static_cast<const std::int16_t*>(in.data);
            out.insert(out.end(), src, src + frames);
            return true;
        }
        downmix(in, mono_);
        for (std::size_t i = 0; i < frames; ++i) out.push_back(toInt16(mono_[i]));
        return true;
    }

private:
    std::vector<float> mono_;
};

// Owns the soxr state, which carries filter history from one buffer to the next, so one converter
// serves one continuous stream.
class ResamplingConverter final : public SampleConverter {
public:
    explicit ResamplingConverter(soxr_t soxr) : soxr_(soxr) {}
    ~ResamplingConverter() override { soxr_delete(soxr_); }

    bool convert(const PcmBufferView& in, std::size_t capacity, std::vector<std::int16_t>& out) override {
        downmix(in, mono_);
        const std::size_t start = out.size();
        // Makes room for the most soxr may write; the resize after the call cuts it back to what
        // was produced, or to the old length on an error.
        out.resize(start + capacity);
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const soxr_error_t error =
            soxr_process(soxr_, mono_.data(), mono_.size(), &consumed, out.data() + start, capacity, &produced);
        out.resize(start + (error ? 0 : produced));
        return !error;
    }

private:
    soxr_t soxr_;
    std::vector<float> mono_;
};

}  // namespace

std::unique_ptr<SampleConverter> SampleConverter::make(const AudioFormat& from, const AudioFormat& to) {
    // A null result means the pair is unsupported: the target must be mono 16-bit.
    if (!from.isUsable() || !to.isUsable() || to.channels != 1 || to.kind != SampleKind::int16) return nullptr;
    if (from.sampleRate == to.sampleRate) return std::make_unique<SameRateConverter>();
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;  // digital silence must stay all-zero for the silence check
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel, because downmix has already merged them.
    soxr_t soxr = soxr_create(from.sampleRate, to.sampleRate, 1, &error, &io, &quality, nullptr);
    if (error || !soxr) return nullptr;
    return std::make_unique<ResamplingConverter>(soxr);
}

}  // namespace orvel::audio
