// The processing bar and the waveform are evaluated once per displayed frame; the estimate runs at every release over
// up to 400 stored samples; an imported file is decoded on the main executor.
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "app/dictation/audio_file_decoder.h"
#include "app/dictation/processing_progress.h"
#include "app/dictation/voice_ripple_engine.h"

namespace {

using namespace orvel;
using namespace orvel::dictation;

ProcessingProgress::Timeline timeline(bool polishing, bool done) {
    ProcessingProgress::Timeline t;
    t.releaseAt = runtime::WallTime{} + std::chrono::hours(1);
    t.expectation = ProcessingTimingEstimator::expectation(DictationPath::wholeFile, {}, 10.0, true);
    if (polishing) t.polishStartedAt = t.releaseAt + std::chrono::seconds(5);
    if (done) t.doneAt = t.releaseAt + std::chrono::seconds(6);
    return t;
}

void BM_ProgressPositionPerFrame(benchmark::State& state) {
    auto t = timeline(state.range(0) > 0, state.range(0) > 1);
    double seconds = state.range(0) > 1 ? 6.05 : 5.5;  // inside the finishing run when done
    auto now = t.releaseAt + runtime::toDuration(runtime::Seconds(seconds));
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessingProgress::position(t, now, ProcessingProgress::Motion::standard));
}
BENCHMARK(BM_ProgressPositionPerFrame)->Arg(0)->Arg(1)->Arg(2);

// One waveform frame of the recording indicator (nine bars) at 60 frames a second over a speech-like
// level; the history holds its full 512 frames after the warm-up, the worst case of every search.
void BM_WaveformFrame(benchmark::State& state) {
    VoiceRippleEngine engine;
    runtime::WallTime t = runtime::WallTime{} + std::chrono::hours(1);
    const auto frame = std::chrono::microseconds(16667);
    int n = 0;
    auto level = [&n] { return 0.35 + 0.25 * std::sin(n * 0.21) + 0.1 * std::sin(n * 1.7); };
    for (; n < 600; ++n, t += frame) engine.heights(static_cast<int>(state.range(0)), {level(), level()}, t, 18);
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.heights(static_cast<int>(state.range(0)), {level(), level()}, t, 18));
        t += frame;
        ++n;
    }
}
BENCHMARK(BM_WaveformFrame)->Arg(9)->Arg(15);

void BM_ExpectationOverAFullStore(benchmark::State& state) {
    std::vector<TimingSample> samples;
    for (int i = 0; i < 200; ++i) {
        samples.push_back({DictationPath::wholeFile, 0.2 * (i % 7 + 1), 1.0 + i % 3, 5.0 + i % 11});
        samples.push_back({DictationPath::streaming, 0.5 + i % 5, std::nullopt, std::nullopt});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessingTimingEstimator::expectation(DictationPath::wholeFile, samples, 12.0, true));
}
BENCHMARK(BM_ExpectationOverAFullStore);

// One minute of 44.1 kHz stereo FLAC to the engine's WAV.
void BM_DecodeOneMinuteFlac(benchmark::State& state) {
    auto file = std::filesystem::temp_directory_path() / ("orvel-bench-" + std::to_string(::getpid()) + ".flac");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    std::vector<float> frames(44100 * 2);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = 0.2f * std::sin(0.05f * float(i / 2));
    for (int second = 0; second < 60; ++second) sf_writef_float(sound, frames.data(), 44100);
    sf_close(sound);
    for (auto _ : state) benchmark::DoNotOptimize(AudioFileDecoder::engineWAV(file));
    std::filesystem::remove(file);
}
BENCHMARK(BM_DecodeOneMinuteFlac)->Unit(benchmark::kMillisecond);

}  // namespace
