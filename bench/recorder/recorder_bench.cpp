// The recorder's CPU cost per second of audio: every iteration pushes one second of input through
// the tap (conversion to 16 kHz mono, level, chunk) and the main-executor job that stores it; the
// stop benchmark measures the WAV and the level and dropout summaries per second of a dictation.
//
//   orvel_bench_recorder            (CPU time per iteration = CPU per second of audio)
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "app/audio/dictation_recorder.h"

namespace {

using namespace orvel;

// The recorder's notices would drown the table.
const bool kQuietLog = [] {
    // This runs while the namespace's constants are initialised, before any benchmark starts. The
    // bool only gives the lambda an initialiser to run in.
    runtime::Logger::setStderrLevel(runtime::LogLevel::error);
    return true;
}();

// Runs start work at once on the calling thread.
class InlineStartRunQueue final : public audio::StartRunQueue {
public:
    // The work is finished when async() returns, so no second thread takes part and the benchmark
    // only has to drain the main executor afterwards.
    void async(std::function<void()> work) override { work(); }
};

// A capture engine with no device behind it: it accepts every route, reports the format it was
// built with and keeps the tap block. The benchmark then calls that block itself, in place of an
// audio thread.
class BenchEngine final : public audio::CaptureEngine {
public:
    explicit BenchEngine(audio::AudioFormat format) : format_(format) {}
    bool routeInput(audio::AudioDeviceID) override { return true; }
    std::optional<audio::AudioFormat> readInputFormat() override { return format_; }
    void installInputTap(std::uint32_t, const audio::AudioFormat&, audio::TapBlock block) override {
        tap = std::move(block);
    }
    // The tap is empty from here until the next installInputTap(), so feed() must not be given it
    // in between.
    void removeInputTap() override { tap = nullptr; }
    void prepare() override {}
    std::optional<audio::AudioError> start() override { return std::nullopt; }
    void stop() override {}
    // Public so that a benchmark can hand it to Input::feed(). Read it from the engine at each
    // call and do not keep a copy, since a restart may install another block.
    audio::TapBlock tap;

private:
    audio::AudioFormat format_;
};

// One second of speech-like input (two tones) in the device's format, cut into 4096-frame buffers.
struct Input {
    audio::AudioFormat format;
    std::vector<float> floats;
    std::vector<std::int16_t> ints;

    explicit Input(audio::AudioFormat f) : format(f) {
        // As many frames as the sample rate make exactly one second, whatever the format.
        const auto frames = static_cast<std::size_t>(f.sampleRate);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = double(i) / f.sampleRate;
            const double v =
                0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 1800 * t);
            // Samples are interleaved and every channel carries the same value, so one second of
            // 48 kHz stereo holds 96,000 values in each vector.
            for (std::uint32_t c = 0; c < f.channels; ++c) {
                floats.push_back(float(v));
                // The two tones add up to at most 0.4, so the product stays below 13,107 in size
                // and the cast cannot overflow.
                ints.push_back(static_cast<std::int16_t>(v * 32767));
            }
        }
    }
    void feed(const audio::TapBlock& tap) const {
        const std::size_t frames = static_cast<std::size_t>(format.sampleRate);
        for (std::size_t at = 0; at < frames; at += audio::kTapBufferFrames) {
            // The last buffer is shorter when the rate is no multiple of the buffer size: 16,000
            // frames go out as three buffers of 4096 and one of 3712.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(audio::kTapBufferFrames, frames - at));
            // The offset counts values, not frames, hence the factor for channels: the second
            // stereo buffer starts at value 8192. Both vectors are always filled, but only the one
            // that matches the format's kind is read.
            const void* data = format.kind == audio::SampleKind::float32
                                   ? static_cast<const void*>(floats.data() + at * format.channels)
                                   : static_cast<const void*>(ints.data() + at * format.channels);
            tap(audio::PcmBufferView{format, data, n}, 0);
        }
    }
};

