// The speech models of this build over real WAV files: the tone test model reads its words back,
// PocketSphinx recognises real read speech within a loose error ceiling, and a missing model is a
// load error rather than a crash.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/decoding/pocketsphinx_model.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tests/decode_test_support.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/wav_io.h"
#include "engine/decoding/whole_file_decode.h"
#include "testsupport/wav_samples.h"
#include "testsupport/word_errors.h"

namespace orvel::engine::decoding {
namespace {

using testing::samplesOf;

TEST(ToneTestModel, ReadsItsWordsBackFromAWavFile) {
    struct Case {
        std::vector<std::string> words;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"hello", "world"}, "hello world"},
        {{"the", "quick", "brown", "fox"}, "the quick brown fox"},
        {{"你好", "世界"}, "你好世界"},  // Han words join without a blank
        {{"orvel", "你好", "test"}, "orvel 你好 test"},
        {{}, ""},
    };
    ToneTestPackage package;
    auto model = package.load("any/repo");
    ASSERT_TRUE(model) << model.error().message;
    for (const Case& c : cases) {
        TempWavFile wav;
        ASSERT_FALSE(testsupport::writeSamples(wav, synthesizeTones(c.words), kToneSampleRate));
        auto transcript = model.value()->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt);
        ASSERT_TRUE(transcript) << transcript.error().message;
        EXPECT_EQ(transcript.value().text, c.text);
    }
}

TEST(ToneTestModel, ReadsA48kHzStereoRecordingThroughResampling) {
    const std::vector<float> mono = synthesizeTones({"one", "two", "three"});
    std::vector<float> upsampled;
    for (float x : mono) upsampled.insert(upsampled.end(), 3, x);  // 48 kHz, same pitch
    TempWavFile wav;
    ASSERT_FALSE(testsupport::writeSamples(wav, upsampled, 48000));
    ToneTestPackage package;
    auto transcript = package.load("r").value()->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript.value().text, "one two three");
}

TEST(ToneTestModel, RequestedFailuresAreErrorsNotCrashes) {
    auto controls = std::make_shared<ToneTestControls>();
    ToneTestPackage package(controls);
    controls->failNextLoads = 1;
    EXPECT_FALSE(package.load("r"));
    auto model = package.load("r");
    ASSERT_TRUE(model);
    controls->failNextTranscriptions = 1;
    TempWavFile wav;
    ASSERT_FALSE(testsupport::writeSamples(wav, synthesizeTones({"test"}), kToneSampleRate));
    EXPECT_FALSE(model.value()->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt));
    EXPECT_EQ(model.value()->transcribe(samplesOf(wav.path()), std::string("ctx"), std::string("en")).value().text,
              "test");
    EXPECT_EQ(controls->lastContext, "ctx");
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

using testsupport::wordErrorRate;

TEST(PocketSphinxModel, RecognisesReadEnglishSpeech) {
    const std::string clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";
    if (!PocketSphinxPackage::available() || !std::ifstream(clip))
        GTEST_SKIP() << "pocketsphinx model or test data missing";
    std::ifstream transcription("/usr/share/pocketsphinx/test/data/librivox/transcription");
    std::string reference;
    std::getline(transcription, reference);
    reference = reference.substr(0, reference.find(" ("));  // "<words> (<utterance id>)"

    PocketSphinxPackage package;
    auto model = package.load("mlx-community/Qwen3-ASR-1.7B-bf16");
    ASSERT_TRUE(model) << model.error().message;
    auto transcript = model.value()->transcribe(samplesOf(clip), std::nullopt, std::nullopt);
    ASSERT_TRUE(transcript) << transcript.error().message;
    EXPECT_LT(wordErrorRate(wordsOf(reference), wordsOf(transcript.value().text)), 0.5)
        << "heard: " << transcript.value().text << "\nexpected: " << reference;
}

// A stream started while another still has its live decoder makes a second one (each takes about
// 100 MB); once both streams end, one is kept for the next stream and the other goes.
TEST(PocketSphinxModel, ASecondLiveDecoderMadeForOverlappingStreamsIsNotKept) {
    if (!PocketSphinxPackage::available()) GTEST_SKIP() << "pocketsphinx model missing";
    PocketSphinxPackage package;
    const std::size_t before = package.liveInstances();
    auto model = package.load("r");
    ASSERT_TRUE(model) << model.error().message;
    EXPECT_EQ(package.liveInstances(), before + 1);  // made with the model, for the first stream
    {
        auto first = model.value()->liveDecoder();
        auto second = model.value()->liveDecoder();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(package.liveInstances(), before + 2);
    }
    EXPECT_EQ(package.liveInstances(), before + 1);
    auto next = model.value()->liveDecoder();
    EXPECT_EQ(package.liveInstances(), before + 1);  // the kept one
    next.reset();
    model.value().reset();
    EXPECT_EQ(package.liveInstances(), before);
}

