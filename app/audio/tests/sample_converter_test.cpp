/*
 * Checks the conversion of PCM buffers to the dictation format, 16 kHz mono 16-bit: resampling,
 * averaging of channels, scaling, clipping and the refusal of unusable formats. Most tests make a
 * converter, run buffers through a shared helper and compare samples; the resampling test instead
 * compares the power at two frequencies, since its exact output depends on the filter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/audio/internal/sample_converter.h"

namespace orvel::audio {
namespace {

// Power of one frequency in 16 kHz samples (Goertzel).
double powerAt(const std::vector<std::int16_t>& samples, double hz) {
    // The recurrence needs only this factor and the last two states. The result grows with the
    // number of samples, so compare powers only within the same signal.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / 16000.0);
    double s1 = 0, s2 = 0;
    for (std::int16_t x : samples) {
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

std::vector<std::int16_t> convertAll(SampleConverter& converter, const AudioFormat& format, const void* data,
                                     std::uint32_t frames) {
    std::vector<std::int16_t> out;
    // The expected length plus 1024 spare samples: 48000 frames at 48 kHz give 16000 + 1024 =
    // 17024.
    const std::size_t capacity = std::size_t(frames * (16000.0 / format.sampleRate)) + 1024;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(converter.convert(PcmBufferView{format, data, frames}, capacity, out));
    return out;
}

TEST(SampleConverterTest, ResamplesAndDownmixesKeepingTheSignal) {
    const AudioFormat stereo48k{48000, 2, SampleKind::float32};
    auto converter = SampleConverter::make(stereo48k, dictationFormat());
    ASSERT_TRUE(converter);
    std::vector<float> tone(48000 * 2);
    for (std::size_t f = 0; f < 48000; ++f) {
        // Left and right carry the tone in phase: the average is the tone itself.
        tone[2 * f] = tone[2 * f + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * 1000 * double(f) / 48000.0));
    }
    std::vector<std::int16_t> out;
    // One converter takes two consecutive seconds. Each holds exactly 1000 cycles of the tone, so
    // the signal runs on smoothly across the join.
    for (int i = 0; i < 2; ++i) {
        auto part = convertAll(*converter, stereo48k, tone.data(), 48000);
        out.insert(out.end(), part.begin(), part.end());
    }
    // Two seconds at 16 kHz make 32000 samples; the tolerance of 800 is 50 ms.
    EXPECT_NEAR(double(out.size()), 32000.0, 800.0);
    // The input holds no 3000 Hz, so power there would be distortion from the conversion.
    EXPECT_GT(powerAt(out, 1000), 1000 * powerAt(out, 3000));
    std::int16_t peak = 0;
    for (std::int16_t s : out) peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(s)));
    // Half of full scale is 0.5 * 32768 = 16384. Summing the channels instead of averaging them
    // would double it.
    EXPECT_NEAR(peak, 16384, 400);
}

TEST(SampleConverterTest, DigitalSilenceStaysExactlyZero) {
    // Dither would turn an all-zero microphone into faint noise and hide a dead input.
    const AudioFormat mono44k{44100, 1, SampleKind::float32};
    auto converter = SampleConverter::make(mono44k, dictationFormat());
    ASSERT_TRUE(converter);
    const std::vector<float> zeros(44100, 0.0f);
    for (std::int16_t s : convertAll(*converter, mono44k, zeros.data(), 44100)) ASSERT_EQ(s, 0);
}

TEST(SampleConverterTest, SameRateFormatsConvertSampleForSample) {
    const std::vector<std::int16_t> mono{-32768, -1, 0, 1, 32767};
    auto copy = SampleConverter::make(dictationFormat(), dictationFormat());
    ASSERT_TRUE(copy);
    EXPECT_EQ(convertAll(*copy, dictationFormat(), mono.data(), 5), mono);

    const AudioFormat floats{16000, 1, SampleKind::float32};
    // Floats scale by 32768, so -0.5 becomes -16384. The last value would be 49152, beyond the
    // 16-bit range, and stops at 32767.
    const std::vector<float> values{-1.0f, -0.5f, 0.0f, 0.5f, 1.5f};
    auto fromFloat = SampleConverter::make(floats, dictationFormat());
    EXPECT_EQ(convertAll(*fromFloat, floats, values.data(), 5),
              (std::vector<std::int16_t>{-32768, -16384, 0, 16384, 32767}));  // clipped, not wrapped

    const AudioFormat stereo{16000, 2, SampleKind::int16};
    // Two interleaved frames: (100 + 300) / 2 = 200 and (-200 - 400) / 2 = -300.
    const std::vector<std::int16_t> pairs{100, 300, -200, -400};
    auto mix = SampleConverter::make(stereo, dictationFormat());
    EXPECT_EQ(convertAll(*mix, stereo, pairs.data(), 2), (std::vector<std::int16_t>{200, -300}));
}

TEST(SampleConverterTest, RefusesFormatsItCannotServe) {
    // A zero rate or zero channels cannot be converted, and a stereo target is refused even at the
    // right rate.
    EXPECT_FALSE(SampleConverter::make({0, 1, SampleKind::int16}, dictationFormat()));
    EXPECT_FALSE(SampleConverter::make({48000, 0, SampleKind::float32}, dictationFormat()));
    EXPECT_FALSE(SampleConverter::make(dictationFormat(), {16000, 2, SampleKind::int16}));
}

}  // namespace
}  // namespace orvel::audio
