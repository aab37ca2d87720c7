/*
 * Checks the reading of spoken numbers in layers, from the value of one word up to the rewriting
 * of a sentence. The vocabulary tests call wordValue, Reader and tokenize directly, so a wrong
 * value or token shows up there first. The shape tests then run whole strings through
 * SpokenNumberShapes::apply and compare everything that comes back, including the words that must
 * stay.
 */
#include "app/numbers/spoken_number_shapes.h"

#include "app/numbers/spoken_number_vocabulary.h"
#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;
using namespace spoken;

std::string shapes(const std::string& text) { return SpokenNumberShapes::apply(text); }

// An empty optional means the word is no number in that language. Compounds have to be well
// formed: twenty-ten joins two tens, and Italian drops the vowel, so ventotto is 28 while
// ventiotto is nothing. French sums its parts, as in soixante-dix-sept, 60 + 10 + 7 = 77.
TEST(SpokenNumberVocabulary, ReadsWordValuesPerLanguage) {
    struct Case {
        const char* word;
        Language language;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"elf", Language::de, std::nullopt},
        {"zwölf", Language::de, 12},
        {"twenty-one", Language::en, 21},
        {"Twenty-One", Language::en, 21},
        {"twenty-ten", Language::en, std::nullopt},
        {"soixante-dix-sept", Language::fr, 77},
        {"quatre-vingt", Language::fr, 80},
        {"quatre-vingts", Language::fr, 80},
        {"quatre-vingt-dix-neuf", Language::fr, 99},
        {"vingt-et-un", Language::fr, 21},
        {"soixante-et-onze", Language::fr, 71},
        {"vingt-quatre-vingt", Language::fr, std::nullopt},
        {"ventotto", Language::it, 28},
        {"ventuno", Language::it, 21},
        {"ventidue", Language::it, 22},
        {"trentatré", Language::it, 33},
        {"ventiotto", Language::it, std::nullopt},
        {"ventiuno", Language::it, std::nullopt},
    };
    // Both sides are optionals, so a word that should have no value is compared in the same way as
    // one that has.
    for (const auto& c : cases) EXPECT_EQ(wordValue(c.word, c.language), c.value) << c.word;
}

// The field last is the zero-based index of the final token used, so a caller knows where to go
// on. For treinta y uno it is 2 with the value 31; without the y the phrase ends at token 0 with
// 30. A double blank also ends a phrase.
TEST(SpokenNumberVocabulary, ReadsPhrasesOnlyAcrossSingleBlanks) {
    struct Case {
        const char* text;
        Language language;
        int value;
        std::size_t last;
    };
    const Case cases[] = {
        {"twenty one", Language::en, 21, 1},   {"twenty  one", Language::en, 20, 0},
        {"twenty-one", Language::en, 21, 0},   {"treinta y uno", Language::es, 31, 2},
        {"treinta uno", Language::es, 30, 0},  {"vinte e cinco", Language::pt, 25, 2},
        {"vingt et un", Language::fr, 21, 2},  {"vingt un", Language::fr, 21, 1},
        {"soixante dix", Language::fr, 70, 1}, {"soixante et onze", Language::fr, 71, 2},
    };
    for (const auto& c : cases) {
        const Characters chars = splitCharacters(c.text);
        const Reader reader(chars);
        const auto p = reader.phrase(0, c.language);
        // An assertion that stops the test is needed here, because the next two lines dereference
        // p.
        ASSERT_TRUE(p.has_value()) << c.text;
        EXPECT_EQ(p->value, c.value) << c.text;
        EXPECT_EQ(p->last, c.last) << c.text;
    }
}

// A hyphenated word stays one token, a change from letters to digits starts a new one, and the
// Greek letter yields none at all. B12 therefore gives B and 12.
TEST(SpokenNumberVocabulary, TokenizesLatinAndCyrillicWordsAndAsciiDigits) {
    const Characters chars = splitCharacters("iPhone Straße π B12 vingt-deux два");
    const Tokens tokens = tokenize(chars);
    std::vector<std::string> texts;
    for (const auto& t : tokens) texts.push_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"iPhone", "Straße", "B", "12", "vingt-deux", "два"}));
}

