// A deterministic speech model for tests and benchmarks: each word of a small vocabulary is a sine
// tone of its own pitch, words are separated by silence, and the model reads the words back from the
// audio. Loads and transcriptions can be delayed, held or made to fail through its controls, so the
// engine's stall, warm-up and eviction rules run for real.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/decoding/speech_model.h"

namespace orvel::engine {

struct ToneWord {
    std::string word;
    double hz;
};

// The vocabulary, in pitch order.
const std::vector<ToneWord>& tone_vocabulary();

inline constexpr double kToneWordSeconds = 0.2;
inline constexpr double kToneGapSeconds = 0.1;
inline constexpr float kToneAmplitude = 0.5f;
inline constexpr int kToneSampleRate = 16000;

// Audio that reads back as `words` (each must be in the vocabulary; unknown words are skipped),
// with a gap of silence before the first and after the last word.
std::vector<float> synthesize_tones(const std::vector<std::string>& words);

// The words heard in 16 kHz samples, joined by blanks (Han words join without one).
std::string read_tones(std::span<const float> samples);

// Test hooks shared between a package and every model it loads. `on_stage` runs at "load" and at
// "transcribe" before the work; a test can block in it to hold the decode worker.
struct ToneTestControls {
    std::function<void(const std::string& stage)> on_stage;
    std::atomic<int> fail_next_loads{0};
    std::atomic<int> fail_next_transcriptions{0};
    std::atomic<int> loads{0};
    std::atomic<int> transcriptions{0};
    double delay_seconds = 0.0;  // real sleep before each transcription (benchmarks, manual runs)
    std::mutex mutex;            // guards `last_context` and `last_language`
    std::optional<std::string> last_context;
    std::optional<std::string> last_language;
};

class ToneTestModel final : public SpeechModel {
public:
    explicit ToneTestModel(std::shared_ptr<ToneTestControls> controls);
    ModelResult<Transcript> transcribe(const std::string& path, const std::optional<std::string>& context,
                                       const std::optional<std::string>& language) override;
    ModelModule& decoder() override { return decoder_; }
    ModelModule& encoder() override { return encoder_; }

private:
    std::shared_ptr<ToneTestControls> controls_;
    ModelModule decoder_;
    ModelModule encoder_;
};

class ToneTestPackage final : public SpeechModelPackage {
public:
    explicit ToneTestPackage(std::shared_ptr<ToneTestControls> controls = std::make_shared<ToneTestControls>());
    ModelResult<std::shared_ptr<SpeechModel>> load(const std::string& repo_id) override;
    std::string name() const override { return "test-tones"; }
    const std::shared_ptr<ToneTestControls>& controls() const { return controls_; }

private:
    std::shared_ptr<ToneTestControls> controls_;
};

}  // namespace orvel::engine
