// The spoken-language suggestion over lists of dictation texts, with a scripted Latin-word guess
// (and CLD2's guess on real sentences).
#include <gtest/gtest.h>

#include "app/preferences/spoken_language_suggestion.h"

using namespace orvel::preferences;
using SL = SpokenLanguage;
using Outcome = SpokenLanguageSuggestion::Outcome;
using List = std::vector<SpokenLanguage>;

namespace {

// Texts made of `count` of each given text, then Chinese filler up to `total`.
std::vector<std::string> texts(std::size_t total, const std::vector<std::pair<std::string, std::size_t>>& parts) {
    // The filler is Han text, so each filler entry counts for Chinese. If the parts alone reach
    // the total, no filler is added and nothing is cut.
    std::vector<std::string> out;
    for (const auto& [text, count] : parts) out.insert(out.end(), count, text);
    while (out.size() < total) out.push_back("我们明天开会");
    return out;
}

// Words in English spelling are English; anything else has no Latin language.
std::optional<SpokenLanguage> scripted(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    // Only the first word decides, so a test text must begin with one of these words to be
    // recognised; their spelling, capitals included, must match exactly.
    if (words.front() == "meeting") return SL::en;
    if (words.front() == "bonjour") return SL::fr;
    if (words.front() == "Termin") return SL::de;
    return std::nullopt;
}

}  // namespace

// Each row runs evaluate with the scripted guess, so the thresholds and the ranking are tested
// without depending on CLD2.
TEST(SpokenLanguageSuggestion, Decisions) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        List listed;
        std::optional<Outcome> expected;
    };
    const std::string english = "meeting with the team";
    // Four Han texts of eight characters each, 36 English ones around them. Counted per text,
    // Chinese has 4 and misses the threshold of 5; counted per character it would have 32 and
    // wrongly pass.
    std::vector<std::string> fourHanTexts(36, english);
    fourHanTexts.insert(fourHanTexts.end(), 4, "好好好好好好好好");
    // With forty texts a tenth is 4, so the minimum of 5 decides; with sixty the tenth is 6, and
    // five are no longer enough. In the row where a listed language leads a full list, Chinese and
    // English both reach 10, but Chinese is first on the list and drops out, leaving English to
    // confirm. In the tie, French and German have 6 each, and "de" sorts before "fr".
    const Case cases[] = {
        {"no texts", {}, {SL::zh}, std::nullopt},
        {"empty list", texts(40, {{english, 5}}), {}, std::nullopt},
        {"five of forty suggest", texts(40, {{english, 5}}), {SL::zh}, Outcome{Outcome::Kind::suggest, SL::en}},
        {"four of forty do not", texts(40, {{english, 4}}), {SL::zh}, std::nullopt},
        {"listed second is confirmed",
         texts(40, {{english, 5}}),
         {SL::zh, SL::en},
         Outcome{Outcome::Kind::confirm, SL::en}},
        {"first language never proposed", texts(40, {}), {SL::zh}, std::nullopt},
        {"Chinese behind English confirmed", texts(40, {}), {SL::en, SL::zh}, Outcome{Outcome::Kind::confirm, SL::zh}},
        {"full list, new language", texts(10, {{"ひらがなです", 10}}), {SL::de, SL::en, SL::ko}, std::nullopt},
        {"full list, listed language leads",
         texts(10, {{english + " 好", 10}}),
         {SL::zh, SL::de, SL::en},
         Outcome{Outcome::Kind::confirm, SL::en}},
        {"sixty texts, six is enough", texts(60, {{english, 6}}), {SL::zh}, Outcome{Outcome::Kind::suggest, SL::en}},
        {"sixty texts, five is not", texts(60, {{english, 5}}), {SL::zh}, std::nullopt},
        {"equal counts: code order",
         texts(40, {{"bonjour mes amis", 6}, {"Termin morgen früh", 6}}),
         {SL::zh},
         Outcome{Outcome::Kind::suggest, SL::de}},
        {"Cyrillic is Russian by script",
         texts(40, {{"привет как дела", 5}}),
         {SL::zh},
         Outcome{Outcome::Kind::suggest, SL::ru}},
        {"a text counts once per language", fourHanTexts, {SL::en}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpokenLanguageSuggestion::evaluate(c.texts, c.listed, scripted), c.expected);
    }
}

TEST(SpokenLanguageSuggestion, LatinWordsAreRunsOfThreeOrMoreLatinLetters) {
    // "ok" has two letters and is dropped, while the words around it stay in text order.
    EXPECT_EQ(SpokenLanguageSuggestion::latinWords("Das ist ok"), (std::vector<std::string>{"Das", "ist"}));
    // A Han character ends a word just as a blank does, so Latin words are found inside Chinese
    // text without spaces.
    EXPECT_EQ(SpokenLanguageSuggestion::latinWords("我用Python写"), (std::vector<std::string>{"Python"}));
    // A letter above U+024F (Greek alpha) ends the word.
    EXPECT_EQ(SpokenLanguageSuggestion::latinWords("Straßeαbcd café"),
              (std::vector<std::string>{"Straße", "bcd", "café"}));
    // Cyrillic characters are letters too, but they lie above U+024F, so script alone has to
    // identify them.
    EXPECT_EQ(SpokenLanguageSuggestion::latinWords("привет"), std::vector<std::string>{});
}

// Runs CLD2 itself, so the sentences are long enough to give it a clear majority language.
TEST(LatinWordsLanguage, GuessesTheSixLanguagesFromRealSentences) {
    // Passes the sentences through latinWords, as evaluate does, so short words such as "im" or
    // "to" are already missing when the guess is made.
    const auto words = [](const std::string& text) { return SpokenLanguageSuggestion::latinWords(text); };
    EXPECT_EQ(LatinWordsLanguage::guess(words("Wir treffen uns morgen früh im Büro und besprechen den neuen Plan")),
              SL::de);
    EXPECT_EQ(LatinWordsLanguage::guess(words("We are meeting tomorrow morning to talk about the new launch plan")),
              SL::en);
    EXPECT_EQ(LatinWordsLanguage::guess(words("Nous nous retrouvons demain matin pour parler du nouveau projet")),
              SL::fr);
    EXPECT_EQ(LatinWordsLanguage::guess(words("Mañana por la mañana hablamos del nuevo proyecto con todo el equipo")),
              SL::es);
    // No words means no answer, returned before CLD2 is called.
    EXPECT_EQ(LatinWordsLanguage::guess({}), std::nullopt);
    // Dutch is none of the six.
    EXPECT_EQ(LatinWordsLanguage::guess(words("Wij gaan morgenochtend samen naar de vergadering over het nieuwe plan")),
              std::nullopt);
}
