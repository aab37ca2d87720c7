// The speech models of this build over real WAV files: the tone test model reads its words back,
// PocketSphinx recognises real read speech within a loose error ceiling, and a missing model is a
// load error rather than a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/decoding/pocketsphinx_model.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "testsupport/word_errors.h"

namespace orvel::engine::decoding {
namespace {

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
        ASSERT_FALSE(wav.writeSamples(synthesizeTones(c.words), kToneSampleRate));
        auto transcript = model.value()->transcribe(wav.path(), std::nullopt, std::nullopt);
        ASSERT_TRUE(transcript) << transcript.error().message;
        EXPECT_EQ(transcript.value().text, c.text);
    }
}

TEST(ToneTestModel, ReadsA48kHzStereoRecordingThroughResampling) {
    const std::vector<float> mono = synthesizeTones({"one", "two", "three"});
    std::vector<float> upsampled;
    for (float x : mono) upsampled.insert(upsampled.end(), 3, x);  // 48 kHz, same pitch
    TempWavFile wav;
    ASSERT_FALSE(wav.writeSamples(upsampled, 48000));
    ToneTestPackage package;
    auto transcript = package.load("r").value()->transcribe(wav.path(), std::nullopt, std::nullopt);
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
    ASSERT_FALSE(wav.writeSamples(synthesizeTones({"test"}), kToneSampleRate));
    EXPECT_FALSE(model.value()->transcribe(wav.path(), std::nullopt, std::nullopt));
    EXPECT_EQ(model.value()->transcribe(wav.path(), std::string("ctx"), std::string("en")).value().text, "test");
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
    auto transcript = model.value()->transcribe(clip, std::nullopt, std::nullopt);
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

TEST(PocketSphinxModel, MissingModelFilesAreALoadError) {
    PocketSphinxPackage package("/nonexistent/model");
    auto model = package.load("r");
    ASSERT_FALSE(model);
    EXPECT_NE(model.error().message.find("model files missing"), std::string::npos);
}

}  // namespace
}  // namespace orvel::engine::decoding
