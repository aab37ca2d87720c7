// The engine's decodes on their own, without HTTP: the whole-file decode of 60 s and 240 s English
// recordings (flite speech, PocketSphinx), one decoder against the pool of one decoder per usable core
// side by side, and the cost of one stream window decode on the token-level path (tone test model)
// and on the whole-file path (PocketSphinx); and where a 2-4 s whole-file decode spends its time.
//
// Run: build/bench/decoding/decoding_bench   pinned to two cores: taskset -c 0,1 build/bench/decoding/decoding_bench
// Counters: rtf = decode seconds / audio seconds; cores = usable cores; decoders = the pool's size;
// same_text = 1 when the pool's transcript equals the one decoder's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/decoding/pocketsphinx_model.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/wav_io.h"
#include "engine/decoding/whole_file_decode.h"
#include "engine/stream_session/speech_frames.h"
#include "engine/stream_session/stream_session.h"
#include "testsupport/wav_samples.h"

namespace orvel::engine::decoding {
namespace {

constexpr double kWindowSeconds = 4.0;

class BenchContext final : public DecodeContext {
public:
    explicit BenchContext(std::shared_ptr<SpeechModel> model) : model_(std::move(model)) {}
    ModelResult<std::shared_ptr<SpeechModel>> loadAsr() override { return model_; }
    void trimMlxCache() override {}
    void recordDecode(const DecodeRecord&) override {}
    void log(std::string_view) override {}

private:
    std::shared_ptr<SpeechModel> model_;
};

// A loaded recogniser keeping at most `decoders` instances (0: one per usable core).
std::shared_ptr<SpeechModel> pocketsphinx(std::size_t decoders) {
    static std::map<std::size_t, std::shared_ptr<SpeechModel>> models;
    auto& model = models[decoders];
    if (!model) {
        PocketSphinxPackage package(PocketSphinxPackage::defaultModelDir(), decoders);
        auto loaded = package.load("bench");
        if (loaded) model = loaded.take();
    }
    return model;
}

// flite read speech at 16 kHz, a paragraph repeated until `seconds` are reached; its sentence
// pauses give the decode its speech segments.
std::vector<float> speech(double seconds) {
    static const std::vector<float> paragraph = [] {
        std::vector<float> out;
        TempWavFile raw, converted;
        const std::string command =
            "flite -voice slt -t 'The weather is nice today and we will go for a walk in the park. After lunch we "
            "read the news, answer a few letters and plan the trip for next week. Please send a report to Michael "
            "Jackson before Friday. I think we need twenty five percent more time for the second part of the "
            "project.' -o " +
            raw.path() + " >/dev/null 2>&1 && sox -R " + raw.path() + " -r 16000 -c 1 -b 16 -D " + converted.path() +
            " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return out;
        auto one = wav_io::readMono16k(converted.path());
        if (one) out = one.take();
        out.insert(out.end(), 8000, 0.0f);  // the pause before the paragraph starts again
        return out;
    }();
    std::vector<float> out;
    const auto want = static_cast<std::size_t>(seconds * 16000);
    while (!paragraph.empty() && out.size() < want) out.insert(out.end(), paragraph.begin(), paragraph.end());
    out.resize(paragraph.empty() ? 0 : want);
    return out;
}

std::string& sequentialText(double seconds) {
    static std::map<double, std::string> texts;
    return texts[seconds];
}

// state.range(0): recording seconds; state.range(1): 1 for one decoder, 0 for the pool.
void BM_WholeFileDecode(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.range(0));
    const std::size_t decoders = static_cast<std::size_t>(state.range(1));
    auto model = pocketsphinx(decoders);
    const std::vector<float> samples = speech(seconds);
    if (!model || samples.empty()) {
        state.SkipWithError("needs pocketsphinx-en-us, flite and sox");
        return;
    }
    BenchContext ctx(model);
    TempWavFile wav;
    testsupport::writeSamples(wav, samples, 16000);
    // Untimed first decode: the pool loads its further instances here, as the first long dictation would.
    auto warm = decode(ctx, wav.path(), std::nullopt, std::string("en"));
    if (!warm) {
        state.SkipWithError(warm.error().message.c_str());
        return;
    }
    if (decoders == 1) sequentialText(seconds) = warm.value();
    double decodeSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto text = decode(ctx, wav.path(), std::nullopt, std::string("en"));
        decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!text) state.SkipWithError(text.error().message.c_str());
        benchmark::DoNotOptimize(text);
    }
    state.counters["rtf"] = decodeSeconds / (seconds * static_cast<double>(state.iterations()));
    state.counters["cores"] = static_cast<double>(PocketSphinxPackage::usableCores());
    state.counters["decoders"] = static_cast<double>(model->concurrentTranscriptions());
    if (decoders != 1 && !sequentialText(seconds).empty()) {
        state.counters["same_text"] = warm.value() == sequentialText(seconds) ? 1 : 0;
    }
}
// One decoder first, so the pool's transcript can be compared with it.
BENCHMARK(BM_WholeFileDecode)
    ->ArgNames({"seconds", "one_decoder"})
    ->Args({60, 1})
    ->Args({60, 0})
    ->Args({240, 1})
    ->Args({240, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Where a short dictation's whole-file decode spends its time (the recording already on disk, the
// model loaded and warm): reading the WAV, cutting it into speech segments, the recogniser's own decode
// of the file (both searches), and the whole decode around it. state.range(0): seconds of speech.
void BM_ShortWholeFileDecodeParts(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.range(0));
    auto model = pocketsphinx(1);
    std::vector<float> samples = speech(seconds);
    if (!model || samples.empty()) {
        state.SkipWithError("needs pocketsphinx-en-us, flite and sox");
        return;
    }
    samples.insert(samples.end(), 8000, 0.0f);  // the key goes up half a second after the speech
    BenchContext ctx(model);
    TempWavFile wav;
    testsupport::writeSamples(wav, samples, 16000);
    (void)decode(ctx, wav.path(), std::nullopt, std::nullopt);
    double read = 0, segment = 0, recogniser = 0, whole = 0;
    const auto since = [](auto start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto readBack = wav_io::readMono16k(wav.path());
        read += since(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(segmentation::segmentSamples(readBack.value()));
        segment += since(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model->transcribe(readBack.value(), std::nullopt, std::nullopt));
        recogniser += since(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(decode(ctx, wav.path(), std::nullopt, std::nullopt));
        whole += since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = 1000 * read / n;
    state.counters["segment_ms"] = 1000 * segment / n;
    state.counters["recogniser_ms"] = 1000 * recogniser / n;
    state.counters["whole_decode_ms"] = 1000 * whole / n;
}
BENCHMARK(BM_ShortWholeFileDecodeParts)
    ->ArgNames({"seconds"})
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void windowDecode(benchmark::State& state, std::shared_ptr<SpeechModel> model, std::vector<float> window) {
    if (!model || window.empty()) {
        state.SkipWithError("model or audio missing");
        return;
    }
    BenchContext ctx(model);
    for (auto _ : state) {
        stream_session::StreamSession session(std::nullopt, stream_session::streamSettings(), [](std::string_view) {});
        auto text = decodeWindow(ctx, session, window);
        if (!text) state.SkipWithError(text.error().message.c_str());
        benchmark::DoNotOptimize(text);
    }
    state.counters["window_s"] = static_cast<double>(window.size()) / 16000.0;
}

void BM_StreamWindowTokenLevel(benchmark::State& state) {
    ToneTestPackage package;
    std::vector<std::string> words;
    for (int i = 0; words.size() * 0.3 < kWindowSeconds; ++i) words.push_back(i % 2 ? "hello" : "world");
    windowDecode(state, package.load("bench").take(), synthesizeTones(words));
}
BENCHMARK(BM_StreamWindowTokenLevel)->Unit(benchmark::kMillisecond);

void BM_StreamWindowPocketSphinx(benchmark::State& state) {
    windowDecode(state, pocketsphinx(1), speech(kWindowSeconds));
}
BENCHMARK(BM_StreamWindowPocketSphinx)->Unit(benchmark::kMillisecond);

// The cost of telling speech from the room's sound: one second of speech under a fan's hum measured
// frame by frame against the room's floor (as the stream, its live decoder and each window do), and
// the same second through the old fixed level, for the difference the floor makes.
void BM_FrameVoicingPerSecondOfAudio(benchmark::State& state) {
    std::vector<float> second(16000);
    for (std::size_t i = 0; i < second.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double syllable = (i % 4160) < 3200 ? 0.1 * std::sin(2 * 3.14159265 * 220 * t) : 0.0;
        second[i] = static_cast<float>(syllable + 0.045 * std::sin(2 * 3.14159265 * 50 * t));
    }
    const bool floor = state.range(0) != 0;
    stream_session::FrameVoicing voicing;
    for (auto _ : state) {
        std::size_t voiced = 0;
        for (std::size_t at = 0; at + 320 <= second.size(); at += 320) {
            if (floor) {
                voiced += voicing.push(second.data() + at, 320) ? 1 : 0;
            } else {
                double energy = 0.0;
                for (std::size_t k = at; k < at + 320; ++k) energy += static_cast<double>(second[k]) * second[k];
                voiced += std::sqrt(energy / 320.0) >= stream_session::kFrameSpeechRms ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(voiced);
    }
}
BENCHMARK(BM_FrameVoicingPerSecondOfAudio)->ArgNames({"floor"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvel::engine::decoding
