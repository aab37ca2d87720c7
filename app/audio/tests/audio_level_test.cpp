/*
 * Checks the level arithmetic, the summaries of a recording and the WAV encoder on synthetic
 * samples whose results can be worked out by hand. atLevel() produces a signal of known loudness;
 * the tests join such signals with runs of zeros and compare levels, window counts, gaps and log
 * lines. The WAV tests read the encoded bytes at fixed header offsets.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/audio/internal/audio_level.h"
#include "app/audio/wav_file.h"

namespace orvel::audio {
namespace {

// Samples whose mean square sits at `db` dBFS (a constant magnitude, alternating sign).
std::vector<std::int16_t> atLevel(double db, std::size_t count) {
    // At -20 dB this is 0.1 * 32767 = 3276.7, stored as 3277 or -3277. `db` must not be above 0,
    // where the amplitude is already 32767, the largest positive sample.
    const double amplitude = std::pow(10.0, db / 20.0) * 32767.0;
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(std::lround(i % 2 ? -amplitude : amplitude));
    }
    return out;
}

TEST(AudioLevelTest, NormalizedPowerOverTheRangeOfLevels) {
    EXPECT_EQ(AudioLevel::normalizedPower({}), 0.0);
    EXPECT_EQ(AudioLevel::normalizedPower(std::vector<std::int16_t>(100, 0)), 0.0);
    EXPECT_DOUBLE_EQ(AudioLevel::normalizedPower(atLevel(0, 100)), 1.0);
    // -32768 is louder than full scale; it must still read as 1, not more.
    EXPECT_DOUBLE_EQ(AudioLevel::normalizedPower(std::vector<std::int16_t>(100, -32768)), 1.0);
    // The scale is linear in decibels from -60 (0) to 0 (1): (-30 + 60) / 60 = 0.5. Levels below
    // -60, such as -61, are held at 0.
    EXPECT_NEAR(AudioLevel::normalizedPower(atLevel(-30, 1000)), 0.5, 1e-3);
    EXPECT_EQ(AudioLevel::normalizedPower(atLevel(-61, 1000)), 0.0);
}

TEST(AudioLevelTest, SpeechThresholdSitsAtMinus45DBFS) {
    // A mean square of exactly 10^-4.5 is the speech line: 0.25 on the level scale.
    const double amplitude = std::sqrt(kSpeechMeanSquare) * 32767.0;
    // The square root of 10^-4.5 is about 0.005623, so the amplitude is 184.26 and rounds to 184.
    // That lands slightly under the line, hence the tolerance here and the margins of 0.1 and 0.2
    // dB below.
    std::vector<std::int16_t> exact(2, static_cast<std::int16_t>(std::lround(amplitude)));
    EXPECT_NEAR(AudioLevel::normalizedPower(exact), 0.25, 1e-3);
    EXPECT_GE(AudioLevel::normalizedPower(atLevel(-44.9, 1000)), kSpeechNormalizedLevel);
    EXPECT_LT(AudioLevel::normalizedPower(atLevel(-45.2, 1000)), kSpeechNormalizedLevel);
}

TEST(CaptureLevelSummaryTest, WindowsPeakMedianAndSpeech) {
    // 8000 samples make one window. All zeros have no finite level, so peak and median stay empty
    // and print as "silent".
    auto silent = CaptureLevelSummary::of(std::vector<std::int16_t>(8000, 0));
    EXPECT_EQ(silent.windows, 1);
    EXPECT_EQ(silent.speechWindows, 0);
    EXPECT_EQ(silent.logLine(), "capture: levels peak=silent median=silent speech=0/1");

    // Loud first window, all-zero tail: the -inf window counts as a window but not as a level.
    auto loudThenZero = atLevel(-10, 8000);
    // The tail adds 4000 samples, half a window, which is still counted as one. The median is
    // taken over finite levels only and stays at -10.
    loudThenZero.resize(12000, 0);
    auto summary = CaptureLevelSummary::of(loudThenZero);
    EXPECT_EQ(summary.windows, 2);
    EXPECT_EQ(summary.speechWindows, 1);
    ASSERT_TRUE(summary.peakDB && summary.medianDB);
    EXPECT_NEAR(*summary.peakDB, -10, 0.01);
    EXPECT_NEAR(*summary.medianDB, -10, 0.01);

    std::vector<std::int16_t> four;
    for (double db : {-10.0, -20.0, -30.0, -50.0}) {
        auto w = atLevel(db, 8000);
        four.insert(four.end(), w.begin(), w.end());
    }
    summary = CaptureLevelSummary::of(four);
    // -10, -20 and -30 lie above the -45 dB speech line and -50 below it. Sorted upwards the
    // levels are -50, -30, -20, -10, and index 4 / 2 = 2 gives the median -20.
    EXPECT_EQ(summary.speechWindows, 3);
    EXPECT_NEAR(*summary.peakDB, -10, 0.01);
    EXPECT_NEAR(*summary.medianDB, -20, 0.01);  // upper middle of an even count
    EXPECT_EQ(summary.logLine(), "capture: levels peak=-10dB median=-20dB speech=3/4");
}

TEST(CaptureLevelSummaryTest, LevelTextRoundsHalvesAwayFromZero) {
    CaptureLevelSummary summary;
    summary.windows = 1;
    // Rounding halves to even would print -12 here.
    summary.peakDB = -12.5;
    summary.medianDB = -12.4;
    EXPECT_EQ(summary.logLine(), "capture: levels peak=-13dB median=-12dB speech=0/1");
}

TEST(CaptureDropoutSummaryTest, CountsOnlyGapsAfterSpeechThatEndBeforeTheEnd) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        int runs;
        double seconds;
    };
    const auto loud = atLevel(-20, 8000);
    auto join = [](std::initializer_list<std::vector<std::int16_t>> parts) {
        std::vector<std::int16_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Times assume 16000 samples a second: 160 zeros are 0.01 s, the shortest gap counted, and
    // 1600 + 3200 zeros are 0.3 s. The -50 dB signal stays under the speech line, so zeros after
    // it do not count.
    const std::vector<Case> cases = {
        {"gap of 160 after speech", join({loud, std::vector<std::int16_t>(160, 0), loud}), 1, 0.01},
        {"gap of 159 is too short", join({loud, std::vector<std::int16_t>(159, 0), loud}), 0, 0},
        {"gap before speech", join({std::vector<std::int16_t>(800, 0), loud, loud}), 0, 0},
        {"gap to the end", join({loud, std::vector<std::int16_t>(800, 0)}), 0, 0},
        {"never speech", join({atLevel(-50, 8000), std::vector<std::int16_t>(800, 0), atLevel(-50, 8000)}), 0, 0},
        {"two gaps after speech",
         join({loud, std::vector<std::int16_t>(1600, 0), loud, std::vector<std::int16_t>(3200, 0), loud}), 2, 0.3},
    };
    for (const auto& c : cases) {
        const auto summary = CaptureDropoutSummary::of(c.samples);
        EXPECT_EQ(summary.runs, c.runs) << c.name;
        EXPECT_NEAR(summary.zeroSeconds, c.seconds, 1e-9) << c.name;
    }
    // Index 5 is the case with two gaps; a case inserted before it would shift the index.
    EXPECT_EQ(CaptureDropoutSummary::of(cases[5].samples).logLine(), "capture: dropouts zero=0.30s runs=2");
    EXPECT_EQ(CaptureDropoutSummary{}.logLine(), "capture: dropouts zero=0.00s runs=0");
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // not fit a signed int after moving up 24 bits.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

TEST(WAVFileTest, CanonicalHeaderAndLittleEndianSamples) {
    const auto empty = WAVFile::encode({}, 16000);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 44u);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 for a file without samples.
    EXPECT_EQ(le32(*empty, 4), 36u);
    EXPECT_EQ(le32(*empty, 40), 0u);

    std::vector<std::int16_t> samples(8000, 0);
    samples[0] = -1;
    samples[1] = 256;
    const auto wav = WAVFile::encode(samples, 16000);
    ASSERT_TRUE(wav);
    // 8000 samples of 2 bytes are 16000 bytes of data after the 44-byte header.
    ASSERT_EQ(wav->size(), 16044u);
    EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
    EXPECT_EQ(le32(*wav, 4), 16036u);
    EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(*wav, 16), 16u);
    EXPECT_EQ((*wav)[20], 1);  // PCM
    EXPECT_EQ((*wav)[22], 1);  // mono
    EXPECT_EQ(le32(*wav, 24), 16000u);
    // Bytes per second: 16000 samples * 2 bytes * 1 channel.
    EXPECT_EQ(le32(*wav, 28), 32000u);
    EXPECT_EQ((*wav)[32], 2);
    EXPECT_EQ((*wav)[34], 16);
    EXPECT_EQ(std::string(wav->begin() + 36, wav->begin() + 40), "data");
    EXPECT_EQ(le32(*wav, 40), 16000u);
    // -1 is 0xFFFF, and 256 is 0x0100 with its low byte written first.
    EXPECT_EQ((*wav)[44], 0xFF);
    EXPECT_EQ((*wav)[45], 0xFF);
    EXPECT_EQ((*wav)[46], 0x00);
    EXPECT_EQ((*wav)[47], 0x01);
}

TEST(WAVFileTest, RefusesInputsTheHeaderCannotDescribe) {
    EXPECT_FALSE(WAVFile::encode({}, -1));
    // The rate itself would fit 32 bits, but the byte rate of 8e9 would not.
    EXPECT_FALSE(WAVFile::encode({}, 4e9));
    EXPECT_FALSE(WAVFile::encode({}, std::nan("")));
    EXPECT_TRUE(WAVFile::encode({}, WAVFile::kMaxSampleRate));
}

}  // namespace
}  // namespace orvel::audio
