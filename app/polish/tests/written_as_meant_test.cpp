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
    expectOnEveryServerRoad("en,de,fr,pt",
                            {
                                {"Mail it to lena.holt@post.example today.", "Mail it to lena.holt@post.example today."},
                                {"Write to first.last@example.co.uk.", "Write to first.last@example.co.uk."},
                                {"Open https://shop.example.com/list?page=3 now.",
                                 "Open https://shop.example.com/list?page=3 now."},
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
    expectOnEveryServerRoad("en,de,fr,pt",
                            {
                                {"Bring both copies (the signed ones) to the desk.",
                                 "Bring both copies (the signed ones) to the desk."},
                                {"Run `items[0]` (the first one) now.", "Run `items[0]` (the first one) now."},
                                {"Die Akte (Band zwei) liegt hier.", "Die Akte (Band 2) liegt hier."},
                                {"Traga as cópias (as assinadas) amanhã.", "Traga as cópias (as assinadas) amanhã."},
                                {"Le dossier (version finale) est prêt.", "Le dossier (version finale) est prêt."},
                                {"[laughs] Hello (inaudible) world", "Hello world"},
                                {"(upbeat music) Welcome back. [BLANK_AUDIO]", "Welcome back."},
                                {"Er kommt gleich (lacht).", "Er kommt gleich."},
                            });
}

}  // namespace
}  // namespace orvel::polish