void recordOneSecond(benchmark::State& state, audio::AudioFormat format) {
    runtime::ManualExecutor main;
    auto engine = std::make_shared<BenchEngine>(format);
    audio::RecorderProviders providers;
    providers.systemDefaultDeviceProvider = [] { return std::optional<audio::AudioDeviceID>(1); };
    // Every call returns the same engine, so the pointer held here still reaches the installed tap
    // after the recorder is restarted.
    providers.engineFactory = [engine] { return engine; };
    providers.startQueueFactory = [] { return std::make_shared<InlineStartRunQueue>(); };
    auto recorder = audio::DictationRecorder::create(main, providers);
    std::size_t chunkBytes = 0;
    recorder->onAudioChunk = [&](const std::vector<std::uint8_t>& chunk) { chunkBytes += chunk.size(); };
    recorder->start();
    // Runs what start() posted to the main executor, so that the recorder is up before the first
    // buffer is fed.
    main.runUntilIdle();
    // The tones are computed once, outside the loop, and so are not part of the time.
    const Input input(format);
    for (auto _ : state) {
        input.feed(engine->tap);
        // Draining within the iteration charges the storing of this second to it; otherwise the
        // jobs would pile up in the executor.
        main.runUntilIdle();
        // The limit is 9,600,000 samples, ten minutes at 16 kHz. At 16,000 stored samples per
        // iteration, the 601st passes it.
        if (recorder->sampleCount() > 16000u * 600) {  // keep the store within a long dictation
            state.PauseTiming();
            recorder->cancel();
            recorder->start();
            // The restart has to be complete before timing resumes, because the next iteration
            // feeds the tap at once.
            main.runUntilIdle();
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(chunkBytes);
    // A rate counter is divided by the CPU time, so this reads as seconds of audio handled per CPU
    // second: 500 µs per iteration shows as 2000.
    state.counters["audio_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    recorder->cancel();
}

void BM_RecorderPerSecond_16kMonoInt16(benchmark::State& state) {
    recordOneSecond(state, {16000, 1, audio::SampleKind::int16});
}
void BM_RecorderPerSecond_48kStereoFloat(benchmark::State& state) {
    recordOneSecond(state, {48000, 2, audio::SampleKind::float32});
}
// The step from 44,100 to 16,000 Hz is not a whole number (2.75625), while 48,000 Hz gives exactly
// 3.
void BM_RecorderPerSecond_44k1MonoFloat(benchmark::State& state) {
    recordOneSecond(state, {44100, 1, audio::SampleKind::float32});
}

// Finishing a dictation of state.range(0) seconds; reported per second of audio.
void BM_RecorderStopPerSecond(benchmark::State& state) {
    const auto seconds = state.range(0);
    runtime::ManualExecutor main;
    auto engine = std::make_shared<BenchEngine>(audio::AudioFormat{16000, 1, audio::SampleKind::int16});
    audio::RecorderProviders providers;
    providers.systemDefaultDeviceProvider = [] { return std::optional<audio::AudioDeviceID>(1); };
    providers.engineFactory = [engine] { return engine; };
    providers.startQueueFactory = [] { return std::make_shared<InlineStartRunQueue>(); };
    auto recorder = audio::DictationRecorder::create(main, providers);
    const Input input({16000, 1, audio::SampleKind::int16});
    for (auto _ : state) {
        state.PauseTiming();
        recorder->start();
        main.runUntilIdle();
        // The whole dictation is fed with the clock paused, and its jobs are drained in one go
        // below. The timed stop() then meets all the audio already stored: 960,000 samples for 60
        // seconds.
        for (int i = 0; i < seconds; ++i) input.feed(engine->tap);
        main.runUntilIdle();
        state.ResumeTiming();
        benchmark::DoNotOptimize(recorder->stop());
    }
    // Only this counter is scaled by the length of the dictation. The time column still shows one
    // whole stop(), so divide it by 60 to get the cost per second of audio.
    state.counters["audio_s"] = benchmark::Counter(double(state.iterations() * seconds), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RecorderPerSecond_16kMonoInt16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecorderPerSecond_48kStereoFloat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecorderPerSecond_44k1MonoFloat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecorderStopPerSecond)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
