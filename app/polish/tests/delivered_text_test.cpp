// Cleanup that knows the language and keeps every number, judged on the text the user gets.
#include "app/polish/tests/delivered_text.h"

namespace orvel::polish {
namespace {

using testing::delivered;
using testing::expectDelivered;
using testing::heardAndDelivered;
using testing::shapedByEngine;

TEST(DeliveredText, FillerEntriesThatAreWordsStay) {
    expectDelivered(delivered, {
        // German "um" is a preposition.
        {"Der Preis stieg um fünf Prozent", "Der Preis stieg um 5 %"},
        {"Wir treffen uns um Viertel nach acht", "Wir treffen uns um Viertel nach acht"},
        {"Ich lerne, um zu arbeiten", "Ich lerne, um zu arbeiten"},
        {"Er kommt um elf", "Er kommt um 11"},
        // After a number an entry of the list is its unit.
        {"Die Schraube ist 5 mm lang", "Die Schraube ist 5 mm lang"},
        {"The lens is 35 mm.", "The lens is 35 mm."},
        {"The screw is five mm long", "The screw is five mm long"},
        // English fillers between words still go.
        {"so um I think we should go", "so I think we should go"},
        {"We, um, go", "We, go"},
        {"I uh need hmm the report", "I need the report"},
        {"we need two um chairs", "we need two chairs"},
    });
}

TEST(DeliveredText, RepeatedNumbersGrammarAndNamesStay) {
    expectDelivered(delivered, {
        {"my number is five five five one two three four", "my number is five five five one two three four"},
        {"call nine one one", "call nine one one"},
        {"we met in twenty twenty", "we met in twenty twenty"},
        {"after twenty twenty one", "after twenty twenty one"},
        {"until twenty twenty", "until twenty twenty"},
        {"Llámame al seis cero cero", "Llámame al seis cero cero"},
        {"null eins sieben zwei, drei drei vier fünf", "0172, 3345"},
        {"Nous nous sommes rencontrés", "Nous nous sommes rencontrés"},
        {"Vous vous trompez", "Vous vous trompez"},
        {"Die Frau, die die Zeitung liest", "Die Frau, die die Zeitung liest"},
        {"Ich weiß, dass das das Beste ist", "Ich weiß, dass das das Beste ist"},
        {"Der Mann, der der Chefin hilft", "Der Mann, der der Chefin hilft"},
        {"Ich weiß, dass sie sie gesehen hat", "Ich weiß, dass sie sie gesehen hat"},
        {"We flew to Bora Bora", "We flew to Bora Bora"},
        // Stutters still collapse.
        {"please close the the door", "please close the door"},
        {"The the cat sat", "The cat sat"},
        {"Ich glaube, sie sie hat es gesehen", "Ich glaube, sie hat es gesehen"},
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
    expectDelivered(heardAndDelivered, {
        {"we meet on march third", "We meet on March third."},
        {"the second of may", "The second of May."},
        {"go to the john", "Go to the john."},
        {"mr will smith called", "Mr Will Smith called."},
        {"open readme dot md", "Open readme.md."},
        {"visit example dot com today", "Visit example.com today."},
        {"the big dot com boom", "The big dot com boom."},
        {"it was an old dot com company", "It was an old dot com company."},
    });
}

TEST(DeliveredText, NumbersComeOutInFormsPeopleWrite) {
    expectDelivered(delivered, {
        {"two million dollars", "2,000,000 dollars"},
        {"ten thousand dollars", "10,000 dollars"},
        {"nine hundred ninety three dollars", "993 dollars"},
        {"quinze heures trente", "15 h 30"},
        {"On se voit à quinze heures trente", "On se voit à 15 h 30"},
        {"Le film dure deux heures", "Le film dure 2 heures"},
        {"El tren sale a las quince horas treinta", "El tren sale a las 15:30"},
        {"La película dura dos horas", "La película dura 2 horas"},
        {"Um neunzehn hundert Uhr", "Um 19:00 Uhr"},
        {"Gib Acht auf den Hund", "Gib Acht auf den Hund"},
        {"Acht Leute kommen", "8 Leute kommen"},
        {"Wir essen um zwanzig hundert dreißig Uhr", "Wir essen um 20:30 Uhr"},
        {"Das kostet zwölf hundert Euro", "Das kostet 1200 Euro"},
    });
}

}  // namespace
}  // namespace orvel::polish