// The recogniser, counting its transcriptions under way.
class CountingModel final : public SpeechModel {
public:
    explicit CountingModel(std::shared_ptr<SpeechModel> inner) : inner_(std::move(inner)) {}
    ModelResult<Transcript> transcribe(std::span<const float> samples, const std::optional<std::string>& context,
                                       const std::optional<std::string>& language) override {
        ++underWay;
        auto result = inner_->transcribe(samples, context, language);
        --underWay;
        return result;
    }
    std::size_t concurrentTranscriptions() const override { return inner_->concurrentTranscriptions(); }
    double longestPieceSeconds() const override { return inner_->longestPieceSeconds(); }
    const TranscriptShaper* transcriptShaper() const override { return inner_->transcriptShaper(); }
    bool writesChinese() const override { return inner_->writesChinese(); }
    ModelModule& decoder() override { return inner_->decoder(); }
    ModelModule& encoder() override { return inner_->encoder(); }

    std::atomic<int> underWay{0};

private:
    std::shared_ptr<SpeechModel> inner_;
};

// The cores this process may run on (its affinity, which a run pinned to two cores narrows).
std::size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

// While a recording's pieces decode side by side on every decoder it may take, a short job run at
// its break (a dictation beside an import) decodes on a spare one: it ends while both pieces are
// still under way, and the recording reads as it does decoded alone.
TEST(PocketSphinxModel, AJobRunWhileARecordingsPiecesTakeEveryDecoderGetsASpareOne) {
    const std::string folder = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-";
    if (!PocketSphinxPackage::available() || !std::ifstream(folder + "0870.wav"))
        GTEST_SKIP() << "pocketsphinx model or test data missing";
    std::vector<float> samples;
    for (const char* clip : {"0870", "0920", "0890", "0930"}) {
        auto read = wav_io::readMono16k(folder + clip + ".wav");
        ASSERT_TRUE(read) << clip;
        samples = testing::concat({samples, read.value(), testing::silence(1.0)});
    }
    const auto recording = testing::wavOf(samples);
    // The job: a second of speech, decoded long before a piece of the recording.
    auto spoken = wav_io::readMono16k(folder + "0880.wav");
    ASSERT_TRUE(spoken);
    const auto dictation = testing::wavOf(std::vector<float>(spoken.value().begin(), spoken.value().begin() + 16000));

    PocketSphinxPackage package(PocketSphinxPackage::defaultModelDir(), 2);
    auto loaded = package.load("r");
    ASSERT_TRUE(loaded) << loaded.error().message;
    const std::shared_ptr<SpeechModel> recogniser = loaded.value();
    testing::ToneContext alone;
    alone.model = recogniser;
    ASSERT_EQ(recogniser->concurrentTranscriptions(), 2u);
    const auto aloneText = decode(alone, recording->path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(aloneText) << aloneText.error().message;

    // Twice: the first run makes the spare, the second finds it kept.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        testing::ToneContext ctx;
        const auto counting = std::make_shared<CountingModel>(recogniser);
        ctx.model = counting;
        std::optional<ModelResult<Transcript>> job;
        int underWayAtItsEnd = 0;
        const PieceBreakScope giveWay([&] {
            if (job || counting->underWay < 2) return;
            job = recogniser->transcribe(samplesOf(dictation->path()), std::nullopt, std::nullopt);
            underWayAtItsEnd = counting->underWay;
        });
        const auto text = decode(ctx, recording->path(), std::nullopt, std::nullopt);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(text.value(), aloneText.value());
        ASSERT_TRUE(job && *job);
        if (run == 1) {
            // With a core for each decoder the job ends long before either piece. With fewer, the pieces'
            // decoders and the job's share the cores, and a piece that was near its end finishes while the
            // job runs: what still holds is that the job did not wait for the recording.
            if (usableCores() > recogniser->concurrentTranscriptions())
                EXPECT_EQ(underWayAtItsEnd, 2) << "the job waited for a piece to end";
            else
                EXPECT_GE(underWayAtItsEnd, 1) << "the job waited for the recording's pieces";
        }
    }
}

TEST(PocketSphinxModel, MissingModelFilesAreALoadError) {
    PocketSphinxPackage package("/nonexistent/model");
    auto model = package.load("r");
    ASSERT_FALSE(model);
    EXPECT_NE(model.error().message.find("model files missing"), std::string::npos);
}

}  // namespace
}  // namespace orvel::engine::decoding
