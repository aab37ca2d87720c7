// Every word of a sentence written in another language than English is kept whole: no English split,
// filler or stutter rule applies to it. Judged on the text the user gets.
#include "app/polish/tests/delivered_text.h"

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

}  // namespace
}  // namespace orvel::polish
