/*
 * Tests the German pass, which handles decimals, dotted versions, clock times, single number words
 * and number words fused into one token. The longer patterns have to be tried before single words,
 * because a word already turned into a digit no longer fits them. Where a longer pattern is
 * refused, its words can still be converted one by one, and several expected results show exactly
 * that.
 */
#include "app/numbers/german_number_normalizer.h"

#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

std::string german(const std::string& text) { return GermanNumberNormalizer::apply(text); }

// One separator gives a decimal in its own notation, Komma as a comma and Punkt as a dot, while
// two or more give a dotted version in both cases. In the fraction a tens word adds only its tens
// digit: fünf zwanzig gives 25, and zwanzig alone gives 2.
TEST(GermanNumberNormalizer, WritesDecimalsChainsAndVersionTails) {
    expectRewrites(german, {
                               {"drei Komma fünf", "3,5"},
                               {"zwei Punkt fünf", "2.5"},
                               {"drei Komma fünf zwanzig", "3,25"},
                               {"eins Komma zwei drei", "1,23"},
                               {"zwei Komma zwanzig", "2,2"},
                               {"zwei Komma null", "2,0"},
                               {"7 Komma fünf", "7,5"},
                               {"DREI Komma FÜNF", "3,5"},
                               {"Pi ist drei Komma eins vier", "Pi ist 3,14"},
                               {"eins Punkt zwei Punkt drei", "1.2.3"},
                               {"eins Komma zwei Komma drei", "1.2.3"},
                               {"eins Punkt null Punkt zwei", "1.0.2"},
                               {"zwei Punkt null Punkte x", "2.0.x"},
                               {"eins Komma zwei Komma drei Kommas 4", "1.2.3.4"},
                           });
}

// The minutes move in front of Uhr and are padded, so ein Uhr fünf becomes 1:05 Uhr. Minute 60 is
// no clock time, so only the single words change, giving 8 Uhr 60. A full stop that already
// follows Punkt is not doubled.
TEST(GermanNumberNormalizer, WritesTrailingMarkersAndClockTimes) {
    expectRewrites(german, {
                               {"fünf Punkt", "5."},
                               {"fünf Punkt.", "5."},
                               {"zwölf Komma", "12,"},
                               {"7 Punkt", "7 Punkt"},
                               {"acht Uhr dreißig", "8:30 Uhr"},
                               {"ein Uhr fünf", "1:05 Uhr"},
                               {"20 Uhr 15", "20:15 Uhr"},
                               {"acht Uhr morgens", "8 Uhr morgens"},
                               {"25 Uhr 10", "25 Uhr 10"},
                               {"acht Uhr sechzig", "8 Uhr 60"},
                           });
}

// ein is also the indefinite article, so it stays, and so do null and the ordinal achtzehnte. halb
// acht means 7:30 in German, and writing it as halb 8 or 8 would invite a wrong reading.
TEST(GermanNumberNormalizer, WritesBareNumberWordsButNotHalfHours) {
    expectRewrites(german, {
                               {"drei Katzen", "3 Katzen"},
                               {"Einundzwanzig", "21"},
                               {"ein Hund und null Katzen", "ein Hund und null Katzen"},
                               {"die achtzehnte Elfen", "die achtzehnte Elfen"},
                               {"halb acht", "halb acht"},
                               {"viertel vor acht", "viertel vor acht"},
                               {"dreiviertel acht", "dreiviertel acht"},
                               {"deshalb drei", "deshalb drei"},
                               {"Wir treffen uns um elf", "Wir treffen uns um 11"},
                           });
}

// A fused token is split only if number and separator words cover all of it: Punktzahl leaves zahl
// over and stays whole. nullacht splits into two numbers, and null remains a word as it does when
// it stands alone.
TEST(GermanNumberNormalizer, SplitsFusedNumberWordsOnlyWhenTheyDecomposeCompletely) {
    expectRewrites(german, {
                               {"Zweipunktfünf", "2.5"},
                               {"dreiundzwanzigkomma", "23,"},
                               {"nullacht", "null 8"},
                               {"Einsam", "Einsam"},
                               {"Punktzahl", "Punktzahl"},
                               {"zweipunktfünf.", "zweipunktfünf."},
                           });
}

// A number word directly before or after a match shows that the boundaries are uncertain, so the
// decimal is given up: zwei drei Komma vier becomes 2 3 Komma 4. A teen such as dreizehn is not
// accepted as a fraction.
TEST(GermanNumberNormalizer, LeavesAMatchThatContinuesALongerNumber) {
    expectRewrites(german, {
                               {"zwei drei Komma vier", "2 3 Komma 4"},
                               {"eins Punkt zwei Punkt drei vier", "1.2 Punkt 3 4"},  // no chain: a number word follows
                               {"zwei Komma dreizehn", "2 Komma 13"},
                               // a fraction word followed by a teen: the decimal ends at its fraction word
                               {"zwei Komma fünf dreizehn", "2,5 13"},
                           });
}

// elf is German for eleven but also an English noun, so the words around it decide: it stays in
// the two English sentences and becomes 11 in the German one.
TEST(GermanNumberNormalizer, KeepsEnglishElfInEnglishText) {
    expectRewrites(german, {
                               {"The elf in the story was tiny", "The elf in the story was tiny"},
                               {"my elf has three friends", "my elf has three friends"},
                               {"Ich habe elf Katzen und ein Hund", "Ich habe 11 Katzen und ein Hund"},
                           });
}

// Only the number word itself may change; runs of spaces, tabs and the final newline must come
// back exactly as they were.
TEST(GermanNumberNormalizer, KeepsWhitespaceAndOtherTextAsItWas) {
    expectRewrites(german, {
                               {"  drei   Katzen  ", "  3   Katzen  "},
                               {"drei\tKatzen\n", "3\tKatzen\n"},
                               {"Hello world", "Hello world"},
                               {"", ""},
                           });
}

}  // namespace
}  // namespace orvel::numbers
