// Cost of one commit round of a stream session on a full 30 s window of mixed Chinese and Latin text:
// the steady round (the decode repeats the last one), the round that stitches a new decode onto the
// text committed before the window, and the round that re-aligns a decode contradicting committed text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/stream_session/stream_session.h"

namespace {

using namespace orvel::engine::stream_session;

// About 30 s of mixed dictation (roughly 6 characters a second).
std::string windowText(int sentences = 8) {
    const char* pieces[] = {
        "我们今天用GitHub上的API测试了GPT-4o模型，",
        "结果还不错，latency大概是120毫秒。",
        "然后我把config文件改了一下，",
        "再跑一遍benchmark看看performance有没有变化。",
    };
    std::string text;
    for (int i = 0; i < sentences; ++i) text += pieces[i % 4];
    return text;
}

StreamSettings benchSettings() { return StreamSettings{}; }

const LogSink kQuiet = [](std::string_view) {};

void addWindow(StreamSession& session) {
    session.add_samples(std::vector<float>(static_cast<std::size_t>(30 * SAMPLE_RATE), 0.0f));
}

void BM_SteadyRound(benchmark::State& state) {
    StreamSession session(std::nullopt, benchSettings(), kQuiet);
    addWindow(session);
    const std::string text = windowText();
    session.observe(text);
    session.observe(text);
    for (auto _ : state) {
        session.note_raw_decode(text, {1, 2, 3});
        benchmark::DoNotOptimize(session.observe(text));
    }
}
BENCHMARK(BM_SteadyRound)->Unit(benchmark::kMicrosecond);

// After a slide the decode repeats the end of the base with its Latin words in another letter case, so
// the stitching needs its canonical comparison on every round.
void BM_RoundAfterSlide(benchmark::State& state) {
    StreamSettings settings = benchSettings();
    settings.agreementN = 1;
    settings.commitLagUnits = 0;
    StreamSession session(std::nullopt, settings, kQuiet);
    session.add_samples(std::vector<float>(static_cast<std::size_t>(31 * SAMPLE_RATE), 0.0f));
    session.observe(windowText(24));  // commits and slides: the base now holds about 90 s of text
    const std::string decode =
        "然后我把CONFIG文件改了一下，再跑一遍Benchmark看看performance有没有变化。" + windowText(6);
    for (auto _ : state) benchmark::DoNotOptimize(session.observe(decode));
}
BENCHMARK(BM_RoundAfterSlide)->Unit(benchmark::kMicrosecond);

// A decode that mishears committed text early in the window: the prefix cut aligns it.
void BM_ContradictingRound(benchmark::State& state) {
    const std::string text = windowText();
    std::string misheard = text;
    misheard.replace(misheard.find("测试"), std::string("测试").size(), "侧试");
    for (auto _ : state) {
        state.PauseTiming();
        StreamSession session(std::nullopt, benchSettings(), kQuiet);
        addWindow(session);
        session.observe(text);
        session.observe(text);
        state.ResumeTiming();
        benchmark::DoNotOptimize(session.observe(misheard + "好的"));
    }
}
BENCHMARK(BM_ContradictingRound)->Unit(benchmark::kMicrosecond);

}  // namespace
