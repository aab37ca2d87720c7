// The costs the language decision adds to a dictation: reading the recogniser's dictionary (once per
// process), asking it for a word, reading one sentence's language from the spell checkers, and the
// word-jam split over a 2,000-character bilingual dictation with and without the sentence reading.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/lexicon/system_lexicon.h"
#include "app/textcleanup/latin_word_jam_splitter.h"
#include "app/textcleanup/recogniser_dictionary.h"
#include "app/textcleanup/sentence_language.h"

namespace {

using orvel::textcleanup::JamSense;
using orvel::textcleanup::LatinWordJamSplitter;
using orvel::textcleanup::RecogniserDictionary;
using orvel::textcleanup::SentenceLanguage;

// Built on the first call and kept for the life of the process; later callers get the same
// lexicon, so its loading is paid once, outside the timed loops below.
const std::shared_ptr<const orvel::lexicon::SystemLexicon>& lexicon() {
    static const std::shared_ptr<const orvel::lexicon::SystemLexicon> system = orvel::lexicon::SystemLexicon::system();
    return system;
}

// Portuguese and English sentences in turn, with jams and words that look like them.
const std::string& bilingualDictation() {
    // Sizes here are in bytes. One pair is 159 bytes in UTF-8, so 13 copies give 2,067 and the cut
    // at 2,000 falls just after "The plan ", in plain ASCII. Rewording the pair moves the cut,
    // which must not land inside the two-byte ã.
    static const std::string text = [] {
        const std::string pair =
            "Comprei um presente para a minha irmã e faltou um detalhe importante no embrulho. "
            "The plan isgood but the power adaptor for my laptop is missing again today. ";
        std::string out;
        while (out.size() < 2000) out += pair;
        return out.substr(0, 2000);
    }();
    return text;
}

// Constructs a new dictionary from the path in each iteration instead of taking installed(), so
// the read is timed every time, along with the destruction at the end of the loop body.
void BM_RecogniserDictionaryRead(benchmark::State& state) {
    for (auto _ : state) {
        const RecogniserDictionary dictionary(RecogniserDictionary::installedPath());
        benchmark::DoNotOptimize(dictionary.size());
    }
}
BENCHMARK(BM_RecogniserDictionaryRead)->Unit(benchmark::kMillisecond);

void BM_RecogniserDictionaryHolds(benchmark::State& state) {
    const auto dictionary = RecogniserDictionary::installed();
    const std::vector<std::string> words{"adaptor", "goodthe", "adamson", "isgood", "wasteland", "printare"};
    // Cycles through the six words, so the figure is an average over the mix rather than the cost
    // of one lookup.
    std::size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(dictionary->holds(words[k++ % words.size()]));
}
BENCHMARK(BM_RecogniserDictionaryHolds)->Unit(benchmark::kNanosecond);

void BM_SentenceLanguageOfOneSentence(benchmark::State& state) {
    const auto spelledIn = SentenceLanguage::spelledBy(lexicon());
    const std::vector<std::string> languages{"en", "pt"};
    const std::string sentence = "Comprei um presente para a minha irmã e faltou um detalhe importante no embrulho.";
    // One call before the loop keeps any first-use work out of the timing.
    benchmark::DoNotOptimize(SentenceLanguage::of(sentence, languages, spelledIn));
    for (auto _ : state) benchmark::DoNotOptimize(SentenceLanguage::of(sentence, languages, spelledIn));
}
BENCHMARK(BM_SentenceLanguageOfOneSentence)->Unit(benchmark::kMicrosecond);

void BM_WordJamSplit2000(benchmark::State& state) {
    const bool readSentences = state.range(0) != 0;
    const auto isWord = LatinWordJamSplitter::lexiconIsWord(lexicon(), {"pt"});
    const auto nothingProtected = [](const std::string&) { return false; };
    // With argument 0 this stays default-constructed, which is the run without sentence reading;
    // argument 1 fills in both members.
    JamSense sense;
    if (readSentences) {
        // The spelling check is built once, in the capture, and reused by each call of the lambda.
        sense.sentenceLanguage = [spelledIn = SentenceLanguage::spelledBy(lexicon())](std::string_view s) {
            return SentenceLanguage::of(s, {"en", "pt"}, spelledIn);
        };
        sense.isEnglishWord = LatinWordJamSplitter::lexiconIsEnglishWord(lexicon());
    }
    benchmark::DoNotOptimize(
        LatinWordJamSplitter::apply(bilingualDictation(), isWord, nothingProtected, {"en", "pt"}, sense));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LatinWordJamSplitter::apply(bilingualDictation(), isWord, nothingProtected, {"en", "pt"}, sense));
    }
}
BENCHMARK(BM_WordJamSplit2000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
