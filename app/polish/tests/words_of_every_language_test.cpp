// Every word of a sentence written in another language than English is kept whole: no English split,
// filler or stutter rule applies to it. Judged on the text the user gets.
#include "app/polish/tests/delivered_text.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/text/unicode_text.h"
#include "app/textcleanup/recogniser_dictionary.h"

namespace orvel::polish {
namespace {

using testing::delivered;
using testing::deliveredFor;
using testing::expectDelivered;
using testing::heardAndDelivered;

// An English head and a function word ("protest" + "are") is no split of a word English does not know.
TEST(WordsOfEveryLanguage, WordsEnglishDoesNotKnowStayWhole) {
    expectDelivered(deliveredFor("it"),
                    {
                        {"Domani vado a protestare in ufficio.", "Domani vado a protestare in ufficio."},
                        {"Ti voglio molto bene.", "Ti voglio molto bene."},
                        {"Questo libro è tutto mio.", "Questo libro è tutto mio."},
                        {"Vado a letto presto.", "Vado a letto presto."},
                        {"Vorrei andare al mare.", "Vorrei andare al mare."},
                        {"In questo caso, ritornare all'elenco.", "In questo caso, ritornare all'elenco."},
                        {"Quanto spesso cambia la quantità?", "Quanto spesso cambia la quantità?"},
                    });
    expectDelivered(deliveredFor("pt"),
                    {
                        {"Vou cortar o cabelo perto de casa.", "Vou cortar o cabelo perto de casa."},
                        {"Todas as armas estão guardadas.", "Todas as armas estão guardadas."},
                        {"Algumas pessoas são certas disso.", "Algumas pessoas são certas disso."},
                        {"A maior parte chegou ontem.", "A maior parte chegou ontem."},
                        {"Você pode ativar miras.", "Você pode ativar miras."},
                    });
    expectDelivered(
        deliveredFor("es"),
        {
            {"Las lágrimas caían despacio.", "Las lágrimas caían despacio."},
            {"El capitán llegó tarde.", "El capitán llegó tarde."},
            {"Aparecerá una casilla junto a cada contacto.", "Aparecerá una casilla junto a cada contacto."},
            {"Estas carpetas usan nombres estándar.", "Estas carpetas usan nombres estándar."},
            {"Puede tener algunos problemas.", "Puede tener algunos problemas."},
        });
    // The splitter's own cases still split.
    expectDelivered(delivered, {
                                   {"goodthe plan", "good the plan"},
                                   {"isgood", "is good"},
                                   {"wasthere", "was there"},
                                   {"say helloWorld", "say hello World"},
                               });
}

// A word two languages share ("a", "do") is no evidence of English: Portuguese "um" is "a", "one".
TEST(WordsOfEveryLanguage, PortugueseUmIsAWord) {
    for (const char* languages : {"pt", "en"}) {
        expectDelivered(deliveredFor(languages), {
                                                     {"Eles compraram um carro para a família do João.",
                                                      "Eles compraram um carro para a família do João."},
                                                     {"A Ana tem um cachorro.", "A Ana tem um cachorro."},
                                                 });
    }
    // Set without English, Portuguese or German keeps "um" wherever it stands.
    EXPECT_EQ(deliveredFor("pt")("Um dia eu volto."), "Um dia eu volto.");
    EXPECT_EQ(deliveredFor("de")("Um so besser."), "Um so besser.");
}

// The English recogniser's own text is English, whatever the desktop's language guesses.
TEST(WordsOfEveryLanguage, TheEnglishRecognisersUmIsAFiller) {
    for (const char* desktop : {"de_DE.UTF-8", "pt_BR.UTF-8", "C.UTF-8"}) {
        EXPECT_EQ(testing::heardOnADesktopIn(desktop)("um okay sounds good"), "Okay, sounds good.") << desktop;
        // Its jams are English ones too.
        EXPECT_EQ(testing::heardOnADesktopIn(desktop)("the plan isgood"), "The plan is good.") << desktop;
    }
}

// A hyphenated word is one word: "mm-hmm" and "uh-huh" are a yes, not two fillers.
TEST(WordsOfEveryLanguage, HyphenatedFillersAreWords) {
    expectDelivered(delivered, {
                                   {"Mm-hmm, that works for me.", "Mm-hmm, that works for me."},
                                   {"Uh-huh, I see.", "Uh-huh, I see."},
                                   {"She said uh-huh and left.", "She said uh-huh and left."},
                                   {"Um, that works.", "That works."},
                               });
    expectDelivered(heardAndDelivered, {
                                           {"mm-hmm that works for me", "Mm-hmm that works for me."},
                                           {"uh-huh i see", "Uh-huh I see."},
                                       });
}

// A German finite verb that closes a subordinate clause opens the main clause after the comma, and
// Italian says some words twice: grammar, like «nous nous» and «die die». Stutters still collapse.
TEST(WordsOfEveryLanguage, GrammaticalDoublingsStay) {
    expectDelivered(deliveredFor("de"),
                    {
                        {"Wenn ich müde bin, bin ich unausstehlich.", "Wenn ich müde bin, bin ich unausstehlich."},
                        {"Wer zuerst kommt, kommt zuerst dran.", "Wer zuerst kommt, kommt zuerst dran."},
                        {"Wenn sie es ist, ist die Maus defekt.", "Wenn sie es ist, ist die Maus defekt."},
                        {"Ich, ich weiß es nicht.", "Ich weiß es nicht."},
                        {"Ich glaube, sie sie hat es gesehen.", "Ich glaube, sie hat es gesehen."},
                    });
    expectDelivered(deliveredFor("it"), {
                                            {"Vai piano piano, per favore.", "Vai piano piano, per favore."},
                                            {"Pian piano arriviamo.", "Pian piano arriviamo."},
                                            {"Gliel'ho detto papale papale.", "Gliel'ho detto papale papale."},
                                            {"Vieni subito subito.", "Vieni subito subito."},
                                        });
    expectDelivered(delivered, {
                                   {"that, that is fine", "that is fine"},
                                   {"the the cat", "the cat"},
                                   // The comma closes the clause "what" opened: both copies are the writer's;
                                   // without it the copy goes on with the clause it started again.
                                   {"What it was, was fine.", "What it was, was fine."},
                                   {"It was, was fine.", "It was fine."},
                               });
}

// Bare recogniser words: a modal that opens a question after a title, a verb after "to" and a colour
// are no name and no date. The names and dates the shape writes stay.
TEST(WordsOfEveryLanguage, OrdinaryWordsAreNoNamesOrDates) {
    expectDelivered(heardAndDelivered,
                    {
                        {"hi doctor can you call me back", "Hi doctor can you call me back."},
                        {"dear professor may i ask for an extension", "Dear professor may I ask for an extension."},
                        {"okay doctor may i come in", "Okay doctor may I come in."},
                        {"mister can you help me with my bags", "Mister can you help me with my bags."},
                        {"doctor will the results be ready", "Doctor will the results be ready."},
                        {"they asked us to march first in the parade", "They asked us to march first in the parade."},
                        {"the sky turned grey in the evening", "The sky turned grey in the evening."},
                        // Still names and dates (more in the engine shape's tables).
                        {"they asked us to come on march first", "They asked us to come on March first."},
                        {"mrs grey called", "Mrs Grey called."},
                    });
}

// An identifier's number is the one its phrase names, however many words the phrase takes; a number
// after another that the identifier took already is an amount.
TEST(WordsOfEveryLanguage, IdentifiersAreTheNumbersTheirPhrasesName) {
    expectDelivered(
        deliveredFor("de"),
        {
            {"Nummer zwei kostet fünfzehntausend Euro.", "Nummer 2 kostet 15.000 Euro."},
            {"Die PLZ von Berlin-Mitte ist zehntausendeinhundertsiebzehn.", "Die PLZ von Berlin-Mitte ist 10117."},
            {"Meine Postleitzahl ist zehntausendeinhundertsiebzehn.", "Meine Postleitzahl ist 10117."},
            {"Die Kundennummer lautet zwölftausenddreihundert.", "Die Kundennummer lautet 12300."},
            {"Das Auto kostet zwanzigtausend Euro.", "Das Auto kostet 20.000 Euro."},
        });
}

// A filler that opens a sentence takes the dash, the quote's gap or the ellipsis after it along.
TEST(WordsOfEveryLanguage, AnOpeningFillerLeavesNoMark) {
    expectDelivered(delivered, {
                                   {"Um – let me check the calendar.", "Let me check the calendar."},
                                   {"She asked: \"Um, is that right?\"", "She asked: \"Is that right?\""},
                                   {"So we could, um… try again tomorrow.", "So we could try again tomorrow."},
                               });
}

}  // namespace
}  // namespace orvel::polish

