// Number readings of whole dictated sentences, through the number chain as the preparation runs it:
// a number is written whole or stays in words, and no reading changes what was said. Readings that
// keep every word are also checked after the first cleanup, which runs before the numbers.
#include "app/lexicon/system_lexicon.h"
#include "app/numbers/english_number_normalizer.h"
#include "app/numbers/german_number_normalizer.h"
#include "app/numbers/number_chain.h"
#include "app/numbers/spoken_number_shapes.h"
#include "app/numbers/tests/rewrite_cases.h"
#include "app/textcleanup/filler_word_manager.h"
#include "app/textcleanup/transcription_output_filter.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

// Runs the numbers without the cleanup before them, so a failure in a test that uses this comes
// from the number passes alone.
std::string chain(const std::string& text) { return NumberChain::apply(text); }

// The output filter (fillers, stutters) and then the numbers, as a dictation meets them.
std::string cleanedChain(const std::string& text) {
    using textcleanup::FillerWordManager;
    // The lexicon is fetched on the first call and then shared by the later ones, so a table of
    // cases does not fetch it again for each row.
    static const std::shared_ptr<const lexicon::SystemLexicon> lexicon = lexicon::SystemLexicon::system();
    // The filter has to run first, since its output is what the number passes see in a dictation.
    // This also shows that stutter removal spares repeated number words, as in five five hundred
    // dollars or twenty twenty.
    return NumberChain::apply(textcleanup::TranscriptionOutputFilter::filter(
        text, FillerWordManager::defaultFillerWords(), textcleanup::FillerWordSense::system(lexicon)));
}

// A unit, a decimal or a percent word is needed before a number with scale words is written. The
// parts add up before anything is replaced: 7 × 1000 + 8 × 100 + 45 gives 7845, and point five
// makes it 7845.5. Commas appear from five digits on, so 2512 has none and 10,000 has one. Two
// amounts in a sentence are judged separately, each by its own unit.
TEST(WholeNumbers, EnglishNumbersWithScaleWordsAreWrittenWholeOrNotAtAll) {
    expectRewrites(cleanedChain,
                   {
                       {"eight hundred eighty kilometers", "880 kilometers"},
                       {"nine hundred ninety three dollars and ninety two cents", "993 dollars and 92 cents"},
                       {"two thousand five hundred and twelve euros", "2512 euros"},
                       {"one hundred dollars", "100 dollars"},
                       {"three million dollars", "3,000,000 dollars"},
                       {"seven thousand eight hundred forty five point five percent", "7845.5%"},
                       {"two hundred point five", "200.5"},
                       // No unit, decimal or percent after the whole number: every word stays.
                       {"eight hundred eighty people came", "eight hundred eighty people came"},
                       {"a hundred and fifty dollars", "a hundred and fifty dollars"},
                       {"room four one two hundred", "room four one two hundred"},
                       {"B two hundred", "B two hundred"},
                       {"five five hundred dollars", "five five hundred dollars"},
                       {"ten thousand dollars", "10,000 dollars"},
                       // Round tens before 'second' make an ordinal, not a duration.
                       {"the twenty second of July", "the twenty second of July"},
                       {"on the thirty second day", "on the thirty second day"},
                       {"twenty seconds", "20 seconds"},
                       {"a five second pause", "a 5 second pause"},
                   });
}

// Only the English pass runs here, so the word percent remains; in the full chain the same
// sentence ends in a sign. The run of number words before percent is one unit. Writing just its
// tail would turn a run of thirteen words into twelve words and 13 percent, which nobody said.
TEST(WholeNumbers, EnglishPercentRunIsTakenWholeOrLeft) {
    // The lambda gives expectRewrites a plain callable that takes a string, like the named helpers
    // above.
    auto english = [](const std::string& text) { return EnglishNumberNormalizer::apply(text); };
    expectRewrites(english, {
                                {"seven thousand eight hundred forty five point five percent", "7845.5 percent"},
                                {"one thousand two hundred thirty four point five percent", "1234.5 percent"},
                                {"one thousand two hundred and thirty four percent",
                                 "one thousand two hundred and thirty four percent"},
                                // More number words than any single number holds: nothing of the run is written.
                                {"one two three four five six seven eight nine ten eleven twelve thirteen percent",
                                 "one two three four five six seven eight nine ten eleven twelve thirteen percent"},
                            });
}

