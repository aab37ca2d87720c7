// Time of the whole set of registered text passes over one 2,000-character mixed Chinese-English
// dictation, and of each pass alone; and of the set and the Latin stutter pass over a 2,000-character
// dictation of European languages full of doubled words, meant and stuttered; and of the set over
// one everyday sentence.
#include <benchmark/benchmark.h>

#include <string>

#include "app/lexicon/system_lexicon.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/latin_stutter_collapser.h"
#include "app/textcleanup/textcleanup_text_passes.h"
#ifdef ORVEL_HAVE_NUMBER_PASSES
#include "app/numbers/number_text_passes.h"
#endif

namespace {

constexpr std::size_t kDictationCharacters = 2000;  // code points

// A dictation with what the passes look for: fillers, stutters, restarts, spoken dots, jammed and
// repeated English words, homophones and transliterations of vocabulary terms, questions, numbers.
const std::string& transcript() {
    static const std::string text = [] {
        const std::string paragraph =
            "呃，我们明天去北京了，我们明天去北京开会，这个这个会议主要讨论 Kubernetes 的部署。"
            "请打开 readme dot md 看一下，然后 config 点 json 也要改。I I think the the plan isgood, "
            "but we need to check helloWorld first。审阳那边的同事说诺申的文档写得很好，因为达的显卡也到了。"
            "你明天有空吗。我们一共有三百二十五个用户，增长了百分之十五。嗯，你觉得这个方案怎么样？我们呢。"
            "This is a very good idea。然后我们再看看，好的，。";
        std::u32string scalars;
        const std::u32string unit = orvel::text::toU32(paragraph);
        while (scalars.size() < kDictationCharacters) scalars += unit;
        scalars.resize(kDictationCharacters);
        return orvel::text::toUtf8(scalars);
    }();
    return text;
}

// Sentences of English, German, Italian, Spanish and Portuguese with words said twice: some meant,
// across a comma or in the language's grammar, some stutters.
const std::string& europeanTranscript() {
    static const std::string text = [] {
        const std::string paragraph =
            "Das ist der, der gestern angerufen hat. Ich habe den den Schlüssel vergessen. "
            "Wenn er übt, übt er jeden Tag. Ciao ciao, ci sentiamo domani! Voglio il il libro rosso. "
            "Sotto sotto lo sapevi anche tu. Lo que es, es, y no hay más que hablar. Quiero la la casa. "
            "O que passou, passou. Volto já já. If it bothers you, you can leave early. "
            "Whatever you do do not press the red button. Please close the the door, that, that is fine. ";
        std::u32string scalars;
        const std::u32string unit = orvel::text::toU32(paragraph);
        while (scalars.size() < kDictationCharacters) scalars += unit;
        scalars.resize(kDictationCharacters);
        return orvel::text::toUtf8(scalars);
    }();
    return text;
}

orvel::text::TextPassList registeredPasses() {
    orvel::textcleanup::TextPassOptions options;
    options.vocabulary = {"沈阳", "Notion", "Kubernetes", "英伟达", "Orvel", "Redis"};
    options.taught = {{"因为达", "英伟达"}};
    options.raw = transcript();
    options.lexicon = orvel::lexicon::SystemLexicon::system();
    orvel::text::TextPassList passes = orvel::textcleanup::textPasses(options);
#ifdef ORVEL_HAVE_NUMBER_PASSES
    for (auto& pass : orvel::numbers::textPasses()) passes.push_back(std::move(pass));
#endif
    return passes;
}

const orvel::text::TextPassList& passes() {
    static const orvel::text::TextPassList list = registeredPasses();
    return list;
}

// One dictation: every registered pass in turn, each on the previous one's output.
std::string runAll() {
    std::string text = transcript();
    for (const auto& pass : passes()) text = pass.run(text);
    return text;
}

void BM_WholeSetPerDictation(benchmark::State& state) {
    // The first dictation of a process also builds the tables and opens the dictionaries.
    benchmark::DoNotOptimize(runAll());
    for (auto _ : state) benchmark::DoNotOptimize(runAll());
    state.counters["passes"] = static_cast<double>(passes().size());
    state.counters["characters"] = static_cast<double>(kDictationCharacters);
}
BENCHMARK(BM_WholeSetPerDictation)->Unit(benchmark::kMillisecond);

void BM_WholeSetPerEuropeanDictation(benchmark::State& state) {
    const auto runAllEuropean = [] {
        std::string text = europeanTranscript();
        for (const auto& pass : passes()) text = pass.run(text);
        return text;
    };
    benchmark::DoNotOptimize(runAllEuropean());
    for (auto _ : state) benchmark::DoNotOptimize(runAllEuropean());
}
BENCHMARK(BM_WholeSetPerEuropeanDictation)->Unit(benchmark::kMillisecond);

// The whole set over one sentence the way a punctuating server writes it: a plain one, and one with
// an address, the user's own brackets, a restart and a meant pair. The time a user waits for a short
// dictation's text.
std::string runAllOn(const std::string& sentence) {
    std::string text = sentence;
    for (const auto& pass : passes()) text = pass.run(text);
    return text;
}

void BM_WholeSetPerSentence(benchmark::State& state) {
    static const std::string sentences[] = {
        "Please send the final report to the whole team before Friday, and call me if anything is missing.",
        "Did you did you send both copies (the signed ones) to lena.holt@post.example? We. We need them, "
        "okay okay, by Friday at https://shop.example.com/list?page=3 or so."};
    const std::string& sentence = sentences[state.range(0)];
    benchmark::DoNotOptimize(runAllOn(sentence));
    for (auto _ : state) benchmark::DoNotOptimize(runAllOn(sentence));
}
BENCHMARK(BM_WholeSetPerSentence)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LatinStutterPerEuropeanDictation(benchmark::State& state) {
    benchmark::DoNotOptimize(orvel::textcleanup::LatinStutterCollapser::apply(europeanTranscript()));
    for (auto _ : state)
        benchmark::DoNotOptimize(orvel::textcleanup::LatinStutterCollapser::apply(europeanTranscript()));
}
BENCHMARK(BM_LatinStutterPerEuropeanDictation)->Unit(benchmark::kMicrosecond);

const bool kEachPassRegistered = [] {
    for (const auto& pass : passes()) {
        benchmark::RegisterBenchmark(("BM_Pass/" + pass.name).c_str(), [&pass](benchmark::State& state) {
            benchmark::DoNotOptimize(pass.run(transcript()));
            for (auto _ : state) benchmark::DoNotOptimize(pass.run(transcript()));
        })->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
