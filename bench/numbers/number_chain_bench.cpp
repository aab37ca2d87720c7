// Cost of the number passes on typical dictations: most text holds no number, so the quick
// pre-tests carry the common case.
#include <benchmark/benchmark.h>

#include <string>

#include "app/numbers/chinese_numeral_consistency.h"
#include "app/numbers/number_chain.h"

namespace {

// Spoken numerals of several kinds in one text: a time, a percentage, an amount, a version, a
// phone number read digit by digit, and a date.
const std::string kChinese =
    "我们下午三点二十分开会，预算增长了百分之十五，一共是一万五千元，版本四点零点二已经发布，"
    "电话号码是幺三五七九二四零，十二月三十一日之前要交。";
const std::string kEnglish =
    "At seven thirty we moved the meeting, the budget grew twenty-five percent and version three point five "
    "ships in room four one two.";
const std::string kGerman = "Wir treffen uns um acht Uhr dreißig, die Quote liegt bei drei Komma fünf Prozent.";
const std::string kNoNumbers =
    "So the meeting moved to Thursday and we still need to talk about the design review before the launch.";
// States no number, yet 一起 ("together") contains the character 一 ("one"), so looking for numeral
// characters alone would not rule this text out.
const std::string kChineseNoNumbers = "今天天气很好，我们去公园散步吧，然后一起吃饭。";

// Times both passes together, the consistency pass working on the chain's output. Creating and
// freeing the result string is part of the measured time.
void runChain(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string out = orvel::numbers::ChineseNumeralConsistency::apply(orvel::numbers::NumberChain::apply(text));
        benchmark::DoNotOptimize(out);
    }
    // Counts UTF-8 bytes of input. A Chinese character takes three bytes, so rates for Chinese and
    // Latin texts don't compare per character.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_NumberChainChinese(benchmark::State& state) { runChain(state, kChinese); }
void BM_NumberChainEnglish(benchmark::State& state) { runChain(state, kEnglish); }
void BM_NumberChainGerman(benchmark::State& state) { runChain(state, kGerman); }
void BM_NumberChainLatinWithoutNumbers(benchmark::State& state) { runChain(state, kNoNumbers); }
void BM_NumberChainChineseWithoutNumbers(benchmark::State& state) { runChain(state, kChineseNoNumbers); }

std::string longDictation() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += kChinese + kEnglish + kNoNumbers + "\n";
    return text;
}

// The text is built once, before runChain starts its timed loop, and the temporary lives until
// that call returns.
void BM_NumberChainLongDictation(benchmark::State& state) { runChain(state, longDictation()); }

// One step on a long mixed dictation: a step whose cost grows faster than the text shows here.
void BM_NumberStepOnLongDictation(benchmark::State& state) {
    // The benchmark argument is an index into the chain's steps, so steps() must have an entry for
    // every value registered below.
    const auto& step = orvel::numbers::NumberChain::steps()[static_cast<std::size_t>(state.range(0))];
    const std::string text = longDictation();
    state.SetLabel(step.tag);
    for (auto _ : state) {
        std::string out = step.run(text);
        benchmark::DoNotOptimize(out);
    }
}

// One step of the chain on text without numbers, to show which pre-test leaks work.
void BM_NumberStepOnLatinText(benchmark::State& state) {
    const auto& step = orvel::numbers::NumberChain::steps()[static_cast<std::size_t>(state.range(0))];
    // Shows the step's tag beside the result, which would otherwise carry only its index.
    state.SetLabel(step.tag);
    for (auto _ : state) {
        std::string out = step.run(kNoNumbers);
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

// DenseRange includes both ends, so this runs steps 0 to 7, eight in all. A step added beyond
// index 7 is measured only when this range and the one for the long dictation are widened.
BENCHMARK(BM_NumberStepOnLatinText)->DenseRange(0, 7);
BENCHMARK(BM_NumberChainChinese);
BENCHMARK(BM_NumberChainEnglish);
BENCHMARK(BM_NumberChainGerman);
BENCHMARK(BM_NumberChainLatinWithoutNumbers);
BENCHMARK(BM_NumberChainChineseWithoutNumbers);
BENCHMARK(BM_NumberChainLongDictation);
BENCHMARK(BM_NumberStepOnLongDictation)->DenseRange(0, 7);