// The named Russian fraction sets the number of places: пять тысячных is padded to 005, while
// двадцать пять does not fit into tenths and stays in words. Digits read out after point stop at
// three, which leaves the last five as a word. A decimal needs a whole part before it.
TEST(SpokenNumberShapes, WritesDecimalsInEveryLanguage) {
    expectRewrites(shapes, {
                               {"three point five", "3.5"},
                               {"two point five", "2.5"},
                               {"2 point 5", "2.5"},
                               {"tres coma cinco", "3,5"},
                               {"tres punto cinco", "3.5"},
                               {"trois virgule cinq", "3,5"},
                               {"три целых пять десятых", "3,5"},
                               {"ноль целых двадцать пять сотых", "0,25"},
                               {"одна целая пять тысячных", "1,005"},
                               {"одна целая двадцать пять десятых", "одна целая двадцать пять десятых"},
                               {"one point two point three", "1.2.3"},
                               {"three point one four one five", "3.141 five"},
                               {"one point twenty five", "1.25"},
                               {"point zero five", "point zero five"},
                           });
}

// The unit word is what permits the digits, and it stays as spoken. A value of one stays a word,
// and so does a range such as five to six minutes, which would otherwise end up half written.
TEST(SpokenNumberShapes, WritesNumbersBeforeUnitAndPercentWords) {
    expectRewrites(shapes, {
                               {"cinco minutos", "5 minutos"},
                               {"twenty five dollars", "25 dollars"},
                               {"five minutes", "5 minutes"},
                               {"five to six minutes", "five to six minutes"},
                               {"treinta y cinco por ciento", "35 por ciento"},
                               {"cinquanta per cento", "50 per cento"},
                               {"двадцать процентов", "20 процентов"},
                               {"vingt-cinq pour cent", "25 pour cent"},
                               {"пять минут", "5 минут"},
                               {"un an", "un an"},
                               {"une minute", "une minute"},
                               {"one minute", "one minute"},
                           });
}

// Case and neighbours decide. A capital letter joins the number, but A four stays, as does B
// followed by a lower-case word in twenty B street. Lower-case km counts at the end of the text,
// whereas KM also counts before another word. Digits read out need a run: room four one two
// becomes 412, and room four stays.
TEST(SpokenNumberShapes, WritesLabelsLetterGroupsAndReadOutDigits) {
    expectRewrites(shapes, {
                               {"B twelve", "B12"},
                               {"B twelve C", "B12C"},
                               {"OK two", "OK two"},
                               {"A four", "A four"},
                               {"5B twelve", "5B twelve"},
                               {"five km", "5 km"},
                               {"five km away", "five km away"},
                               {"five KM away", "5 KM away"},
                               {"five B", "5B"},
                               {"twelve CD", "12CD"},
                               {"twelve AB", "twelve AB"},
                               {"twenty B", "20B"},
                               {"twenty B street", "twenty B street"},
                               {"x.five B", "x.five B"},
                               {"due B", "2B"},
                               {"Otto B", "Otto B"},
                               {"five kWh", "5 kWh"},
                               {"I saw two men.", "I saw two men."},
                               {"twenty men", "twenty men"},
                               {"one son", "one son"},
                               {"room four one two", "room 412"},
                               {"room four", "room four"},
                               {"page twenty one", "page twenty one"},
                           });
}

// A number word with no unit, label or decimal around it gives no reason to rewrite, and empty
// input has to come back empty.
TEST(SpokenNumberShapes, LeavesLoneNumberWordsAndTextWithoutWords) {
    expectRewrites(shapes, {
                               {"I have two ideas", "I have two ideas"},
                               {"我有25个苹果。", "我有25个苹果。"},
                               {"", ""},
                               {"Otto and due", "Otto and due"},
                           });
}

}  // namespace
}  // namespace orvel::numbers