// The marker needs a spoken or written hour before it, and m must be a word of its own: in two p
// mister the p joins the number as a letter instead. Thirteen is no hour on a twelve-hour clock,
// so it stays in words although its marker still gets dots. When the sentence ends with m. the
// existing full stop is absorbed, so p.m. does not end in two.
TEST(WholeNumbers, AmPmAfterASpokenHour) {
    expectRewrites(chain, {
                              {"two p m", "2 p.m."},
                              {"meet at two p m.", "meet at 2 p.m."},
                              {"at seven thirty p m", "at 7:30 p.m."},
                              {"seven thirty a m", "7:30 a.m."},
                              {"the 7 p m show", "the 7 p.m. show"},
                              {"thirteen p m", "thirteen p.m."},
                              {"Plan B p m", "Plan B p m"},
                              {"two p mister", "2p mister"},
                          });
}

// German says the unit before the ten, so vier und fünfzig is 4 + 50, and with zwei hundert in
// front the sum is 254. The same und can also join two numbers: zwei und drei stays a list, and
// zwischen splits fünf und zwanzig into 5 and 20, where vier und zwanzig alone is 24. A single
// hundert, einhundert or hunderttausend before a noun stays in words, and hundert inside a longer
// word such as Jahrhundert is not read at all.
TEST(WholeNumbers, GermanNumbersThroughHundertTausendAndUnd) {
    expectRewrites(chain, {
                              {"zwei hundert vier und fünfzig", "254"},
                              {"vier und fünfzig Euro", "54 Euro"},
                              {"ein hundert zwanzig Gäste", "120 Gäste"},
                              {"drei tausend zwei hundert", "3200"},
                              {"zwei tausend und fünf", "2005"},
                              // Written as one word, the same number is read the same way.
                              {"zweihundert Meter", "200 Meter"},
                              {"zwanzigtausendfünfhundert Euro", "20.500 Euro"},
                              {"einhundertundeins Gäste", "101 Gäste"},
                              {"hundert Euro", "hundert Euro"},
                              {"einhundert Euro", "einhundert Euro"},
                              {"hunderttausend Menschen", "hunderttausend Menschen"},
                              {"ein Jahrhundert, Tausende Leute, hundertprozentig",
                               "ein Jahrhundert, Tausende Leute, hundertprozentig"},
                              {"zwei hundert und drei hundert", "200 und 300"},
                              // A list or a range keeps its numbers apart.
                              {"zwei und drei", "2 und 3"},
                              {"zwischen fünf und zwanzig Grad", "zwischen 5 und 20 Grad"},
                              {"Sie ist vier und zwanzig Jahre alt.", "Sie ist 24 Jahre alt."},
                          });
}

// The grouping mark follows the language: a space in French, a dot in Spanish, and none for four
// digits such as 1200. Hundreds multiply what comes after them in deux cent mille, 2 × 100 × 1000
// = 200 000. The word cent is the difficult one: after pour it belongs to the percent phrase, so
// cinquante pour cent must give 50 % and not a number that ends in a hundred.
TEST(WholeNumbers, RomanceNumbersWithHundredsAreWrittenWholeOrNotAtAll) {
    expectRewrites(chain, {
                              {"deux cent mille euros", "200 000 euros"},
                              {"mille deux cents euros", "1200 euros"},
                              {"cien mil euros", "100.000 euros"},
                              {"dos millones de euros", "dos millones de euros"},
                              {"tremila cinquecento euro", "3500 euro"},
                              {"mil e quinhentos reais", "1500 reais"},
                              {"duzentos e cinquenta por cento", "250%"},
                              // No unit or percent word after the whole number: every word stays.
                              {"trois cent vingt personnes", "trois cent vingt personnes"},
                              {"entre cent et deux cents euros", "entre cent et deux cents euros"},
                              {"mil e uma noites", "mil e uma noites"},
                              // The hundred of a percent phrase, and English money, are no French hundreds.
                              {"cinquante pour cent", "50 %"},
                              {"it costs six cents", "it costs 6 cents"},
                          });
}

