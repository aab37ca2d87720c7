// The WAV component, segmentation and the whole-file decode over real files: what counts as empty,
// not audio or a bad header, the decode counters and routes, the clips, and the Chinese re-checks and
// leak strip on recordings made to need them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/wav_io.h"
#include "engine/decoding/segmentation.h"
#include "engine/decoding/tests/decode_test_support.h"
#include "engine/decoding/whole_file_decode.h"
#include "testsupport/wav_file.h"
#include "testsupport/wav_samples.h"

namespace orvel::engine::decoding {
namespace {

using testsupport::wavFile;

// The silence test answers in two fields: empty marks a readable recording with nothing to hear,
// error one that cannot be read as audio. The cases here hold the two apart.
TEST(WavIo, SilenceAndNotAudioAreTold) {
    TempWavFile zeros;
    // writeSamples gives back an error when it fails, so ASSERT_FALSE here means that the file was
    // written.
    ASSERT_FALSE(testsupport::writeSamples(zeros, std::vector<float>(16000, 0.0f), 16000));
    EXPECT_TRUE(recordingCarriesNoAudio(zeros.path()).empty);

    TempWavFile headerOnly;
    ASSERT_FALSE(testsupport::writeSamples(headerOnly, {}, 16000));
    EXPECT_TRUE(recordingCarriesNoAudio(headerOnly.path()).empty);
    // A header with no samples behind it is an empty recording, not a broken one, so a caller that
    // checks error first does not report a failure.
    EXPECT_FALSE(recordingCarriesNoAudio(headerOnly.path()).error);

    TempWavFile oneClick;
    std::vector<float> samples(16000, 0.0f);
    samples[15999] = 0.25f;  // the very last sample counts
    ASSERT_FALSE(testsupport::writeSamples(oneClick, samples, 16000));
    EXPECT_FALSE(recordingCarriesNoAudio(oneClick.path()).empty);
    EXPECT_DOUBLE_EQ(wav_io::info(oneClick.path()).info->duration, 1.0);

    TempWavFile text;
    ASSERT_TRUE(text.append("this is not a recording at all, just some text bytes"));
    // Bytes that are no WAV at all get NotAudio, a header with impossible fields gets BadHeader
    // (see the lying headers below), and a path that cannot be opened gets Io.
    const SilenceTest notAudio = recordingCarriesNoAudio(text.path());
    ASSERT_TRUE(notAudio.error);
    EXPECT_EQ(notAudio.error->kind, wav_io::WavErrorKind::NotAudio);
    EXPECT_EQ(wav_io::info("/nonexistent/file.wav").error.kind, wav_io::WavErrorKind::Io);
}

TEST(TempWavFile, IsPrivateAndGoneAfterUse) {
    // The path is copied out of the inner scope because the file object, whose destructor removes
    // the file, is gone by the time the last line looks for it.
    std::string path;
    {
        TempWavFile file;
        path = file.path();
        ASSERT_TRUE(file.valid());
        EXPECT_EQ(path.substr(path.size() - 4), ".wav");
        std::filesystem::perms perms = std::filesystem::status(path).permissions();
        // The mask keeps just the group and others bits: mode 0600 leaves none and passes, while
        // 0640 would leave 0040 and fail.
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WavIo, LyingHeadersAreBadAudioNeverAGiantRead) {
    // 32000 bytes are 16000 two-byte samples, one second at 16 kHz. The bytes are not zero, so a
    // readable case is not silence either.
    const std::string oneSecond(32000, '\x01');
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<wav_io::WavErrorKind> error;  // nullopt: readable, and then bounded by the file
    };
    // The last number given to wavFile is the data length the header claims, whatever the bytes
    // really hold. The junk-chunk string needs its explicit length of 24, since it contains zero
    // bytes and would otherwise end after five. The truncated case keeps 1001 bytes, an odd
    // number, so its last 16-bit sample is cut in half.
    const std::vector<Case> cases = {
        {"rate 0", wavFile(oneSecond, 0, 1, 32000), wav_io::WavErrorKind::BadHeader},
        {"rate of 1 Hz", wavFile(oneSecond, 1, 1, 32000), wav_io::WavErrorKind::BadHeader},
        {"4 GHz rate", wavFile(oneSecond, 4'000'000'000u, 1, 32000), wav_io::WavErrorKind::BadHeader},
        {"1000 channels", wavFile(oneSecond, 16000, 1000, 32000), wav_io::WavErrorKind::BadHeader},
        {"no fmt chunk", std::string("RIFF\x24\0\0\0WAVEjunk\4\0\0\0abcd", 24), wav_io::WavErrorKind::BadHeader},
        {"header cut off", wavFile(oneSecond, 16000, 1, 32000).substr(0, 30), wav_io::WavErrorKind::BadHeader},
        {"huge declared length", wavFile(oneSecond, 16000, 1, 0xFFFFFFF0u), std::nullopt},
        {"truncated data", wavFile(oneSecond.substr(0, 1001), 16000, 1, 32000), std::nullopt},
    };
    for (const Case& c : cases) {
        TempWavFile file;
        ASSERT_TRUE(file.append(c.bytes));
        const SilenceTest silence = recordingCarriesNoAudio(file.path());
        // Both entry points read the same file, so a header that one refuses cannot pass through
        // the other.
        const wav_io::InfoResult described = wav_io::info(file.path());
        if (c.error) {
            ASSERT_TRUE(silence.error) << c.what;
            EXPECT_EQ(silence.error->kind, *c.error) << c.what;
            EXPECT_FALSE(described.info) << c.what;
            continue;
        }
        EXPECT_FALSE(silence.error) << c.what;
        ASSERT_TRUE(described.info) << c.what;
        EXPECT_LE(described.info->duration, 1.0) << c.what;  // never more than the bytes hold
        auto samples = wav_io::readMono16k(file.path());
        ASSERT_TRUE(samples) << c.what;
        // The bound comes from the bytes present: a reader that believed 0xFFFFFFF0 would make
        // room for over two billion samples where the file has 16000.
        EXPECT_LE(samples.value().size(), 16000u) << c.what;
    }
}

TEST(WavIo, OnlyANonZeroSampleInTheThirdBlockStillCounts) {
    std::vector<float> samples(2 * kSilenceBlockSamples + 10, 0.0f);
    // The third block holds only the ten samples left over, and this is the sixth of them. A scan
    // that stopped after the full blocks would call the recording empty.
    samples[2 * kSilenceBlockSamples + 5] = 0.5f;
    TempWavFile wav;
    ASSERT_FALSE(testsupport::writeSamples(wav, samples, 16000));
    EXPECT_FALSE(recordingCarriesNoAudio(wav.path()).empty);
    std::vector<std::size_t> blocks;
    // Returning true asks for the next block. The sizes collected show that the last block arrives
    // short, at 10 samples, and is not padded to the full size.
    ASSERT_FALSE(wav_io::read_blocks(wav.path(), kSilenceBlockSamples, [&](std::span<const float> b) {
        blocks.push_back(b.size());
        return true;
    }));
    EXPECT_EQ(blocks, (std::vector<std::size_t>{kSilenceBlockSamples, kSilenceBlockSamples, 10}));
}

TEST(Segmentation, FindsSpeechAcrossPausesButNotBetweenWords) {
    using testing::concat;
    using testing::silence;
    const auto samples = concat(
        {silence(0.5), synthesizeTones({"hello", "world"}), silence(1.0), synthesizeTones({"one"}), silence(0.5)});
    const auto segments = segmentation::segmentSamples(samples);
    // The one-second pause splits the speech, while the short gap between hello and world does
    // not, so three words give two segments.
    ASSERT_EQ(segments.size(), 2u);
    // The words with their margins run from 0.5 s to 1.2 s. The tolerance of 0.15 s lets a segment
    // include or leave out the 0.1 s margin at either end.
    EXPECT_NEAR(segments[0].start, 0.5, 0.15);
    EXPECT_NEAR(segments[0].end, 0.5 + 0.1 + 0.5 + 0.1, 0.15);
    EXPECT_LT(segments[0].end, segments[1].start);
    EXPECT_TRUE(segmentation::segmentSamples(silence(3.0)).empty());
    std::vector<float> click = silence(1.0);
    click[8000] = 0.9f;  // one loud sample is no speech
    EXPECT_TRUE(segmentation::segmentSamples(click).empty());

    // Slicing by the segment's own times, in seconds, must still contain the whole word: bounds
    // that were too tight would spoil the tones.
    EXPECT_EQ(readTones(segmentation::sliceOf(samples, segments[1].start, segments[1].end)), "one");
}

using testing::ToneContext;

// One context serves all three decodes: records and trims add up across them, while routes is
// replaced by each decode, going from one entry to three to none.
TEST(WholeFileDecode, CountsPromptsAndRecordsOneRoutePerPiece) {
    ToneContext ctx;
    auto onePiece = testing::wavOf(synthesizeTones({"hello", "world"}));
    auto biased = decode(ctx, onePiece->path(), std::string("你好 Orvel"), std::string("English"));
    ASSERT_TRUE(biased) << biased.error().message;
    EXPECT_EQ(biased.value(), "hello world");
    EXPECT_EQ(ctx.controls().lastLanguage, std::optional<std::string>("English"));  // first pass gets it as is
    EXPECT_EQ(ctx.routes, (std::vector<std::string>{kPlainRoute}));

    // Three pieces, the middle one an echo with nothing to echo: one blank between the others.
    using testing::silence;
    auto three = testing::wavOf(testing::concat({synthesizeTones({"hello"}), silence(1.0), synthesizeTones({"echo"}),
                                                 silence(1.0), synthesizeTones({"world"})}));
    auto joined = decode(ctx, three->path(), std::string(), std::nullopt);
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(joined.value(), "hello world");
    // The middle piece gives no text but still records a route, so routes count pieces and not
    // transcripts.
    EXPECT_EQ(ctx.routes->size(), 3u);

    auto quiet = testing::wavOf(silence(2.0));
    const int before = ctx.controls().transcriptions.load();
    auto nothing = decode(ctx, quiet->path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing.value(), "");
    EXPECT_EQ(ctx.controls().transcriptions.load(), before);  // no model call without speech
    // The list is present but empty: the silent decode has replaced the three routes of the one
    // before it.
    EXPECT_TRUE(ctx.routes->empty());

    ASSERT_EQ(ctx.records.size(), 3u);
    // Two Han characters, a blank and five Latin letters make 8, where the UTF-8 bytes would be
    // 12.
    EXPECT_EQ(ctx.records[0].promptChars, 8u);  // code points, not bytes
    EXPECT_TRUE(ctx.records[0].biased);
    EXPECT_EQ(ctx.records[1].promptChars, 0u);  // empty and absent prompts are both unbiased
    EXPECT_FALSE(ctx.records[1].biased);
    EXPECT_FALSE(ctx.records[2].biased);
    EXPECT_EQ(ctx.trims, 3);
    EXPECT_EQ(ctx.count("zhde:"), 0);  // no adapter, no line
}

class LabellingAdapter final : public RoutingAdapter {
public:
    // The route carries the text it was chosen for, so the logged line shows that each piece was
    // routed by its own transcript and in order.
    std::string routeFor(const std::string& text) override { return "route-" + text; }
};

TEST(WholeFileDecode, AnAttachedAdapterLogsItsRoutes) {
    ToneContext ctx;
    ctx.model->orvelZhde = std::make_shared<LabellingAdapter>();
    using testing::silence;
    auto two = testing::wavOf(testing::concat({synthesizeTones({"one"}), silence(1.0), synthesizeTones({"two"})}));
    ASSERT_TRUE(decode(ctx, two->path(), std::nullopt, std::nullopt));
    // A decode writes one line for all its pieces, with the routes joined by blanks.
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"zhde: route-one route-two"}));
}

TEST(WholeFileDecode, AFailureMidwayLeavesNoClipsAndTrimsTheCache) {
    ToneContext ctx;
    using testing::silence;
    auto three = testing::wavOf(testing::concat(
        {synthesizeTones({"one"}), silence(1.0), synthesizeTones({"two"}), silence(1.0), synthesizeTones({"three"})}));
    // Created after the recording, which therefore lies outside this folder, so files() counts
    // only what the decode leaves behind.
    testing::PrivateTempDir clips;
    // The hook runs before the call it announces can fail, so arming the failure at the second
    // call breaks that very call, after the first piece has succeeded. The counter lives in the
    // lambda, which is why it is mutable.
    ctx.controls().onStage = [&, calls = 0](const std::string& stage) mutable {
        if (stage == "transcribe" && ++calls == 2) ctx.controls().failNextTranscriptions = 1;
    };
    auto failed = decode(ctx, three->path(), std::nullopt, std::nullopt);
    EXPECT_FALSE(failed);
    EXPECT_EQ(clips.files(), 0u);
    // The trim runs on the failing way out too, so a broken decode does not keep its cache.
    EXPECT_EQ(ctx.trims, 1);
    EXPECT_EQ(ctx.records.size(), 1u);  // counted before the model work

    ctx.failLoad = true;
    EXPECT_FALSE(decode(ctx, three->path(), std::nullopt, std::nullopt));
    EXPECT_EQ(ctx.trims, 1);  // a load failure ends the decode before the guarded part
    // The record is written even though loading fails, so counting comes before the load, and the
    // trim is owed only after it.
    EXPECT_EQ(ctx.records.size(), 2u);
}

TEST(WholeFileDecode, PutsBackALostChineseOpeningOrClosingAndStripsALeak) {
    const std::vector<std::string> latin = {"hello", "world", "orvel", "test", "the", "quick", "brown", "fox"};
    using testing::cycle;
    // 20.1 s of speech: the Chinese opening is lost in the whole file but heard in its first 12 s.
    std::vector<std::string> opening = {"你好", "世界"};
    const auto rest = cycle(latin, 65);
    opening.insert(opening.end(), rest.begin(), rest.end());
    auto lead = testing::wavOf(synthesizeTones(opening));
    ToneContext ctx;
    auto text = decode(ctx, lead->path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(text) << text.error().message;
    // The restored Han words join without blanks, one blank leads on to the Latin text, and hello
    // is not doubled at the seam.
    EXPECT_TRUE(text.value().starts_with("你好世界 hello world orvel")) << text.value();
    EXPECT_EQ(ctx.count("tail-han"), 0);  // the opening makes the tail re-check decline

    // 16 s: 40 Latin words, then a Chinese closing of 13 Han words that the whole-file pass loses.
    auto closingWords = cycle(latin, 40);
    // Thirteen words of two characters are the han=26 in the log line below. The cycle of four
    // runs three times and then starts again, hence the final 我们.
    const auto han = cycle({"我们", "今天", "你好", "世界"}, 13);
    closingWords.insert(closingWords.end(), han.begin(), han.end());
    auto tail = testing::wavOf(synthesizeTones(closingWords));
    text = decode(ctx, tail->path(), std::string("Alpha, Beta"), std::nullopt);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text.value().ends_with("brown fox 我们今天你好世界我们今天你好世界我们今天你好世界我们"))
        << text.value();
    // The list still runs from the decode above, so this also holds that restoring the opening
    // logged nothing.
    EXPECT_EQ(
        ctx.lines,
        (std::vector<std::string>{"tail-han: probe window=4.0s han=26 share=1.00 -> appended the Chinese closing"}));
    EXPECT_EQ(ctx.controls().lastContext, std::optional<std::string>("Alpha, Beta"));  // the re-check keeps the prompt

    auto leak = testing::wavOf(synthesizeTones({"hello", "world", "echo"}));
    text = decode(ctx, leak->path(), std::string("Alpha, Beta, Gamma, Delta"), std::nullopt);
    ASSERT_TRUE(text);
    // The echo word makes the model repeat its prompt. The strip takes the repeated terms and the
    // blank before them.
    EXPECT_EQ(text.value(), "hello world");
}

TEST(WholeFileDecode, ATailRecheckThatFailsIsLoggedAndChangesNothing) {
    ToneContext ctx;
    // Thirty words are too short for the opening's re-check, so the second transcription is the
    // tail's. With the 70 words used further down, the second call could be another one.
    auto latin = testing::wavOf(synthesizeTones(testing::cycle({"hello", "world", "test"}, 30)));
    int calls = 0;
    ctx.controls().onStage = [&](const std::string& stage) {
        if (stage == "transcribe" && ++calls == 2) ctx.controls().failNextTranscriptions = 1;
    };
    auto text = decode(ctx, latin->path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text.value().starts_with("hello world test hello"));
    // The re-check is an extra: its failure is logged by kind, and the decode still succeeds with
    // the first pass's text.
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"tail-han: skipped (ModelFailure)"}));
}

