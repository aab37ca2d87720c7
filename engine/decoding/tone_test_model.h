// A deterministic speech model for tests and benchmarks: each word of a small vocabulary is a sine
// tone of its own pitch, words are separated by silence, and the model reads the words back from the
// audio. Loads and transcriptions can be delayed, held or made to fail through its controls, so the
// engine's stall, warm-up and eviction rules run for real.
//
// It also makes the mistakes the decoders guard against, by fixed rules:
// - pinyin tones ("ni", "hao", ...) are Chinese words that it writes in Latin letters unless the
//   language is pinned to Chinese (a script flip; the head verdict's Latin opening);
// - in a recording longer than kHanLossSeconds whose Latin words outnumber its Han words, it loses
//   the Han words (a Latin-dominated decode that dropped a Chinese opening or closing);
// - the "echo" tone is written as the whole bias prompt (a prompt leak), and as nothing without one.
// Its token-level parts use byte tokens, so a Han character spans three tokens.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/decoding/speech_model.h"

namespace orvel::engine::decoding {

struct ToneWord {
    std::string word;
    double hz;
    std::string pinned;  // the reading when the language is pinned to Chinese ("" = the word itself)
};

// The vocabulary, in pitch order.
const std::vector<ToneWord>& toneVocabulary();

inline constexpr double kToneWordSeconds = 0.2;
inline constexpr double kToneGapSeconds = 0.1;
inline constexpr float kToneAmplitude = 0.5f;
inline constexpr int kToneSampleRate = 16000;
// Recordings longer than this lose their Han words when Latin words outnumber them.
inline constexpr double kHanLossSeconds = 12.5;
inline constexpr const char* kEchoWord = "echo";

// Token ids of the tone model's answers; text tokens are 16 + the UTF-8 byte.
inline constexpr std::int32_t kToneLanguageToken = 1;
inline constexpr std::int32_t kToneTextToken = 2;
inline constexpr std::int32_t kToneEndToken = 3;
inline constexpr std::int32_t kToneEndOfTextToken = 4;
inline constexpr std::int32_t kToneByteBase = 16;
inline constexpr std::size_t kToneVocabularySize = 16 + 256;

// Audio that reads back as `words` (each must be in the vocabulary; unknown words are skipped),
// with a gap of silence before the first and after the last word.
std::vector<float> synthesizeTones(const std::vector<std::string>& words);

// The words heard in 16 kHz samples, joined by blanks (Han words join without one), read as an
// unpinned decode without a bias prompt.
std::string readTones(std::span<const float> samples);

// The transcript the model gives for 16 kHz samples under its rules (see the top of this file).
std::string renderTones(std::span<const float> samples, const std::optional<std::string>& context, bool pinnedChinese);

// Whether a language hint pins Chinese ("zh", "zh-CN", "Chinese").
bool pinsChinese(const std::optional<std::string>& language);

// Test hooks shared between a package and every model it loads. `onStage` runs at "load" and at
// "transcribe" before the work; a test can block in it to hold the decode worker.
struct ToneTestControls {
    std::function<void(const std::string& stage)> onStage;
    std::atomic<int> failNextLoads{0};
    std::atomic<int> failNextTranscriptions{0};
    std::atomic<int> loads{0};
    std::atomic<int> transcriptions{0};
    double delaySeconds = 0.0;  // real sleep before each transcription (benchmarks, manual runs)
    std::mutex mutex;           // guards `lastContext` and `lastLanguage`
    std::optional<std::string> lastContext;
    std::optional<std::string> lastLanguage;
};

class ToneTestModel final : public SpeechModel, public TokenLevelModel {
public:
    explicit ToneTestModel(std::shared_ptr<ToneTestControls> controls);
    ModelResult<Transcript> transcribe(std::span<const float> samples, const std::optional<std::string>& context,
                                       const std::optional<std::string>& language) override;
    ModelModule& decoder() override { return decoder_; }
    ModelModule& encoder() override { return encoder_; }
    TokenLevelModel* tokenLevel() override { return this; }

    // Token-level parts.
    AnswerMarkers markers() const override;
    std::unique_ptr<EncodedAudio> encodeAudio(std::span<const float> samples) override;
    TokenIds build_prompt(std::size_t audioPositions, const std::optional<std::string>& context) override;
    TokenIds encode(std::string_view text) override;
    std::pair<std::string, std::string> decodeTokens(const TokenIds& answer) override;
    std::unique_ptr<AnswerDecoder> startAnswer(const EncodedAudio& audio) override;
    std::mutex& lock() override { return lock_; }

private:
    // The transcription stage every decode passes: counters, hooks, delay and requested failures.
    std::optional<ModelError> enterTranscription(const std::optional<std::string>& context,
                                                 const std::optional<std::string>& language);

    std::shared_ptr<ToneTestControls> controls_;
    ModelModule decoder_;
    ModelModule encoder_;
    std::mutex lock_;
};

class ToneTestPackage final : public SpeechModelPackage {
public:
    explicit ToneTestPackage(std::shared_ptr<ToneTestControls> controls = std::make_shared<ToneTestControls>());
    ModelResult<std::shared_ptr<SpeechModel>> load(const std::string& repoId) override;
    std::string name() const override { return "test-tones"; }
    const std::shared_ptr<ToneTestControls>& controls() const { return controls_; }

private:
    std::shared_ptr<ToneTestControls> controls_;
};

}  // namespace orvel::engine::decoding
