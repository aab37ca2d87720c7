#include "app/textcleanup/latin_word_jam_splitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/lexicon/hunspell_lexicon_services.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

// A small exact lexicon: the words the cases need.
const std::set<std::string> kWords{"good",   "the",      "plan", "is",    "was",     "there",  "breathe",
                                   "island", "thousand", "know", "going", "hello",   "world",  "iPhone",
                                   "macOS",  "jacks",    "just", "lat",   "Jackson", "Justin", "Latin"};

bool isWord(const std::string& w) { return kWords.count(w) > 0; }
bool nothingProtected(const std::string&) { return false; }

std::string split(const std::string& text) { return LatinWordJamSplitter::apply(text, isWord, nothingProtected); }

TEST(LatinWordJamSplitter, SplitsJammedWords) {
    expectCases(split, {
                           {"goodthe plan", "good the plan"},
                           {"isgood", "is good"},
                           {"wasthere", "was there"},
                           {"don'tknow", "don't know"},
                           {"we’regoing", "we’re going"},
                           {"helloWorld", "hello World"},
                           {"say helloWorld, then goodthe plan", "say hello World, then good the plan"},
                       });
}

TEST(LatinWordJamSplitter, LeavesWordsNamesGuardsAndProtectedTerms) {
    expectUnchanged(split, {
                               "breathe",
                               "island",
                               "thousand",  // each ends with a function word but is a word
                               "linkedin",
                               "redis",
                               "shein",  // built-in names
                               "itwas",  // "was" leaves two letters; "itw" is no word
                               "michael jackson and justin",
                               "latin",  // names in lower case: each is a word capitalised
                               "iPhone",
                               "macOS",
                               "readme.mdfile",
                               "path/tothe",
                               "snake_casethe",
                               "pre-goodthe",
                               "me@goodthe",
                               "数字和中文",
                               "",
                           });
    const auto protectedTerms = [](const std::string& w) { return w == "goodthe" || w == "todolist"; };
    EXPECT_EQ(LatinWordJamSplitter::apply("goodthe todoList", isWord, protectedTerms), "goodthe todoList");
}

// The splits are English ones: a speaker of neither English nor German dictates none, and a word with
// letters beyond ASCII holds no ASCII token to split («quantità» is no «quant ità»).
TEST(LatinWordJamSplitter, LeavesOtherLanguagesAlone) {
    EXPECT_EQ(LatinWordJamSplitter::apply("goodthe plan", isWord, nothingProtected, {"it", "pt"}), "goodthe plan");
    EXPECT_EQ(LatinWordJamSplitter::apply("goodthe plan", isWord, nothingProtected, {"pt", "en"}), "good the plan");
    EXPECT_EQ(LatinWordJamSplitter::apply("goodthe plan", isWord, nothingProtected, {"de"}), "good the plan");
    const auto withWas = [](const std::string& w) { return isWord(w) || w == "quant"; };
    EXPECT_EQ(LatinWordJamSplitter::apply("quantità wasthere", withWas, nothingProtected), "quantità was there");
}

// What the chain knows beside the word test: the words the recogniser writes whole, the language of
// each sentence, and that a split's parts are English words.
TEST(LatinWordJamSplitter, KeepsHeardWordsSentencesOfOtherLanguagesAndForeignParts) {
    JamSense heard;
    heard.heardWhole = [](const std::string& w) { return w == "wasthere"; };
    EXPECT_EQ(LatinWordJamSplitter::apply("wasthere goodthe plan", isWord, nothingProtected, {}, heard),
              "wasthere good the plan");
    JamSense sentences;
    sentences.sentenceLanguage = [](std::string_view s) -> std::optional<std::string> {
        if (s.find("plan") != std::string_view::npos) return "it";
        if (s.find("isgood") != std::string_view::npos) return "en";
        return std::nullopt;
    };
    EXPECT_EQ(LatinWordJamSplitter::apply("goodthe plan. It isgood! wasthere", isWord, nothingProtected, {"en", "it"},
                                          sentences),
              "goodthe plan. It is good! was there");
    JamSense english;
    english.isEnglishWord = [](const std::string& w) { return w != "good"; };
    EXPECT_EQ(LatinWordJamSplitter::apply("goodthe isgood", isWord, nothingProtected, {}, english), "goodthe isgood");
}

TEST(LatinWordJamSplitter, AsksTheProtectionTestInLowerCase) {
    std::set<std::string> asked;
    const auto record = [&](const std::string& w) {
        asked.insert(w);
        return false;
    };
    LatinWordJamSplitter::apply("goodthe fooBar", isWord, record);
    EXPECT_TRUE(asked.count("goodthe"));
    EXPECT_TRUE(asked.count("foobar"));
    EXPECT_FALSE(asked.count("fooBar"));
}

TEST(WordAnswerCache, AsksTheLexiconOncePerWord) {
    std::atomic<int> questions{0};
    WordAnswerCache cache([&](const std::string& w) {
        ++questions;
        return w == "good";
    });
    EXPECT_TRUE(cache.isWord("good"));
    EXPECT_TRUE(cache.isWord("good"));
    EXPECT_FALSE(cache.isWord("goodthe"));
    EXPECT_FALSE(cache.isWord("goodthe"));
    EXPECT_EQ(questions, 2);
}

// The system word test answers on any thread: there is no main thread to wait for here.
TEST(LatinWordJamSplitter, SystemWordTestUsesTheSystemLexiconFromAnyThread) {
    if (!lexicon::HunspellLexiconServices().hasDictionary("en")) GTEST_SKIP() << "hunspell-en-us is not installed";
    const WordTest isWord = LatinWordJamSplitter::lexiconIsWord(lexicon::SystemLexicon::system());
    std::string fromThread;
    std::thread worker(
        [&] { fromThread = LatinWordJamSplitter::apply("goodthe plan isgood", isWord, nothingProtected); });
    worker.join();
    EXPECT_EQ(fromThread, "good the plan is good");
    EXPECT_TRUE(isWord("thousand"));
    EXPECT_EQ(LatinWordJamSplitter::apply("michael jackson and justin read latin", isWord, nothingProtected),
              "michael jackson and justin read latin");
}

}  // namespace
}  // namespace orvel::textcleanup
