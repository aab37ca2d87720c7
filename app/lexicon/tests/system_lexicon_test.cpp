/*
 * Tests the word questions in two settings. The fixture tests run against a fake whose word lists
 * they fill themselves and whose question counters show when the services were left alone or a
 * cache answered. The SystemLexiconServices tests run against the installed Hunspell dictionaries
 * and ICU, so their results depend on what the machine has.
 */
#include "app/lexicon/system_lexicon.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testsupport/fake_lexicon_services.h"
#include "app/lexicon/hunspell_lexicon_services.h"

namespace orvel::lexicon {
namespace {

// Each test gets a fresh fake and a fresh lexicon, so neither counters nor cached answers carry
// over. `services` must stay declared before `lexicon`, because members are initialised in that
// order and the lexicon is built from it.
struct FakeLexicon : ::testing::Test {
    std::shared_ptr<testsupport::FakeLexiconServices> services = std::make_shared<testsupport::FakeLexiconServices>();
    SystemLexicon lexicon{services};
};

TEST_F(FakeLexicon, TextsWithoutLettersAreNeverWords) {
    // Registering "123" as correctly spelled makes the refusal meaningful: it must come from the
    // missing letters, not from a missing word.
    services->addSpelling("en", "123");
    services->addDictionaryEntry("");
    for (const std::string text : {"", "123", "!?", " "}) {
        EXPECT_FALSE(lexicon.isOrdinaryWord(text)) << text;
        EXPECT_FALSE(lexicon.isOrdinaryEnglishWord(text)) << text;
        EXPECT_FALSE(lexicon.isWordInAnyCasing(text)) << text;
        EXPECT_FALSE(lexicon.cachedIsWordInAnyCasing(text)) << text;
    }
    // The letter test runs before any spelling question, so the counter must still be at zero
    // after all the calls above.
    EXPECT_EQ(services->spellQuestions, 0);
}

TEST_F(FakeLexicon, OrdinaryWordRoutesByScript) {
    services->addSpelling("en", "hello");
    services->addSpelling("de", "straße");
    services->addSpelling("en", "tōkyō");
    // The checker would accept this word, so the refusal of "Москва" below can only come from the
    // range test.
    services->addSpelling("en", "москва");
    services->addDictionaryEntry("东京");

    EXPECT_TRUE(lexicon.isOrdinaryWord("Hello"));    // lowercased for the spell checker
    EXPECT_TRUE(lexicon.isOrdinaryWord("Straße"));   // German after English failed
    EXPECT_TRUE(lexicon.isOrdinaryWord("Tōkyō"));    // U+014D is still Latin range
    EXPECT_FALSE(lexicon.isOrdinaryWord("Москва"));  // beyond U+024F: never asked
    EXPECT_TRUE(lexicon.isOrdinaryWord("东京"));     // all ideographic: the dictionary decides
    EXPECT_FALSE(lexicon.isOrdinaryWord("北京"));
    EXPECT_FALSE(lexicon.isOrdinaryWord("东京ab"));  // mixed: neither Latin range nor ideographic

    EXPECT_TRUE(lexicon.isOrdinaryEnglishWord("Hello"));
    EXPECT_FALSE(lexicon.isOrdinaryEnglishWord("Straße"));
    EXPECT_FALSE(lexicon.isOrdinaryEnglishWord("东京"));
    // The same text is an ordinary word above, through the dictionary. The any-casing question has
    // no dictionary branch, and the range test turns Han text away.
    EXPECT_FALSE(lexicon.isWordInAnyCasing("东京"));
}

// Only capitalised forms are registered, so "berlin" and "BERLIN" both succeed through the form
// "Berlin", and "straße" succeeds in German after every English casing has failed.
TEST_F(FakeLexicon, AnyCasingTriesLowerGivenAndCapitalised) {
    services->addSpelling("en", "Berlin");
    services->addSpelling("de", "Straße");
    EXPECT_TRUE(lexicon.isWordInAnyCasing("berlin"));
    EXPECT_TRUE(lexicon.isWordInAnyCasing("BERLIN"));
    EXPECT_TRUE(lexicon.isWordInAnyCasing("straße"));
    EXPECT_FALSE(lexicon.isOrdinaryWord("berlin"));  // only the lowercased form is asked there
}

TEST_F(FakeLexicon, CachedAnswersAskTheServicesOncePerExactText) {
    services->addSpelling("en", "berlin");
    EXPECT_TRUE(lexicon.cachedIsWordInAnyCasing("Berlin"));
    // The count is remembered instead of being compared with a fixed number, because one uncached
    // call may ask several casings in two languages.
    const int afterFirst = services->spellQuestions;
    EXPECT_TRUE(lexicon.cachedIsWordInAnyCasing("Berlin"));
    EXPECT_EQ(services->spellQuestions, afterFirst);
    EXPECT_TRUE(lexicon.cachedIsWordInAnyCasing("berlin"));  // a second entry
    // The cache key is the exact text, so "berlin" misses although "Berlin" is already stored, and
    // the checker is asked again.
    EXPECT_GT(services->spellQuestions, afterFirst);

    services->addDictionaryEntry("电脑");
    EXPECT_TRUE(lexicon.cachedHasHanDictionaryEntry("电脑"));
    EXPECT_FALSE(lexicon.cachedHasHanDictionaryEntry("电恼"));
    EXPECT_TRUE(lexicon.cachedHasHanDictionaryEntry("电脑"));
    EXPECT_FALSE(lexicon.cachedHasHanDictionaryEntry("电恼"));
    // Four calls over two texts make two questions. The refusal of "电恼" is cached like the
    // acceptance of "电脑"; otherwise its second call would raise the count to three.
    EXPECT_EQ(services->dictionaryQuestions, 2);
}

// Eight threads make 200 rounds each on two shared entries, so first lookups can collide while
// later ones read the stored answers.
TEST_F(FakeLexicon, CachesAreSafeFromManyThreads) {
    services->addDictionaryEntry("电脑");
    services->addSpelling("en", "hello");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                EXPECT_TRUE(lexicon.cachedHasHanDictionaryEntry("电脑"));
                EXPECT_TRUE(lexicon.cachedIsWordInAnyCasing("hello"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // An upper bound, not an exact count: threads that miss together each ask once. A thread that
    // has missed stores the answer before its next round, so it cannot miss twice, which gives at
    // most one question for each of the eight threads.
    EXPECT_LE(services->dictionaryQuestions, 8);
}

// The system services over Debian's Hunspell dictionaries and ICU's Chinese word dictionary.
// A word of a spoken language beyond English and German is an ordinary word for that speaker only.
TEST_F(FakeLexicon, OrdinaryWordInAsksTheSpokenLanguages) {
    services->addSpelling("it", "protestare");
    services->addSpelling("en", "protest");
    EXPECT_TRUE(lexicon.isOrdinaryWordIn("Protestare", {"it"}));  // lowercased like the others
    EXPECT_FALSE(lexicon.isOrdinaryWordIn("protestare", {}));
    // "pt" has no such word in the fake, and "en" has already refused it inside isOrdinaryWord, so
    // the loop skips it.
    EXPECT_FALSE(lexicon.isOrdinaryWordIn("protestare", {"pt", "en"}));
    EXPECT_TRUE(lexicon.isOrdinaryWordIn("protest", {"it"}));
    EXPECT_FALSE(lexicon.isOrdinaryWordIn("", {"it"}));
}

// Debian's lists of the spoken languages answer under their short names.
TEST(SystemLexiconServices, SpokenLanguagesHaveTheirWordLists) {
    auto services = std::make_shared<HunspellLexiconServices>();
    SystemLexicon lexicon(services);
    const std::vector<std::pair<std::string, std::string>> words{
        {"it", "protestare"}, {"pt", "perto"}, {"es", "carpetas"}, {"fr", "colis"}};
    for (const auto& [language, word] : words) {
        // A missing dictionary fails this test, while the English and German test below skips
        // itself.
        ASSERT_TRUE(services->hasDictionary(language)) << language << ": scripts/install-deps installs its list";
        EXPECT_TRUE(lexicon.isOrdinaryWordIn(word, {language})) << word;
        // The counter-check: English and German must both refuse the word, which proves that the
        // acceptance above came from the spoken language.
        EXPECT_FALSE(lexicon.isOrdinaryWord(word)) << word;
    }
}

TEST(SystemLexiconServices, AnswersFromHunspellAndTheChineseDictionary) {
    auto services = std::make_shared<HunspellLexiconServices>();
    if (!services->hasDictionary("en") || !services->hasDictionary("de")) {
        GTEST_SKIP() << "hunspell-en-us / hunspell-de-de are not installed";
    }
    SystemLexicon lexicon(services);
    EXPECT_TRUE(lexicon.isOrdinaryWord("Hello"));
    EXPECT_TRUE(lexicon.isOrdinaryEnglishWord("Hello"));
    EXPECT_TRUE(lexicon.isOrdinaryWord("Straße"));
    EXPECT_FALSE(lexicon.isOrdinaryEnglishWord("Straße"));
    EXPECT_FALSE(lexicon.isOrdinaryWord("goodthe"));
    EXPECT_TRUE(lexicon.isOrdinaryWord("good"));
    EXPECT_TRUE(lexicon.isOrdinaryWord("don't"));
    EXPECT_FALSE(lexicon.isOrdinaryWord("Москва"));
    EXPECT_TRUE(lexicon.isWordInAnyCasing("berlin"));
    // A text of several words passes when none of them is misspelled; the next line changes one
    // word and the whole text fails.
    EXPECT_TRUE(lexicon.isOrdinaryWord("good morning"));
    EXPECT_FALSE(lexicon.isOrdinaryWord("good mornnig"));

    EXPECT_TRUE(lexicon.cachedHasHanDictionaryEntry("电脑"));
    EXPECT_TRUE(lexicon.isOrdinaryWord("东京"));
    EXPECT_FALSE(lexicon.cachedHasHanDictionaryEntry("电脑桌子椅子"));  // several words, not one entry
    // Latin text is not filtered out before this question, so the refusal comes from the services
    // themselves.
    EXPECT_FALSE(lexicon.cachedHasHanDictionaryEntry("hello"));
}

}  // namespace
}  // namespace orvel::lexicon
