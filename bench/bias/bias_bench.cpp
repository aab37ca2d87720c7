// What a key press costs the bias source: composing the prompt over a large dictionary with a full
// screen of context, and the press-time usage refresh (newest rows only) plus ranking. The first fill
// over the whole history is measured too; it runs in the background, never at a press.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/dictionary/dynamic_context_composer.h"
#include "app/dictionary/vocabulary_usage_order.h"
#include "app/runtime/logger.h"

namespace {

using namespace orvel;
using namespace orvel::dictionary;

// The composer logs each new dropped set once, with every term in it; keep that out of the results.
const bool kQuietLog = [] {
    runtime::Logger::captureInto([](const runtime::Logger::LoggedLine&) {});
    return true;
}();

std::vector<std::string> vocabulary(int count) {
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        switch (i % 4) {
            case 0: words.push_back("Term" + std::to_string(i)); break;
            case 1: words.push_back("machine part " + std::to_string(i)); break;
            case 2: words.push_back("词语" + std::to_string(i)); break;
            default: words.push_back("gpu-" + std::to_string(i)); break;
        }
    }
    return words;
}

std::string screenText() {
    std::string text;
    while (text.size() < 3000)
        text += "Deploy the Kubernetes cluster on GPU nodes, check Grafana dashboards and 部署集群 Term12 status. ";
    return text;
}

std::vector<std::string> historyTexts(int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back("Dictation " + std::to_string(i) + " mentions Term" + std::to_string(i % 500) +
                        " and the machine part " + std::to_string(i % 300) + " 词语" + std::to_string(i % 200));
    return texts;
}

void BM_ComposeWholeDictionaryWithScreen(benchmark::State& state) {
    const auto words = vocabulary(static_cast<int>(state.range(0)));
    const std::vector<std::string> pinned(words.begin(), words.begin() + 12);
    const std::string context = screenText();
    const std::vector<std::string> builtIn = {"Finanzamt", "Anmeldung", "Abmeldung", "Kaution", "Nebenkosten"};
    DynamicContextComposer composer;
    for (auto _ : state)
        benchmark::DoNotOptimize(composer.composeReportingOccupancy(words, pinned, context, builtIn, true, {}));
}
BENCHMARK(BM_ComposeWholeDictionaryWithScreen)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_PressTimeRefreshAndRank(benchmark::State& state) {
    const auto words = vocabulary(2000);
    auto texts = historyTexts(static_cast<int>(state.range(0)));
    std::vector<VocabularyUsageOrder::Entry> entries;
    const runtime::WallTime now = runtime::WallTime{} + std::chrono::hours(24 * 365 * 56);
    for (std::size_t i = 0; i < words.size(); ++i) entries.push_back({words[i], now - std::chrono::hours(i)});
    VocabularyUsageCache warm;
    std::int64_t newest = static_cast<std::int64_t>(texts.size());
    warm.refresh(
        words, newest,
        [&](int offset, int limit) {
            std::vector<VocabularyUsageCache::Row> rows;
            for (int i = offset; i < offset + limit && i < static_cast<int>(texts.size()); ++i)
                rows.emplace_back(newest - i, texts[i]);
            return std::optional(rows);
        },
        true);
    for (auto _ : state) {
        state.PauseTiming();
        VocabularyUsageCache cache = warm;
        state.ResumeTiming();
        // One new dictation since the last press.
        cache.refresh(
            words, newest + 1,
            [&](int, int) {
                return std::optional(std::vector<VocabularyUsageCache::Row>{{newest + 1, "Term7 again"}, {newest, ""}});
            },
            false);
        benchmark::DoNotOptimize(VocabularyUsageOrder::ordered(entries, cache.counts, now));
    }
}
BENCHMARK(BM_PressTimeRefreshAndRank)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FirstFillCounts(benchmark::State& state) {
    const auto words = vocabulary(2000);
    const auto texts = historyTexts(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(VocabularyUsageOrder::counts(words, texts));
}
BENCHMARK(BM_FirstFillCounts)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