// Cents are padded to two digits, so cinq after cent vingt euros gives 120,05 and not 120,5. The
// French and Spanish amounts take the sign, while the German ones keep the word Euro after the
// number. A second number joins the amount only when the text, a cent word or a conjunction
// follows it; in zehn Euro zwanzig Mal both are written, but as two numbers.
TEST(WholeNumbers, CentsSaidAfterTheEuros) {
    expectRewrites(chain, {
                              {"vingt euros cinquante", "20,50 €"},
                              {"cent vingt euros cinq", "120,05 €"},
                              {"veinte euros con cincuenta", "20,50 €"},
                              {"vingt euros cinquante centimes", "20,50 €"},
                              {"veinte euros con cinco céntimos y nada más", "20,05 € y nada más"},
                              {"Neunzehn Euro neunundneunzig.", "19,99 Euro."},
                              {"zwei Euro fünf Cent", "2,05 Euro"},
                              // Cents end the amount: before any other word the number belongs to what follows.
                              {"vingt euros deux fois", "20 euros deux fois"},
                              {"cent euros vingt fois de suite", "100 euros vingt fois de suite"},
                              {"cien euros con veinte amigos", "100 euros con veinte amigos"},
                              {"veinte euros con diez por ciento", "20 euros con 10 %"},
                              {"zehn Euro zwanzig Mal", "10 Euro 20 Mal"},
                          });
}

// A number after Postleitzahl, PLZ, Kundennummer, Nummer or Nr. is an identifier, not an amount.
TEST(WholeNumbers, GermanIdentifiersHaveNoThousandsDot) {
    // As an amount, zehn tausend einhundert siebzehn has five digits and would take a dot; after
    // an identifier word it must be 10117. The word reaches its number across a colon or a verb,
    // as in Meine PLZ ist. The comma after Nummer drei ends that reach, which is why the amount
    // behind it is 20.000 again.
    expectRewrites(chain, {
                              {"Postleitzahl zehn tausend einhundert siebzehn", "Postleitzahl 10117"},
                              {"Meine PLZ ist zehntausendeinhundertsiebzehn", "Meine PLZ ist 10117"},
                              {"Kundennummer: zwanzig tausend fünf hundert", "Kundennummer: 20500"},
                              {"Nr. dreißigtausend", "Nr. 30000"},
                              // Another clause ends the identifier's reach.
                              {"Nummer drei, zwanzig tausend Euro", "Nummer 3, 20.000 Euro"},
                          });
}

// The dot starts at 10 000, so 9900 stays plain and 2024 still reads as a year. The part before
// tausend is summed first: zwei hundert fünfzig gives 250, times 1000, plus 300 makes 250.300. A
// leading hundert without a multiplier counts as 100 once more number words follow it.
TEST(WholeNumbers, GermanNumbersGroupedFromTenThousand) {
    expectRewrites(chain, {
                              {"zwanzig tausend Euro", "20.000 Euro"},
                              {"hundert fünfzig tausend Kunden", "150.000 Kunden"},
                              {"zwei hundert fünfzig tausend drei hundert", "250.300"},
                              {"neun tausend neun hundert", "9900"},
                              {"zwei tausend vier und zwanzig", "2024"},
                          });
}

// Each numeral character multiplies the digit before it, so 七千八百四十五 is 7000 + 800 + 40 + 5, and 点五
// adds the decimal. In a price only the part before 块 is written in digits; 九毛二 stays as spoken.
TEST(WholeNumbers, ChineseNumbersAreWrittenWhole) {
    expectRewrites(chain, {
                              {"开了八百八十公里", "开了880公里"},
                              {"一共九百九十三块九毛二", "一共993块九毛二"},
                              {"七千八百四十五点五", "7845.5"},
                          });
}

