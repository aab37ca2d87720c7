/*
 * Checks how text is cut into sentences, how the language of a sentence is found from spelling
 * word lists, and how a pronunciation dictionary is read from disk. The language test asks the
 * real dictionaries through the lookup made from systemLexicon(), so its results depend on what
 * the machine has installed. The dictionary test writes its own small file instead.
 */
#include "app/textcleanup/sentence_language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/lexicon/hunspell_lexicon_services.h"
#include "app/textcleanup/recogniser_dictionary.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

TEST(SentenceLanguage, SentencesEndAfterTheirMarksOrAtALineBreak) {
    const std::string text = "Comprei um presente. So um... we go?!\nNext one";
    std::vector<std::string> pieces;
    for (const auto& span : SentenceLanguage::sentences(text))
        pieces.push_back(text.substr(span.begin, span.end - span.begin));
    // The space after a sentence opens the next one, and a run such as "..." or "?!" stays whole.
    // The line break after "?!" forms a piece of its own, so the pieces joined together give back
    // the text.
    EXPECT_EQ(pieces, (std::vector<std::string>{"Comprei um presente.", " So um...", " we go?!", "\n", "Next one"}));
    const auto at = SentenceLanguage::sentenceAt(text, text.find("um..."));
    EXPECT_EQ(text.substr(at.begin, at.end - at.begin), " So um...");
    // Empty text still gives one span, not an empty list.
    EXPECT_EQ(SentenceLanguage::sentences("").size(), 1u);
}

// The real word lists of the spell checkers decide: a word all the asked languages know tells nothing.
TEST(SentenceLanguage, TheLanguageWhoseWordListKnowsMostOfTheSentenceLeads) {
    // One missing list skips the whole test, because GTEST_SKIP returns from it before a case is
    // judged.
    for (const char* language : {"en", "de", "es", "it", "pt"}) {
        if (!lexicon::HunspellLexiconServices().hasDictionary(language)) GTEST_SKIP() << "no " << language << " list";
    }
    const auto spelledIn = SentenceLanguage::spelledBy(systemLexicon());
    struct Case {
        const char* sentence;
        std::vector<std::string> languages;
        std::optional<std::string> language;
    };
    // "Um" is known to both the English and the Portuguese list, so it decides nothing alone,
    // while "abraço" settles the second case for "pt".
    const std::vector<Case> cases{
        {"Comprei um presente.", {"en", "pt"}, "pt"},
        {"Um abraço!", {"pt", "en"}, "pt"},
        {"So um I think we should go.", {"en", "pt"}, "en"},
        {"Prova a printare adesso.", {"en", "it"}, "it"},
        {"Wofür braucht man denn sowas?", {"de", "en"}, "de"},
        {"Basta linkare e basta.", {"de", "it", "en"}, "it"},
        // No word only one list knows, or one language asked: no language leads.
        {"adquiridor", {"en", "es"}, std::nullopt},
        {"Um.", {"en", "pt"}, std::nullopt},
        {"Comprei um presente.", {"pt"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SentenceLanguage::of(c.sentence, c.languages, spelledIn), c.language) << c.sentence;
    }
}

TEST(RecogniserDictionary, HoldsEachWordOnceWhateverItsPronunciations) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "orvel-recogniser-dictionary.dict";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // dictionary reads it.
    std::ofstream(path) << "'bout B AW T\nadaptor AH D AE P T ER\nadaptor(2) AH D AE P T AO R\n\nread R IY D\n";
    const RecogniserDictionary dictionary(path);
    // Removed before the lookups, which must therefore work from what the constructor read. The
    // last check also needs the path to be gone.
    std::filesystem::remove(path);
    // Four entries and a blank line give three words, since "adaptor(2)" is another pronunciation
    // of "adaptor".
    EXPECT_EQ(dictionary.size(), 3u);
    EXPECT_TRUE(dictionary.holds("adaptor"));
    EXPECT_TRUE(dictionary.holds("'bout"));
    EXPECT_FALSE(dictionary.holds("adaptor(2)"));
    EXPECT_FALSE(dictionary.holds("adapt"));
    EXPECT_EQ(RecogniserDictionary(path).size(), 0u) << "a missing file holds no word";
}

}  // namespace
}  // namespace orvel::textcleanup
