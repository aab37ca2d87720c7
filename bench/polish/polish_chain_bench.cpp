// The deterministic work of one polish of a 2,000-character dictation: the preparation chain, and
// the trust guard judging a faithful reply against it. The model round trip is not included.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/lexicon/system_lexicon.h"
#include "app/polish/polish_text_chain.h"
#include "app/polish/polish_trust_guard.h"
#include "app/text/unicode_text.h"

namespace {

using namespace orvel;
using namespace orvel::polish;

class BenchDictionary final : public PolishDictionary {
public:
    // The rules mix one single-word trigger and one of two words; only "orville" occurs in the
    // dictation() text, so the "cube ctl" rule is looked for but finds nothing there.
    std::optional<std::vector<textcleanup::RewriteRule>> rules() const override {
        return std::vector<textcleanup::RewriteRule>{{"orville", "Orvel", true}, {"cube ctl", "kubectl", true}};
    }
    std::vector<std::string> vocabularyWords() const override { return {"Orvel", "kubectl", "Mietvertrag"}; }
};

std::string dictation(std::size_t characters) {
    const std::string pieces[] = {"我们明天下午三点开会讨论一下 product roadmap 的进度，",
                                  "the price rose by twenty five percent this quarter and we need to talk about it, ",
                                  "第一季度的收入增长了百分之十二点五，",
                                  "please send the report to orville before five thirty. "};
    std::string text;
    // Two counts are at work: the loop runs until the text holds enough graphemes, while the cut
    // below counts code points. A grapheme has at least one code point, so the text is always long
    // enough for the cut. The pieces alternate between Chinese and English, and the cut may fall
    // inside one.
    for (std::size_t k = 0; text::graphemeCount(text) < characters; ++k) text += pieces[k % 4];
    return text::substrCodePoints(text, 0, characters);
}

PolishTextPreparer preparer() {
    PolishTextPreparer::Inputs in;
    auto dictionary = std::make_shared<BenchDictionary>();
    // The lambda holds its own shared_ptr, so the dictionary outlives this function, and every
    // open hands out the same object.
    in.openDictionary = [dictionary]() -> std::shared_ptr<PolishDictionary> { return dictionary; };
    // This lookup and the three below give constant answers, so the cost of real ones is not in
    // the figures. The lexicon is the system one.
    in.earlierDictations = [](const std::string&) { return 0LL; };
    in.isWordInAnyCasing = [](const std::string&) { return true; };
    in.hasHanDictionaryEntry = [](const std::string&) { return false; };
    in.latinIsWord = [](const std::string&) { return true; };
    in.lexicon = lexicon::SystemLexicon::system();
    return PolishTextPreparer(in);
}

void BM_PreparationChain2000(benchmark::State& state) {
    // Built before the loop, so the time covers prepare() alone and not the setup of its inputs.
    const auto prep = preparer();
    const std::string text = dictation(2000);
    for (auto _ : state) benchmark::DoNotOptimize(prep.prepare(text, std::nullopt));
}
BENCHMARK(BM_PreparationChain2000)->Unit(benchmark::kMillisecond);

void BM_TrustGuard2000(benchmark::State& state) {
    const std::string original = preparer().prepare(dictation(2000), std::nullopt).cleaned;
    // Only punctuation differs between the two texts: each full-width comma becomes a full stop
    // and the words stay as they were.
    const std::string reply = text::replaceAll(original, "，", "。");
    for (auto _ : state) benchmark::DoNotOptimize(PolishTrustGuard::rejection(original, reply, PolishLevel::standard));
}
BENCHMARK(BM_TrustGuard2000)->Unit(benchmark::kMillisecond);

void BM_PreparationAndGuard2000(benchmark::State& state) {
    const auto prep = preparer();
    const std::string text = dictation(2000);
    for (auto _ : state) {
        // The guard needs this iteration's cleaned text, so nothing can be prepared ahead. The
        // replaceAll that makes the reply is therefore timed here too, unlike in
        // BM_TrustGuard2000.
        const std::string cleaned = prep.prepare(text, std::nullopt).cleaned;
        benchmark::DoNotOptimize(
            PolishTrustGuard::rejection(cleaned, text::replaceAll(cleaned, "，", "。"), PolishLevel::standard));
    }
}
BENCHMARK(BM_PreparationAndGuard2000)->Unit(benchmark::kMillisecond);

}  // namespace