namespace orvel::polish {
namespace {

using testing::expectDelivered;
using testing::heardAndDelivered;

// A server's transcript delivered on a desktop whose language list is `languageList` (LANGUAGE) and
// whose locale is English, to a user who never chose spoken languages.
testing::Road deliveredOnADesktopListing(const std::string& languageList) {
    return [languageList](const std::string& transcript) {
        return testing::deliveredLine(testing::commandOutput(
            "printf '%s' " + testing::shellQuoted(transcript) + " | env -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 " +
            "LANGUAGE=" + languageList + " " ORVEL_POLISH_TOOL " --no-polish-backend --recogniser server 2>/dev/null"));
    };
}

// A bilingual user's sentence is in one language: the rules of another language it speaks take none
// of its words, whichever languages are set and in which order.
TEST(WordsOfEveryLanguage, ABilingualUsersSentenceKeepsItsWords) {
    const std::vector<testing::DeliveredCase> portuguese{
        {"Comprei um presente.", "Comprei um presente."},
        {"Um abraço!", "Um abraço!"},
        {"Faltou um detalhe importante.", "Faltou um detalhe importante."},
    };
    for (const char* languages : {"en,pt", "pt,en"}) expectDelivered(testing::deliveredFor(languages), portuguese);
    expectDelivered(deliveredOnADesktopListing("en_US:pt_BR"), portuguese);
    // An English sentence of the same user still loses its filler, beside a Portuguese one too.
    expectDelivered(testing::deliveredFor("en,pt"),
                    {
                        {"So um I think we should go.", "So I think we should go."},
                        {"Comprei um presente. So um we should go.", "Comprei um presente. So we should go."},
                    });
    testing::expectDeliveredTo({
        {{"en,it", "it,en"}, "Prova a printare adesso.", "Prova a printare adesso."},
        {{"de,it"}, "Basta linkare e basta.", "Basta linkare e basta."},
        {{"de", "en,de"}, "Wofür braucht man denn sowas?", "Wofür braucht man denn sowas?"},
        // A split's parts are English words: «adquirid» is Spanish only.
        {{"en,es"}, "adquiridor", "adquiridor"},
        // An English sentence's jam still splits, beside an Italian one too.
        {{"en,it"}, "Prova a printare adesso. The plan isgood.", "Prova a printare adesso. The plan is good."},
    });
}

// The English recogniser writes only words of its own dictionary: a word it wrote was heard whole.
TEST(WordsOfEveryLanguage, NoHeardWordIsCut) {
    expectDelivered(heardAndDelivered,
                    {
                        {"i need a new power adaptor for my laptop", "I need a new power adaptor for my laptop."},
                        {"i saw the adamson today", "I saw the adamson today."},
                        // What another recogniser ran together still splits.
                        {"the plan isgood", "The plan is good."},
                        {"we saw goodthe plan", "We saw good the plan."},
                    });
}

// Every word of the recogniser's dictionary that begins or ends with a function word the splitter
// cuts off («adamson», «breakfast», «wasteland») comes out whole in a sentence the recogniser writes.
TEST(WordsOfEveryLanguage, NoWordOfTheRecognisersDictionaryIsCut) {
    const std::filesystem::path dictionary = textcleanup::RecogniserDictionary::installedPath();
    ASSERT_TRUE(std::filesystem::exists(dictionary))
        << "the recogniser's dictionary is missing (Debian package pocketsphinx-en-us; scripts/install-deps)";
    static const text::Regex entry("^([a-z]{5,24})(?:\\(\\d+\\))? ");
    static const text::Regex endsWithFunctionWord(
        "^(?:.{3,}(?:that|with|the|and|for|you|are|was|of|to|is|in|it|on|at|as|or)|(?:are|was|is).{3,})$");
    std::set<std::string> words;
    std::ifstream in(dictionary);
    for (std::string line; std::getline(in, line);) {
        if (const auto m = entry.search(line); m && endsWithFunctionWord.fullMatch(m->str(line, 1))) {
            words.insert(m->str(line, 1));
        }
    }
    ASSERT_GT(words.size(), 5000u) << "the dictionary holds too few such words to prove anything";
    char path[] = "/tmp/orvel-recogniser-words-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream file(path);
        for (const auto& word : words) file << "i saw the " << word << " today\n";
    }
    const std::vector<std::string> delivered = text::split(
        testing::commandOutput(ORVEL_TEXTPASS_TOOL " english-shape --each-line 2>/dev/null < " + std::string(path) +
                               " | " ORVEL_POLISH_TOOL " --no-polish-backend --each-line --recogniser english "
                               "--setting SpokenLanguages=en 2>/dev/null"),
        "\n");
    std::filesystem::remove(path);
    ASSERT_GE(delivered.size(), words.size());
    std::size_t cut = 0, k = 0;
    for (const auto& word : words) {
        const std::string out = text::toLower(delivered[k++]);
        if (out == "i saw the " + word + " today.") continue;
        if (++cut <= 20) ADD_FAILURE() << "«" << word << "» delivered as: " << delivered[k - 1];
    }
    EXPECT_EQ(cut, 0u) << "of " << words.size() << " words";
}

}  // namespace
}  // namespace orvel::polish
