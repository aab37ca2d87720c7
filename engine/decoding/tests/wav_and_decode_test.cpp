// The WAV component and the decodes over a real file: what counts as empty or not audio, the
// duration, and the decode counters the health reply shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/wav_io.h"
#include "engine/decoding/whole_file_decode.h"

namespace orvel::engine {
namespace {

TEST(WavIo, SilenceAndNotAudioAreTold) {
    TempWavFile zeros;
    ASSERT_FALSE(zeros.write_samples(std::vector<float>(16000, 0.0f), 16000));
    EXPECT_TRUE(recording_carries_no_audio(zeros.path()).empty);

    TempWavFile header_only;
    ASSERT_FALSE(header_only.write_samples({}, 16000));
    EXPECT_TRUE(recording_carries_no_audio(header_only.path()).empty);
    EXPECT_FALSE(recording_carries_no_audio(header_only.path()).error);

    TempWavFile one_click;
    std::vector<float> samples(16000, 0.0f);
    samples[15999] = 0.25f;  // the very last sample counts
    ASSERT_FALSE(one_click.write_samples(samples, 16000));
    EXPECT_FALSE(recording_carries_no_audio(one_click.path()).empty);
    EXPECT_DOUBLE_EQ(wav_io::info(one_click.path()).info->duration, 1.0);

    TempWavFile text;
    ASSERT_TRUE(text.append("this is not a recording at all, just some text bytes"));
    const SilenceTest not_audio = recording_carries_no_audio(text.path());
    ASSERT_TRUE(not_audio.error);
    EXPECT_EQ(not_audio.error->kind, wav_io::WavErrorKind::NotAudio);
    EXPECT_EQ(wav_io::info("/nonexistent/file.wav").error.kind, wav_io::WavErrorKind::Io);
}

TEST(TempWavFile, IsPrivateAndGoneAfterUse) {
    std::string path;
    {
        TempWavFile file;
        path = file.path();
        ASSERT_TRUE(file.valid());
        EXPECT_EQ(path.substr(path.size() - 4), ".wav");
        std::filesystem::perms perms = std::filesystem::status(path).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

class RecordingContext final : public DecodeContext {
public:
    RecordingContext() : model(package.load("r").take()) {}
    ModelResult<std::shared_ptr<SpeechModel>> load_asr() override {
        ++loads;
        return model;
    }
    void trim_mlx_cache() override { ++trims; }
    void record_decode(const DecodeRecord& record) override { records.push_back(record); }

    ToneTestPackage package;
    std::shared_ptr<SpeechModel> model;
    int loads = 0, trims = 0;
    std::vector<DecodeRecord> records;
};

TEST(WholeFileDecode, CountsPromptCodePointsAndUnbiasedDecodes) {
    RecordingContext ctx;
    TempWavFile wav;
    ASSERT_FALSE(wav.write_samples(synthesize_tones({"hello", "world"}), 16000));

    auto biased = decode(ctx, wav.path(), std::string("你好 Orvel"), std::string("Chinese"));
    ASSERT_TRUE(biased);
    EXPECT_EQ(biased.value(), "hello world");
    auto unbiased = decode(ctx, wav.path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(unbiased);

    ASSERT_EQ(ctx.records.size(), 2u);
    EXPECT_EQ(ctx.records[0].prompt_chars, 8u);  // code points, not bytes
    EXPECT_TRUE(ctx.records[0].biased);
    EXPECT_EQ(ctx.records[1].prompt_chars, 0u);
    EXPECT_FALSE(ctx.records[1].biased);
    ASSERT_TRUE(ctx.records[1].routes);
    EXPECT_TRUE(ctx.records[1].routes->empty());  // no routing adapter attaches on this build
    EXPECT_EQ(ctx.trims, 2);
}

TEST(StreamDecodes, AClosedSessionSkipsItsWindowAndAFailedFinalIsNone) {
    RecordingContext ctx;
    streaming::StreamSession session(std::string("context"));
    const std::vector<float> window = synthesize_tones({"one", "two"});
    auto open = decode_window(ctx, session, window);
    ASSERT_TRUE(open);
    EXPECT_EQ(open.value(), std::optional<std::string>("one two"));

    session.close();
    auto closed = decode_window(ctx, session, window);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed.value().has_value());
    EXPECT_EQ(ctx.records.size(), 1u);

    ctx.package.controls()->fail_next_transcriptions = 1;
    EXPECT_FALSE(decode_final(ctx, session, window).has_value());
    EXPECT_EQ(decode_final(ctx, session, window), std::optional<std::string>("one two"));
}

}  // namespace
}  // namespace orvel::engine
