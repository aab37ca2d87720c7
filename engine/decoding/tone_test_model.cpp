#include "engine/decoding/tone_test_model.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "engine/decoding/wav_io.h"

namespace orvel::engine {
namespace {

constexpr std::size_t kFrameSamples = 320;        // 20 ms
constexpr float kVoicedRms = 0.02f;                // quieter frames are silence
constexpr std::size_t kMinWordFrames = 3;          // runs shorter than 60 ms are clicks, not words

double goertzel_power(std::span<const float> samples, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / kToneSampleRate;
    const double coeff = 2.0 * std::cos(w);
    double s_prev = 0.0, s_prev2 = 0.0;
    for (float x : samples) {
        const double s = x + coeff * s_prev - s_prev2;
        s_prev2 = s_prev;
        s_prev = s;
    }
    return s_prev2 * s_prev2 + s_prev * s_prev - coeff * s_prev * s_prev2;
}

bool is_han_word(const std::string& word) {
    return !word.empty() && static_cast<unsigned char>(word[0]) >= 0xE3;
}

}  // namespace

const std::vector<ToneWord>& tone_vocabulary() {
    static const std::vector<ToneWord> words = [] {
        const char* names[] = {"hello", "world", "orvel", "dictation", "test", "one",   "two",  "three",
                               "the",   "quick", "brown", "fox",       "你好", "世界", "我们", "今天"};
        std::vector<ToneWord> out;
        double hz = 400.0;
        for (const char* name : names) {
            out.push_back({name, hz});
            hz += 125.0;  // 125 Hz apart: five cycles per 40 ms, well separated over a 0.2 s word
        }
        return out;
    }();
    return words;
}

std::vector<float> synthesize_tones(const std::vector<std::string>& words) {
    const auto word_samples = static_cast<std::size_t>(kToneWordSeconds * kToneSampleRate);
    const auto gap_samples = static_cast<std::size_t>(kToneGapSeconds * kToneSampleRate);
    std::vector<float> out(gap_samples, 0.0f);
    for (const std::string& word : words) {
        const ToneWord* found = nullptr;
        for (const ToneWord& w : tone_vocabulary()) {
            if (w.word == word) found = &w;
        }
        if (found == nullptr) continue;
        for (std::size_t i = 0; i < word_samples; ++i) {
            const double t = static_cast<double>(i) / kToneSampleRate;
            out.push_back(kToneAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * found->hz * t)));
        }
        out.insert(out.end(), gap_samples, 0.0f);
    }
    return out;
}

std::string read_tones(std::span<const float> samples) {
    std::vector<std::string> heard;
    std::size_t run_start = 0;
    std::size_t run_frames = 0;
    auto close_run = [&](std::size_t end) {
        if (run_frames >= kMinWordFrames) {
            const auto run = samples.subspan(run_start, end - run_start);
            const ToneWord* best = nullptr;
            double best_power = 0.0;
            for (const ToneWord& w : tone_vocabulary()) {
                const double p = goertzel_power(run, w.hz);
                if (best == nullptr || p > best_power) {
                    best = &w;
                    best_power = p;
                }
            }
            if (best != nullptr) heard.push_back(best->word);
        }
        run_frames = 0;
    };
    const std::size_t frames = samples.size() / kFrameSamples;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto frame = samples.subspan(f * kFrameSamples, kFrameSamples);
        double energy = 0.0;
        for (float x : frame) energy += static_cast<double>(x) * x;
        const bool voiced = std::sqrt(energy / kFrameSamples) >= kVoicedRms;
        if (voiced) {
            if (run_frames == 0) run_start = f * kFrameSamples;
            ++run_frames;
        } else if (run_frames > 0) {
            close_run(f * kFrameSamples);
        }
    }
    if (run_frames > 0) close_run(frames * kFrameSamples);

    std::string text;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (i > 0 && !(is_han_word(heard[i - 1]) && is_han_word(heard[i]))) text.push_back(' ');
        text += heard[i];
    }
    return text;
}

ToneTestModel::ToneTestModel(std::shared_ptr<ToneTestControls> controls)
    : controls_(std::move(controls)),
      decoder_(make_standard_module("decoder", 2)),
      encoder_(make_standard_module("encoder", 2)) {}

ModelResult<Transcript> ToneTestModel::transcribe(const std::string& path, const std::optional<std::string>& context,
                                                  const std::optional<std::string>& language) {
    ++controls_->transcriptions;
    {
        std::lock_guard lock(controls_->mutex);
        controls_->last_context = context;
        controls_->last_language = language;
    }
    if (controls_->on_stage) controls_->on_stage("transcribe");
    if (controls_->delay_seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(controls_->delay_seconds));
    }
    if (controls_->fail_next_transcriptions.load() > 0) {
        --controls_->fail_next_transcriptions;
        return ModelError{"test model: transcription failed on request"};
    }
    auto samples = wav_io::read_mono_16k(path);
    if (!samples) return ModelError{samples.error()};
    return Transcript{read_tones(samples.value()), ""};
}

ToneTestPackage::ToneTestPackage(std::shared_ptr<ToneTestControls> controls) : controls_(std::move(controls)) {}

ModelResult<std::shared_ptr<SpeechModel>> ToneTestPackage::load(const std::string&) {
    ++controls_->loads;
    if (controls_->on_stage) controls_->on_stage("load");
    if (controls_->fail_next_loads.load() > 0) {
        --controls_->fail_next_loads;
        return ModelError{"test model: model files missing (failure requested)"};
    }
    return std::shared_ptr<SpeechModel>(std::make_shared<ToneTestModel>(controls_));
}

}  // namespace orvel::engine
