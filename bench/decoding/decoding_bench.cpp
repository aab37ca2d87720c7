// The engine's decodes on their own, without HTTP: the real-time factor of the whole-file decode of a
// 30 s English recording (espeak-ng speech, PocketSphinx), and the cost of one stream window decode on
// the token-level path (tone test model) and on the whole-file path (PocketSphinx).
//
// Run: build/bench/decoding/decoding_bench  (counters: rtf = decode seconds / audio seconds)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/decoding/pocketsphinx_model.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/wav_io.h"
#include "engine/decoding/whole_file_decode.h"
#include "streaming/stream_session.h"

namespace orvel::engine {
namespace {

constexpr double kRecordingSeconds = 30.0;
constexpr double kWindowSeconds = 4.0;

class BenchContext final : public DecodeContext {
public:
    explicit BenchContext(std::shared_ptr<SpeechModel> model) : model_(std::move(model)) {}
    ModelResult<std::shared_ptr<SpeechModel>> load_asr() override { return model_; }
    void trim_mlx_cache() override {}
    void record_decode(const DecodeRecord&) override {}
    void log(std::string_view) override {}

private:
    std::shared_ptr<SpeechModel> model_;
};

std::shared_ptr<SpeechModel> pocketsphinx() {
    static std::shared_ptr<SpeechModel> model = [] {
        PocketSphinxPackage package;
        auto loaded = package.load("bench");
        return loaded ? loaded.take() : nullptr;
    }();
    return model;
}

// 30 s of espeak-ng read speech at 16 kHz (sentences repeated until the length is reached).
const std::vector<float>& speech_30s() {
    static const std::vector<float> samples = [] {
        std::vector<float> out;
        TempWavFile raw, converted;
        const std::string command =
            "espeak-ng -v en-us -s 150 -w " + raw.path() +
            " 'The weather is nice today and we will go for a walk in the park. After lunch we read the "
            "news, answer a few letters and plan the trip for next week.' >/dev/null 2>&1 && sox " + raw.path() +
            " -r 16000 -c 1 -b 16 " + converted.path() + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return out;
        auto one = wav_io::read_mono_16k(converted.path());
        if (!one || one.value().empty()) return out;
        const auto want = static_cast<std::size_t>(kRecordingSeconds * 16000);
        while (out.size() < want) out.insert(out.end(), one.value().begin(), one.value().end());
        out.resize(want);
        return out;
    }();
    return samples;
}

void BM_WholeFileDecode30s(benchmark::State& state) {
    auto model = pocketsphinx();
    const auto& samples = speech_30s();
    if (!model || samples.empty()) {
        state.SkipWithError("needs pocketsphinx-en-us, espeak-ng and sox");
        return;
    }
    BenchContext ctx(model);
    TempWavFile wav;
    wav.write_samples(samples, 16000);
    double decode_seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto text = decode(ctx, wav.path(), std::nullopt, std::string("en"));
        decode_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    state.counters["rtf"] = decode_seconds / (kRecordingSeconds * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WholeFileDecode30s)->Unit(benchmark::kMillisecond)->Iterations(3);

void window_decode(benchmark::State& state, std::shared_ptr<SpeechModel> model, std::vector<float> window) {
    if (!model || window.empty()) {
        state.SkipWithError("model or audio missing");
        return;
    }
    BenchContext ctx(model);
    for (auto _ : state) {
        streaming::StreamSession session(std::nullopt, streaming::stream_settings(), [](std::string_view) {});
        auto text = decode_window(ctx, session, window);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    state.counters["window_s"] = static_cast<double>(window.size()) / 16000.0;
}

void BM_StreamWindowTokenLevel(benchmark::State& state) {
    ToneTestPackage package;
    std::vector<std::string> words;
    for (int i = 0; words.size() * 0.3 < kWindowSeconds; ++i) words.push_back(i % 2 ? "hello" : "world");
    window_decode(state, package.load("bench").take(), synthesize_tones(words));
}
BENCHMARK(BM_StreamWindowTokenLevel)->Unit(benchmark::kMillisecond);

void BM_StreamWindowPocketSphinx(benchmark::State& state) {
    const auto& speech = speech_30s();
    const auto n = std::min(speech.size(), static_cast<std::size_t>(kWindowSeconds * 16000));
    window_decode(state, pocketsphinx(), std::vector<float>(speech.begin(), speech.begin() + static_cast<long>(n)));
}
BENCHMARK(BM_StreamWindowPocketSphinx)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel::engine
