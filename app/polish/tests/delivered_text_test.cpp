// Cleanup that knows the language and keeps every number, judged on the text the user gets.
#include "app/polish/tests/delivered_text.h"

#include <stdlib.h>
#include <unistd.h>

namespace orvel::polish {
namespace {

using testing::delivered;
using testing::deliveredOnADesktopIn;
using testing::expectDelivered;
using testing::expectDeliveredTo;
using testing::heardAndDelivered;
using testing::heardOnADesktopIn;
using testing::shapedByEngine;

TEST(DeliveredText, FillerEntriesThatAreWordsStay) {
    expectDelivered(delivered, {
                                   // German "um" is a preposition.
                                   {"Er kommt um elf", "Er kommt um 11"},
                                   // After a number an entry of the list is its unit.
                                   {"The screw is five mm long", "The screw is five mm long"},
                                   // English fillers between words still go.
                                   {"so um I think we should go", "so I think we should go"},
                                   {"We, um, go", "We, go"},
                                   {"I uh need hmm the report", "I need the report"},
                                   {"we need two um chairs", "we need two chairs"},
                               });
    expectDeliveredTo({
        // German "um" is a preposition, whichever language the user set.
        {{"en", "de"}, "Der Preis stieg um fünf Prozent", "Der Preis stieg um 5 %"},
        {{"en", "de"}, "Wir treffen uns um Viertel nach acht", "Wir treffen uns um Viertel nach acht"},
        {{"en", "de"}, "Ich lerne, um zu arbeiten", "Ich lerne, um zu arbeiten"},
        // After a number an entry of the list is its unit.
        {{"en", "de"}, "Die Schraube ist 5 mm lang", "Die Schraube ist 5 mm lang"},
        {{"en"}, "The lens is 35 mm.", "The lens is 35 mm."},
    });
}

TEST(DeliveredText, RepeatedNumbersGrammarAndNamesStay) {
    expectDelivered(delivered, {
                                   {"my number is five five five one two three four",
                                    "my number is five five five one two three four"},
                                   {"call nine one one", "call nine one one"},
                                   {"we met in twenty twenty", "we met in twenty twenty"},
                                   {"after twenty twenty one", "after twenty twenty one"},
                                   {"until twenty twenty", "until twenty twenty"},
                                   {"Der Mann, der der Chefin hilft", "Der Mann, der der Chefin hilft"},
                                   // Stutters still collapse.
                                   {"please close the the door", "please close the door"},
                                   {"The the cat sat", "The cat sat"},
                               });
    expectDeliveredTo({
        {{"en", "es"}, "Llámame al seis cero cero", "Llámame al seis cero cero"},
        {{"en", "de"}, "null eins sieben zwei, drei drei vier fünf", "0172, 3345"},
        {{"en", "fr"}, "Nous nous sommes rencontrés", "Nous nous sommes rencontrés"},
        {{"en", "fr"}, "Vous vous trompez", "Vous vous trompez"},
        {{"en", "de"}, "Die Frau, die die Zeitung liest", "Die Frau, die die Zeitung liest"},
        {{"en", "de"}, "Ich weiß, dass das das Beste ist", "Ich weiß, dass das das Beste ist"},
        {{"en", "de"}, "Ich weiß, dass sie sie gesehen hat", "Ich weiß, dass sie sie gesehen hat"},
        {{"en"}, "We flew to Bora Bora", "We flew to Bora Bora"},
        // Stutters still collapse.
        {{"en", "de"}, "Ich glaube, sie sie hat es gesehen", "Ich glaube, sie hat es gesehen"},
    });
}

TEST(EngineShape, MonthsNamesTitlesAndDotsReadAsWritten) {
    expectDelivered(shapedByEngine, {
                                        {"we meet on march third", "We meet on March third."},
                                        {"the party is on may fifth", "The party is on May fifth."},
                                        {"we start on the second of may", "We start on the second of May."},
                                        {"you may leave now", "You may leave now."},
                                        {"we march to the city", "We march to the city."},
                                        {"go to the john", "Go to the john."},
                                        {"a terry cloth towel", "A terry cloth towel."},
                                        {"the billy goat ate the grass", "The billy goat ate the grass."},
                                        {"we need to jimmy the lock", "We need to jimmy the lock."},
                                        {"i called john yesterday", "I called John yesterday."},
                                        {"mr will smith called", "Mr Will Smith called."},
                                        {"mr smith called", "Mr Smith called."},
                                        {"dr will see you now", "Dr will see you now."},
                                        {"open readme dot md", "Open readme dot md."},
                                    });
}

TEST(EngineShape, ShapedWordsAreDeliveredAsWritten) {
    expectDelivered(heardAndDelivered,
                    {
                        {"we meet on march third", "We meet on March third."},
                        {"the second of may", "The second of May."},
                        {"go to the john", "Go to the john."},
                        {"open readme dot md", "Open readme.md."},
                        {"visit example dot com today", "Visit example.com today."},
                        {"it was an old dot com company", "It was an old dot com company."},
                        // File names after a describing word; "I" after a spoken dot.
                        {"compare old dot csv with new dot csv", "Compare old.csv with new.csv."},
                        {"download latest dot zip", "Download latest.zip."},
                        {"send me first dot pdf", "Send me first.pdf."},
                        {"click the red dot i mean the green one", "Click the red dot I mean the green one."},
                    });
}

// "may" and "march" are verbs as often as months: the month only in a date after a word that leads
// one, or after a word that leads a month whatever follows.
TEST(EngineShape, MayAndMarchAreMonthsOnlyWhereTheyLeadNoVerb) {
    expectDelivered(
        heardAndDelivered,
        {
            {"you may first check the logs", "You may first check the logs."},
            {"the soldiers march twenty miles a day", "The soldiers march twenty miles a day."},
            {"this may take a while", "This may take a while."},
            {"the deadline is may fifth", "The deadline is May fifth."},
            {"may fifth works for me", "May fifth works for me."},
            {"it starts friday march third", "It starts Friday March third."},
            {"from march fifth to may tenth", "From March fifth to May tenth."},
            {"the meeting moved to may fifth", "The meeting moved to May fifth."},
            {"it's may fifth already", "It's May fifth already."},
            {"new users may first need to verify their email", "New users may first need to verify their email."},
            // A month with its day after "to" is the month, unless the "to" is an infinitive's.
            {"can we move the review to march third", "Can we move the review to March third?"},
            {"we had to march first", "We had to march first."},
        });
}

// After such a word "may" is the month only where what follows cannot follow the modal verb: the end,
// a day, a year, a subject, a finite verb, a determiner, or another month joined to it.
TEST(EngineShape, MonthsAfterWordsThatLeadThemAreCapitalised) {
    expectDelivered(heardAndDelivered,
                    {
                        {"the bill is due in may", "The bill is due in May."},
                        {"we met last may", "We met last May."},
                        {"see you next august", "See you next August."},
                        {"last march was cold", "Last March was cold."},
                        {"this may we launch the app", "This May we launch the app."},
                        {"wait until march", "Wait until March."},
                        {"prices rose since may", "Prices rose since May."},
                        {"the office is closed between march and may", "The office is closed between March and May."},
                        {"from march to june we work remotely", "From March to June we work remotely."},
                        {"we met last may in paris", "We met last May in Paris."},
                        {"in may the team grew", "In May the team grew."},
                        {"we travel in may and june", "We travel in May and June."},
                        // Still the verb or the adjective.
                        {"they want to march on the city", "They want to march on the city."},
                        {"an august institution", "An august institution."},
                        {"this may be wrong", "This may be wrong."},
                        {"the next may be better", "The next may be better."},
                        {"logging in may take a few seconds", "Logging in may take a few seconds."},
                        {"signing in may require a code", "Signing in may require a code."},
                        {"anyone arriving late may miss the bus", "Anyone arriving late may miss the bus."},
                        {"those who leave early may get a refund", "Those who leave early may get a refund."},
                        {"the day after may be too late", "The day after may be too late."},
                        {"this may or may not work", "This may or may not work."},
                        {"this may in fact be true", "This may in fact be true."},
                        {"the next may take longer", "The next may take longer."},
                    });
}

// Right after a title a modal or an office names the person, unless the modal's verb follows it. After
// a given name, a word the list holds as a name too is one only where the name's sentence goes on after
// it; a word it knows in lower case only is no name.
TEST(EngineShape, WordsAfterTitlesAreNamesOnlyWhereTheyReadAsNames) {
    expectDelivered(heardAndDelivered,
                    {
                        {"mrs ann rose early", "Mrs Ann rose early."},
                        {"mr will smith called", "Mr Will Smith called."},
                        {"dr john smith is on leave", "Dr John Smith is on leave."},
                        {"ask dr smith and mrs bell", "Ask Dr Smith and Mrs Bell."},
                        {"mrs ann bell", "Mrs Ann Bell."},
                        {"we emailed dr okafor", "We emailed Dr Okafor."},
                        {"mr bill gates spoke", "Mr Bill Gates spoke."},
                        {"please jimmy it gently", "Please jimmy it gently."},
                        {"talk to jimmy about it", "Talk to Jimmy about it."},
                        {"i spoke with mrs may yesterday", "I spoke with Mrs May yesterday."},
                        {"dr may sent the results", "Dr May sent the results."},
                        {"thank you mr president", "Thank you Mr President."},
                        {"please thank mr will for his help", "Please thank Mr Will for his help."},
                        // A verb after the modal, or after a given name, or a common noun after the title.
                        {"dr will review the results", "Dr will review the results."},
                        {"dr will grant you leave", "Dr will grant you leave."},
                        {"mr tom may be late today", "Mr Tom may be late today."},
                        {"the dr appointment is at ten", "The dr appointment is at ten."},
                        {"i had to jimmy it open with a screwdriver", "I had to jimmy it open with a screwdriver."},
                    });
}

TEST(EngineShape, SpelledOutTitlesReadAsTitles) {
    expectDelivered(heardAndDelivered,
                    {
                        {"thank you professor jones", "Thank you Professor Jones."},
                        {"doctor smith will see you now", "Doctor Smith will see you now."},
                        {"please ask mister brown to call me", "Please ask Mister Brown to call me."},
                        {"the doctor said i should rest", "The doctor said I should rest."},
                        {"my doctor will call", "My doctor will call."},
                        {"a doctor appointment", "A doctor appointment."},
                    });
}

// Without the Hunspell English list there is no telling names from words: the engine writes
// sentences and "I", and says that the list is missing.
TEST(EngineShape, WithoutTheEnglishWordListOnlySentencesAndIAreShaped) {
    char folder[] = "/tmp/orvel-no-word-list-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const auto heardWithoutList = [&](const std::string& words) {
        return testing::deliveredLine(testing::commandOutput(
            "printf '%s' " + testing::shellQuoted(words) + " | " ORVEL_TEXTPASS_TOOL " english-shape --word-list-dir " +
            dir + " 2>/dev/null | " ORVEL_POLISH_TOOL " --no-polish-backend --setting SpokenLanguages=en 2>/dev/null"));
    };
    expectDelivered(heardWithoutList,
                    {
                        {"dr will review the results", "Dr will review the results."},
                        {"mr will send the report", "Mr will send the report."},
                        {"i met mr smith on may fifth in london", "I met mr smith on may fifth in london."},
                        {"i think i'll call john", "I think I'll call john."},
                    });
    const std::string said = testing::commandOutput(
        "printf 'dr will review' | " ORVEL_TEXTPASS_TOOL " english-shape --word-list-dir " + dir + " 2>&1 >/dev/null");
    EXPECT_NE(said.find("no English word list"), std::string::npos) << said;
    ::rmdir(folder);
}

// A word the writer wrote twice with a mark between is the writer's, but for the stutters «that, that»
// and «I, I»; with a blank between, a word the language says twice stays (a verb, a pronoun that ends
// one clause and opens the next, an answer, a Romance adjective or adverb) and an article and the like
// goes once.
TEST(DeliveredText, DoublingsTheLanguageMeansStay) {
    expectDeliveredTo({
        {{"en", "de"}, "Das ist der, der gestern angerufen hat.", "Das ist der, der gestern angerufen hat."},
        {{"en", "de"},
         "Und wenn ich müde bin, bin ich unausstehlich.",
         "Und wenn ich müde bin, bin ich unausstehlich."},
        {{"en", "de"}, "Er sagte: „Wenn es klappt, klappt es.“", "Er sagte: „Wenn es klappt, klappt es.“"},
        {{"en", "de"}, "Wenn er übt, übt er jeden Tag zwei Stunden.", "Wenn er übt, übt er jeden Tag 2 Stunden."},
        {{"en", "de"}, "Ja, ja, ich komme gleich.", "Ja, ja, ich komme gleich."},
        {{"en", "it"}, "Ciao ciao, ci sentiamo domani!", "Ciao ciao, ci sentiamo domani!"},
        {{"en", "it"}, "Via via che passano i giorni…", "Via via che passano i giorni…"},
        {{"en", "it"}, "Sotto sotto lo sapevi anche tu.", "Sotto sotto lo sapevi anche tu."},
        {{"en", "it"}, "Bene bene, allora cominciamo.", "Bene bene, allora cominciamo."},
        {{"en", "it"}, "Sono tornato a casa stanco stanco.", "Sono tornato a casa stanco stanco."},
        {{"en", "es"}, "Lo que es, es, y no hay más que hablar.", "Lo que es, es, y no hay más que hablar."},
        {{"en", "es"}, "Sí, sí, ahora mismo voy.", "Sí, sí, ahora mismo voy."},
        {{"en", "es"}, "Ven rápido rápido, que empieza la película.", "Ven rápido rápido, que empieza la película."},
        {{"en", "pt"}, "O que passou, passou.", "O que passou, passou."},
        {{"en", "pt"}, "Sim, sim, já estou a caminho.", "Sim, sim, já estou a caminho."},
        {{"en", "pt"}, "Volto já já.", "Volto já já."},
        {{"en"}, "If it bothers you, you can leave early.", "If it bothers you, you can leave early."},
        {{"en"}, "No no, that is not what I said.", "No no, that is not what I said."},
        {{"en"}, "What he said said it all.", "What he said said it all."},
        {{"en"}, "Check that it is turned on on the device.", "Check that it is turned on on the device."},
        // Stutters still collapse, in every language.
        {{"en"}, "that, that is fine", "that is fine"},
        {{"en"}, "I, I think so", "I think so"},
        {{"en", "it"}, "Voglio il il libro rosso.", "Voglio il libro rosso."},
        {{"en", "es"}, "Quiero la la casa grande.", "Quiero la casa grande."},
        {{"en", "pt"}, "Eu vou para para casa agora.", "Eu vou para casa agora."},
        {{"en", "de"}, "Ich habe den den Schlüssel vergessen.", "Ich habe den Schlüssel vergessen."},
    });
    expectDelivered(
        heardAndDelivered,
        {
            {"whatever you do do not press the red button", "Whatever you do do not press the red button."},
            {"when i saw it it was already broken", "When I saw it it was already broken."},
            {"if you need it it is on the shelf", "If you need it it is on the shelf."},
            {"no no that is not what i said", "No no that is not what I said."},
            {"if it bothers you you can leave early", "If it bothers you you can leave early."},
            // The clause a subordinating word opened ends with the first copy.
            {"if you want to leave leave now", "If you want to leave leave now."},
            {"whoever called called twice", "Whoever called called twice."},
            // The comma the recogniser's pause puts between the copies.
            {"whatever you do, do not press the red button", "Whatever you do, do not press the red button."},
            {"if you want to leave, leave now", "If you want to leave, leave now."},
            // Stutters still collapse.
            {"please close the the door", "Please close the door."},
            {"it it was already broken", "It was already broken."},
            {"we need to to leave now", "We need to leave now."},
            {"stay focused on on the task", "Stay focused on the task."},
            {"what do you think about about the plan", "What do you think about the plan."},
        });
    // Whatever the desktop's language, with no spoken languages set.
    for (const char* lang : {"C.UTF-8", "de_DE.UTF-8", "pt_BR.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(lang);
        expectDelivered(deliveredOnADesktopIn(lang),
                        {
                            {"Das ist der, der gestern angerufen hat.", "Das ist der, der gestern angerufen hat."},
                            {"O que passou, passou.", "O que passou, passou."},
                            {"Sotto sotto lo sapevi anche tu.", "Sotto sotto lo sapevi anche tu."},
                            {"If it bothers you, you can leave early.", "If it bothers you, you can leave early."},
                        });
        expectDelivered(heardOnADesktopIn(lang),
                        {
                            {"no no that is not what i said", "No no that is not what I said."},
                            {"please close the the door", "Please close the door."},
                        });
    }
}

// A sentence the recogniser heard opening with an auxiliary or a modal and then its subject asks a
// question; a bid, a greeting and the conditional that inverts the same way do not.
TEST(EngineShape, AQuestionOpenedByItsVerbEndsInAQuestionMark) {
    expectDelivered(shapedByEngine, {
                                        {"will you be there tomorrow", "Will you be there tomorrow?"},
                                        {"is it raining", "Is it raining?"},
                                        {"has she called back", "Has she called back?"},
                                        {"do it now", "Do it now."},
                                        {"have a nice day", "Have a nice day."},
                                        {"there is a problem", "There is a problem."},
                                        {"should you need help, call us", "Should you need help, call us."},
                                    });
}

// A speaker who starts again leaves one copy: at the start of a sentence or question, a verb said
// twice with nothing between, and across the comma of a pause a word whose copy goes on with the same
// clause (a subject pronoun, a determiner, an auxiliary, an article or a conjunction). What the writer
// means twice stays: a pair grammar needs, a clause closed before the comma, an intensifier and the
// comforting 'there, there', written with their commas.
TEST(DeliveredText, RestartsGoAndMeantDoublingsStay) {
    expectDelivered(heardAndDelivered,
                    {
                        // At the start of a sentence or question.
                        {"is is this the right room", "Is this the right room?"},
                        {"do do you have a minute", "Do you have a minute?"},
                        {"are are you coming tonight", "Are you coming tonight?"},
                        {"that that is fine", "That is fine."},
                        // A verb said twice.
                        {"the problem is is that we are late", "The problem is that we are late."},
                        {"the question is is whether it works", "The question is whether it works."},
                        // The comma the recogniser writes for the speaker's pause.
                        {"we, we need more time", "We need more time."},
                        {"can you, you send me the report", "Can you send me the report?"},
                        {"my, my phone is dead", "My phone is dead."},
                        {"i think it, it is broken", "I think it is broken."},
                        {"they, they said no", "They said no."},
                        {"your, your order shipped today", "Your order shipped today."},
                        {"the plan was, was to leave early", "The plan was to leave early."},
                        {"do you, you want some tea", "Do you want some tea?"},
                        // Meant: a clause closed before the pause, an intensifier, a pair grammar needs.
                        {"if it helps you, you should rest", "If it helps you, you should rest."},
                        {"i told you, you should go", "I told you, you should go."},
                        {"i like those, those are nice", "I like those, those are nice."},
                        {"when i saw it, it was broken", "When I saw it, it was broken."},
                        {"that was very, very good", "That was very, very good."},
                        {"i think that that is fine", "I think that that is fine."},
                        {"what it is is fine", "What it is is fine."},
                        // Said without a pause, written with the writer's commas.
                        {"that was very very good", "That was very, very good."},
                        {"i really really want to go", "I really, really want to go."},
                        {"it happened many many years ago", "It happened many, many years ago."},
                        {"there there it will be fine", "There, there, it will be fine."},
                    });
    expectDeliveredTo({
        {{"en"}, "The problem is is that we are late.", "The problem is that we are late."},
        {{"en"}, "My, my, what a surprise.", "My, my, what a surprise."},
        // A Romance modal or auxiliary said twice.
        {{"it", "en,it"}, "Voglio voglio andare a casa.", "Voglio andare a casa."},
        {{"it"}, "Devo devo finire il lavoro.", "Devo finire il lavoro."},
        {{"pt", "en,pt"}, "Eu preciso preciso de ajuda.", "Eu preciso de ajuda."},
        {{"pt"}, "Tenho tenho que sair agora.", "Tenho que sair agora."},
        {{"fr", "en,fr"}, "Je voudrais voudrais un café.", "Je voudrais un café."},
        {{"fr"}, "Nous devons devons partir.", "Nous devons partir."},
        {{"es"}, "Quiero quiero ir al cine.", "Quiero ir al cine."},
        // An article or a conjunction started again across a comma.
        {{"pt"}, "Foi um, um erro meu.", "Foi um erro meu."},
        {{"fr"}, "On a eu un, un problème.", "On a eu un problème."},
        {{"es"}, "Es que, que no lo sé.", "Es que no lo sé."},
        {{"es"}, "Quiero una, una casa grande.", "Quiero una casa grande."},
        {{"it"}, "Ho visto il, il film.", "Ho visto il film."},
        {{"it"}, "Penso che, che sia vero.", "Penso che sia vero."},
        // What the languages double stays, at a sentence's start too.
        {{"it", "en,it"}, "Piano piano ce la faremo.", "Piano piano ce la faremo."},
        {{"it"}, "Dai dai, che è tardi.", "Dai dai, che è tardi."},
        {{"es"}, "Lo que es, es, y no hay más que hablar.", "Lo que es, es, y no hay más que hablar."},
    });
}

// «um» before a word, after a word only Portuguese has, is the Portuguese article, whatever language
// its noun is in; once the spoken languages are chosen the desktop's language changes nothing. A
// capitalised «Um» inside an English sentence before a capitalised word begins a name.
TEST(DeliveredText, AnArticleOrANameThatLooksLikeAFillerStays) {
    for (const char* lang : {"C.UTF-8", "en_US.UTF-8", "pt_BR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(lang);
        expectDelivered(testing::deliveredForOnADesktopIn("en,pt", lang),
                        {
                            {"Manda um print.", "Manda um print."},
                            {"Faz um review do PR.", "Faz um review do PR."},
                            {"Fiz um deploy do backend no cluster.", "Fiz um deploy do backend no cluster."},
                            {"Abre um ticket.", "Abre um ticket."},
                            {"Manda um feedback.", "Manda um feedback."},
                            {"Roda um build.", "Roda um build."},
                            {"Tira um screenshot.", "Tira um screenshot."},
                            // The English filler still goes.
                            {"So um I think we should go.", "So I think we should go."},
                            {"We need um the report.", "We need the report."},
                        });
    }
    expectDeliveredTo({
        {{"en"}, "I saw Um Kalthoum on TV.", "I saw Um Kalthoum on TV."},
        {{"en"}, "We played a song by Um Kulthum.", "We played a song by Um Kulthum."},
        {{"en"}, "So Um I think we should go.", "So I think we should go."},
        {{"en"}, "Um, Anna called.", "Anna called."},
    });
}

// A month is a date only with its day after it, whatever the verb's object; a word the shape reads as
// a surname after a given name is written as one.
TEST(EngineShape, MonthsNeedTheirDayAndGivenNamesTheirSurname) {
    expectDelivered(
        heardAndDelivered,
        {
            {"they told the band to march first", "They told the band to march first."},
            {"they moved us to march fifth", "They moved us to March fifth."},
            {"they told us the meeting moved to march first", "They told us the meeting moved to March first."},
            {"please push the launch to march first", "Please push the launch to March first."},
            {"we want the whole team to march second", "We want the whole team to march second."},
            {"my colleague john grey called", "My colleague John Grey called."},
            {"a cup of earl grey", "A cup of earl grey."},
            {"ask david grey about it", "Ask David Grey about it."},
            {"mark grey cells in the table", "Mark grey cells in the table."},
            {"i called john yesterday", "I called John yesterday."},
            {"talk to jimmy about it", "Talk to Jimmy about it."},
        });
}

TEST(DeliveredText, NumbersComeOutInFormsPeopleWrite) {
    expectDelivered(delivered, {
                                   {"two million dollars", "2,000,000 dollars"},
                                   {"ten thousand dollars", "10,000 dollars"},
                                   {"nine hundred ninety three dollars", "993 dollars"},
                                   {"El tren sale a las quince horas treinta", "El tren sale a las 15:30"},
                                   {"Um neunzehn hundert Uhr", "Um 19:00 Uhr"},
                                   {"Gib Acht auf den Hund", "Gib Acht auf den Hund"},
                                   {"Acht Leute kommen", "8 Leute kommen"},
                                   {"Wir essen um zwanzig hundert dreißig Uhr", "Wir essen um 20:30 Uhr"},
                               });
    expectDeliveredTo({
        {{"en", "fr"}, "quinze heures trente", "15 h 30"},
        {{"en", "fr"}, "On se voit à quinze heures trente", "On se voit à 15 h 30"},
        {{"en", "fr"}, "Le film dure deux heures", "Le film dure 2 heures"},
        {{"en", "es"}, "La película dura dos horas", "La película dura 2 horas"},
        {{"en", "de"}, "Das kostet zwölf hundert Euro", "Das kostet 1200 Euro"},
    });
}

}  // namespace
}  // namespace orvel::polish