// The tone model, as a recogniser that cannot write Chinese.
class WritesNoChinese final : public SpeechModel {
public:
    // The wrapper shares ownership of the tone model, which must live on once the context's own
    // pointer is replaced by the wrapper.
    explicit WritesNoChinese(std::shared_ptr<SpeechModel> inner) : inner_(std::move(inner)) {}
    ModelResult<Transcript> transcribe(std::span<const float> samples, const std::optional<std::string>& context,
                                       const std::optional<std::string>& language) override {
        return inner_->transcribe(samples, context, language);
    }
    ModelModule& decoder() override { return inner_->decoder(); }
    ModelModule& encoder() override { return inner_->encoder(); }
    // The one answer that differs from the tone model. Everything else is passed through
    // unchanged, so a difference in calls can only come from this.
    bool writesChinese() const override { return false; }

private:
    std::shared_ptr<SpeechModel> inner_;
};

TEST(WholeFileDecode, ARecogniserThatCannotWriteChineseIsNotReDecodedForIt) {
    // 20 s and more of Latin words: long enough for both the lead and the tail re-check.
    auto latin = testing::wavOf(synthesizeTones(testing::cycle({"hello", "world", "test"}, 70)));
    // The round that writes Chinese is the control: its three calls prove the audio long enough
    // for both re-checks, without which a single call in the other round would show nothing.
    for (const bool chinese : {true, false}) {
        SCOPED_TRACE(chinese ? "writes Chinese" : "cannot");
        ToneContext ctx;
        if (!chinese) ctx.model = std::make_shared<WritesNoChinese>(ctx.model);
        const int before = ctx.controls().transcriptions.load();
        auto text = decode(ctx, latin->path(), std::nullopt, std::nullopt);
        ASSERT_TRUE(text) << text.error().message;
        // Both rounds give the same Latin text, since the re-decodes find no Chinese to put back.
        // Only the number of calls tells them apart.
        EXPECT_TRUE(text.value().starts_with("hello world test hello"));
        // The decode itself, then a re-decode of the opening and one of the closing.
        EXPECT_EQ(ctx.controls().transcriptions.load() - before, chinese ? 3 : 1);
    }
}

}  // namespace
}  // namespace orvel::engine::decoding