// Capitals followed by a number could be a label or the end of a phrase, and the word after the
// number settles it. Gate B twelve is open gives B12, but in Gate B five minutes away the unit
// claims the five, so a space stays between them. Before a plain noun the languages differ:
// English keeps twelve members in words, while German writes 12 Mitglieder.
TEST(NumberReadings, CapitalWordsBeforeACountAreNoLabels) {
    expectRewrites(chain, {
                              // The count keeps its own shape: a number before a unit word.
                              {"We moved to the US two years ago", "We moved to the US 2 years ago"},
                              {"the UK ten years ago", "the UK 10 years ago"},
                              {"Gate B five minutes away", "Gate B 5 minutes away"},
                              {"the EU twelve members", "the EU twelve members"},
                              {"die EU zwölf Mitglieder", "die EU 12 Mitglieder"},
                              {"die EU hat zwölf Mitglieder", "die EU hat 12 Mitglieder"},
                              {"Gleis B zwölf", "Gleis B12"},
                              // Labels stay labels.
                              {"B twelve", "B12"},
                              {"take vitamin B twelve", "take vitamin B12"},
                              {"Gate B twelve is open", "Gate B12 is open"},
                              {"the PS five", "the PS5"},
                              {"the PS five Pro", "the PS5 Pro"},
                          });
}

// Elf is 11 in German and once is 11 in Spanish, so both words need a sentence in that language
// before they count. Without this rule, vitamin D once a day would look like a label with a
// number, D11, and an elf costume would turn into a figure.
TEST(NumberReadings, WordsOfAnotherLanguageStayWordsInEnglish) {
    expectRewrites(chain, {
                              {"take vitamin D once a day", "take vitamin D once a day"},
                              {"once B", "once B"},
                              {"Buy an elf costume", "Buy an elf costume"},
                              {"An elf", "An elf"},
                              // In their own language they are numbers.
                              {"once minutos", "11 minutos"},
                              {"Wir treffen uns um elf", "Wir treffen uns um 11"},
                              {"Ich habe elf Katzen", "Ich habe 11 Katzen"},
                          });
}

// 点 stands for both the hour and the decimal point, so the words around it decide. 三点五分 is 3:05
// alone or after a time word such as 下午 or 明天, but after 得了 it is a score of 3.5, and with 分钟 it
// is a duration of 3.5 minutes. In 五点一起 the 一 belongs to the next word, and reading 5.1 there
// would break that word apart.
TEST(NumberReadings, ChineseClockAndAdverbPhrasesAreNoDecimals) {
    expectRewrites(chain, {
                              // A bare hour stays in Han numerals, as 三点 does.
                              {"我们五点一起走", "我们五点一起走"},
                              {"他一点一点地进步了", "他一点一点地进步了"},
                              {"下午三点五分", "下午3:05"},
                              {"明天三点五分出发", "明天3:05出发"},
                              {"三点五分", "3:05"},
                              {"他得了三点五分", "他得了3.5分"},
                              {"等了三点五分钟", "等了3.5分钟"},
                              {"晚上八点一刻见", "晚上8点一刻见"},
                              {"我们三点一过就出发", "我们三点一过就出发"},
                              {"五点一到就开门", "五点一到就开门"},
                              // Decimals and versions are still written.
                              {"三点五", "3.5"},
                              {"长了三点五公斤", "长了3.5公斤"},
                              {"版本四点零点二", "版本4.0.2"},
                          });
}

// Two spoken numbers such as nineteen fifty can be a year or a time. At makes them a time, giving
// 19:50, while since, until, by, from, in and around leave them in words once the first number is
// above twelve. Up to twelve a time is still read, so since seven thirty gives 7:30. In five
// thirty thousand feet the thirty belongs to thousand, so even at does not make a time of it.
TEST(NumberReadings, SpokenYearsAreNoClockTimes) {
    expectRewrites(cleanedChain, {
                                     {"since nineteen fifty-five", "since nineteen fifty-five"},
                                     {"born in nineteen fifty-five", "born in nineteen fifty-five"},
                                     {"until twenty twenty", "until twenty twenty"},
                                     {"from nineteen ninety to two thousand", "from nineteen ninety to two thousand"},
                                     {"by twenty thirty we will be done", "by twenty thirty we will be done"},
                                     {"around eighteen sixty five", "around eighteen sixty five"},
                                     {"at twenty-three fifty-nine", "at 23:59"},
                                     {"since seven thirty", "since 7:30"},
                                     {"until twenty-one thirty", "until twenty-one thirty"},
                                     {"at twenty-one thirty", "at 21:30"},
                                     {"until twelve thirty", "until 12:30"},
                                     {"at nineteen fifty", "at 19:50"},
                                     {"at five thirty thousand feet", "at five thirty thousand feet"},
                                 });
}

}  // namespace
}  // namespace orvel::numbers
