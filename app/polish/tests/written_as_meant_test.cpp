// What a careful writer writes for what was said, judged on the delivered text under every desktop
// language: addresses kept whole, the user's own brackets kept, restarts gone and meant doublings kept.
#include "app/polish/tests/delivered_text.h"

namespace orvel::polish {
namespace {

using testing::DeliveredCase;
using testing::deliveredForOnADesktopIn;
using testing::deliveredOnADesktopIn;
using testing::expectDelivered;
using testing::heardOnADesktopIn;

constexpr const char* kDesktopLanguages[] = {"C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "pt_BR.UTF-8", "fr_FR.UTF-8"};

// A server's text delivered on each desktop, with and without spoken languages chosen.
void expectOnEveryServerRoad(const std::string& languages, const std::vector<DeliveredCase>& cases) {
    for (const char* lang : kDesktopLanguages) {
        SCOPED_TRACE(lang);
        expectDelivered(deliveredOnADesktopIn(lang), cases);
        expectDelivered(deliveredForOnADesktopIn(languages, lang), cases);
    }
}

// The English recogniser's words delivered on each desktop.
void expectOnEveryRecogniserRoad(const std::vector<DeliveredCase>& cases) {
    for (const char* lang : kDesktopLanguages) {
        SCOPED_TRACE(lang);
        expectDelivered(heardOnADesktopIn(lang), cases);
    }
}

// Byte for byte; the sentence's own full stop after an address still ends it.
TEST(WrittenAsMeant, AddressesHostsAndWebAddressesStayAsWritten) {
    expectOnEveryServerRoad(
        "en,de,fr,pt",
        {
            {"Mail it to lena.holt@post.example today.", "Mail it to lena.holt@post.example today."},
            {"Write to first.last@example.co.uk.", "Write to first.last@example.co.uk."},
            {"Open https://shop.example.com/list?page=3 now.", "Open https://shop.example.com/list?page=3 now."},
            {"The site shop.example.com is down. We know.", "The site shop.example.com is down. We know."},
            {"Schick es an lena.holt@post.example, bitte.", "Schick es an lena.holt@post.example, bitte."},
            {"Die Seite https://shop.example.de/liste?seite=3 ist neu.",
             "Die Seite https://shop.example.de/liste?seite=3 ist neu."},
            {"Envoie-le à marie.dupont@exemple.fr demain.", "Envoie-le à marie.dupont@exemple.fr demain."},
            {"Mande para joao.silva@exemplo.com.br hoje.", "Mande para joao.silva@exemplo.com.br hoje."},
            {"Besuchen Sie www.beispiel.de. Danke.", "Besuchen Sie www.beispiel.de. Danke."},
            // A jam that only looks like an address still gets its blank.
            {"It works.Next step is ours.", "It works. Next step is ours."},
        });
    expectOnEveryRecogniserRoad({
        {"mail it to lena.holt@post.example today", "Mail it to lena.holt@post.example today."},
        {"open https://shop.example.com/list?page=3 now", "Open https://shop.example.com/list?page=3 now."},
        {"write to first.last@example.co.uk", "Write to first.last@example.co.uk."},
    });
}

// A recogniser's aside goes; the user's own brackets, and code, keep every word.
TEST(WrittenAsMeant, TheUsersOwnBracketsStayAndAsidesGo) {
    expectOnEveryServerRoad(
        "en,de,fr,pt",
        {
            {"Bring both copies (the signed ones) to the desk.", "Bring both copies (the signed ones) to the desk."},
            {"Run `items[0]` (the first one) now.", "Run `items[0]` (the first one) now."},
            {"Die Akte (Band zwei) liegt hier.", "Die Akte (Band 2) liegt hier."},
            {"Traga as cópias (as assinadas) amanhã.", "Traga as cópias (as assinadas) amanhã."},
            {"Le dossier (version finale) est prêt.", "Le dossier (version finale) est prêt."},
            {"[laughs] Hello (inaudible) world", "Hello world"},
            {"(upbeat music) Welcome back. [BLANK_AUDIO]", "Welcome back."},
            {"Er kommt gleich (lacht).", "Er kommt gleich."},
        });
}

// A speaker who starts again straight on leaves one copy: two words said again, "you" or "it" after
// an auxiliary or a verb whose object is a clause, "that" before its clause's subject, a Romance verb.
// What grammar says twice stays.
TEST(WrittenAsMeant, RestartsSaidStraightOnGo) {
    expectOnEveryRecogniserRoad({
        {"did you did you call her", "Did you call her?"},
        {"it is it is fine", "It is fine."},
        {"we need to to the to the store", "We need to the store."},
        {"can you you help me", "Can you help me?"},
        {"i think it it works", "I think it works."},
        {"she said that that we could go", "She said that we could go."},
        {"there there is a leak in the roof", "There is a leak in the roof."},
        {"there there was nothing left", "There was nothing left."},
        // Meant: content words said again, a clause's object and the next clause's subject, grammar's pairs.
        {"thank you thank you", "Thank you thank you."},
        {"i know i know it is late", "I know I know it is late."},
        {"when i saw it it was broken", "When I saw it it was broken."},
        {"if you need it it is on the shelf", "If you need it it is on the shelf."},
        {"i think that that is fine", "I think that that is fine."},
        {"there there it will be fine", "There, there, it will be fine."},
        {"bye bye", "Bye."},
    });
    expectOnEveryServerRoad("en,de,fr,pt",
                            {
                                {"Did you, did you call her?", "Did you call her?"},
                                {"It is it is fine.", "It is fine."},
                                {"C'est c'est fini.", "C'est fini."},
                                {"Vou vou sair.", "Vou sair."},
                                {"Ich bin ich bin müde.", "Ich bin müde."},
                                {"Das ist der, der gestern angerufen hat.", "Das ist der, der gestern angerufen hat."},
                                {"Nous nous sommes rencontrés.", "Nous nous sommes rencontrés."},
                                {"Volto já já.", "Volto já já."},
                                {"O que foi foi.", "O que foi foi."},
                                {"Je pense que c'est c'est fini.", "Je pense que c'est fini."},
                            });
    for (const char* lang : kDesktopLanguages) {
        SCOPED_TRACE(lang);
        expectDelivered(deliveredForOnADesktopIn("fr", lang), {{"Il faut faut manger.", "Il faut manger."},
                                                               {"Ce qui est est bien.", "Ce qui est est bien."}});
        expectDelivered(deliveredForOnADesktopIn("es", lang),
                        {{"Es es que no lo sé.", "Es que no lo sé."},
                         {"Lo que es es lo que hay.", "Lo que es es lo que hay."},
                         {"Vamos vamos, que es tarde.", "Vamos vamos, que es tarde."}});
        expectDelivered(deliveredForOnADesktopIn("it", lang),
                        {{"Sono sono stanco.", "Sono stanco."}, {"Dai dai, che è tardi.", "Dai dai, che è tardi."}});
    }
}

// Reduplications a writer writes, and writes the way a writer does.
TEST(WrittenAsMeant, MeantDoublingsStayWrittenAsAWriterWritesThem) {
    expectOnEveryRecogniserRoad({
        {"the coffee there is so so", "The coffee there is so-so."},
        {"it was a so so movie", "It was a so-so movie."},
        {"okay okay i hear you", "Okay, okay, I hear you."},
        {"my my my look at that", "My, my, look at that."},
        {"that was very very good", "That was very, very good."},
        {"the password is tiger tiger", "The password is tiger tiger."},
        // Restarts beside them still go.
        {"my my phone is dead", "My phone is dead."},
        {"so so we went home", "So we went home."},
    });
    expectOnEveryServerRoad("en,de,fr,pt", {
                                               {"Der Film war sehr sehr lang.", "Der Film war sehr, sehr lang."},
                                               {"Der Film war sehr, sehr lang.", "Der Film war sehr, sehr lang."},
                                               {"C'était très très bien.", "C'était très, très bien."},
                                               {"Foi muito muito bom.", "Foi muito, muito bom."},
                                               {"Okay, okay, I hear you.", "Okay, okay, I hear you."},
                                               {"My, my, what a day.", "My, my, what a day."},
                                               {"Das Passwort ist Tiger Tiger.", "Das Passwort ist Tiger Tiger."},
                                           });
}

// The conditional that inverts like a question, said without its comma, is a statement.
TEST(WrittenAsMeant, AConditionalOpenedLikeAQuestionKeepsItsFullStop) {
    expectOnEveryRecogniserRoad({
        {"should you need help call us", "Should you need help call us."},
        {"should the printer jam again call me", "Should the printer jam again call me."},
        {"had i known i would have come", "Had I known I would have come."},
        {"were it not for you we would be lost", "Were it not for you we would be lost."},
        // Questions stay questions.
        {"should i call you", "Should I call you?"},
        {"should we call them tomorrow", "Should we call them tomorrow?"},
        {"may i come in", "May I come in?"},
        {"were you there yesterday", "Were you there yesterday?"},
    });
}

// A restart the recogniser closed as a sentence at the speaker's pause goes, whichever mark it got;
// a fragment of content words, an answer or a question word stays.
TEST(WrittenAsMeant, ARestartClosedAtAPauseGoes) {
    expectOnEveryServerRoad("en,de,fr,pt",
                            {
                                {"We. We need more time.", "We need more time."},
                                {"Did you? Did you see it?", "Did you see it?"},
                                {"It is. It is late.", "It is late."},
                                {"Okay. So we go. We. We need more time.", "Okay. So we go. We need more time."},
                                {"Wir. Wir brauchen mehr Zeit.", "Wir brauchen mehr Zeit."},
                                {"No. No one came.", "No. No one came."},
                                {"I know. I know it is hard.", "I know. I know it is hard."},
                                {"Why? Why would you do that?", "Why? Why would you do that?"},
                                {"It is. It is.", "It is. It is."},
                                {"We went home. We were tired.", "We went home. We were tired."},
                                // A meant pair split at the pause keeps its sense.
                                {"What it is. Is fine.", "What it is is fine."},
                                {"What I did. Did you see it?", "What I did. Did you see it?"},
                            });
}

}  // namespace
}  // namespace orvel::polish
