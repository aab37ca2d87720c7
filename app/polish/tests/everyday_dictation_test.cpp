// Everyday dictation in each language, as people say it (times, dates, money, percentages, phone
// numbers, versions, lists, names after titles, the pronoun "one", words that sound like numbers),
// judged on the text the user gets. English is fed as the recogniser hears it: bare lower-case words,
// shaped by the engine; the other languages as a transcription server writes them, each for a speaker of
// that language.
#include "app/polish/tests/delivered_text.h"

namespace orvel::polish {
namespace {

using testing::delivered;
using testing::deliveredFor;
using testing::expectDelivered;
using testing::heardAndDelivered;

// Many rows are near misses of one another, so a rule that is widened for one shows up in another:
// "may fifth" is a month but "may leave" is a verb, "mr will smith" holds a name but "the john"
// does not, and "example dot com" is joined while "dot com boom" stays as words. The doubled "had
// had" must also survive any clean-up of repeated words.
TEST(EverydayDictation, English) {
    // Each pair is the input and the exact text expected for it. Bare words gain a capital and a
    // full stop here. Digits need a cue beside the number: "three thirty p m" gives 3:30 p.m. and
    // "room four one two" gives 412, but "at eight", "two tickets" and "four to two" have none and
    // stay words. A seven-digit number read out singly stays in words too.
    expectDelivered(
        heardAndDelivered,
        {
            {"my number is five five five one two three four", "My number is five five five one two three four."},
            {"call nine one one", "Call nine one one."},
            {"we met in twenty twenty", "We met in twenty twenty."},
            {"after twenty twenty one", "After twenty twenty one."},
            {"the meeting is at three thirty p m on march third", "The meeting is at 3:30 p.m. on March third."},
            {"let us meet on may fifth at ten a m", "Let us meet on May fifth at 10 a.m."},
            {"the report is due on the second of may", "The report is due on the second of May."},
            {"you may leave after lunch", "You may leave after lunch."},
            {"the invoice comes to two million dollars", "The invoice comes to 2,000,000 dollars."},
            {"we raised ten thousand dollars last year", "We raised 10,000 dollars last year."},
            {"the price went up by twenty five percent", "The price went up by 25%."},
            {"sales fell by three point five percent this quarter", "Sales fell by 3.5% this quarter."},
            {"please install version two point four point one", "Please install version 2.4.1."},
            {"mr will smith called about the contract", "Mr Will Smith called about the contract."},
            {"dr john smith is on leave until friday", "Dr John Smith is on leave until Friday."},
            {"ask mrs jones to send the slides", "Ask Mrs Jones to send the slides."},
            {"one should always back up the files", "One should always back up the files."},
            {"i need two tickets for the show", "I need two tickets for the show."},
            {"we won the game four to two", "We won the game four to two."},
            {"i ate at eight and left at nine", "I ate at eight and left at nine."},
            {"please go to room four one two on the fourth floor", "Please go to room 412 on the fourth floor."},
            {"open readme dot md and fix the typo", "Open readme.md and fix the typo."},
            {"visit example dot com for details", "Visit example.com for details."},
            {"the big dot com boom", "The big dot com boom."},
            {"i had had enough of that", "I had had enough of that."},
            {"go to the john and come back", "Go to the john and come back."},
            {"the hotel gave us a terry cloth towel", "The hotel gave us a terry cloth towel."},
            {"the billy goat ate the grass", "The billy goat ate the grass."},
            {"we need to jimmy the lock", "We need to jimmy the lock."},
        });
    // Written by a transcription server (its names and units: DeliveredText).
    expectDelivered(delivered, {
                                   {"So, um, I think we should go", "So, I think we should go"},
                               });
}

// Input is already punctuated, so no full stop is added where the server wrote none. Two rows
// guard real words that look like noise: "der der" is a pronoun followed by an article, not a
// stutter, and the "Um" that opens a time is a preposition, not the English filler.
TEST(EverydayDictation, German) {
    // Spoken digits are joined as a string, not summed, so the leading zero of 0151 survives and
    // the comma still separates the groups. Elsewhere values are built up: "neun hundert fünfzig"
    // is 9 × 100 + 50 = 950, and "vier und zwanzig" is 4 + 20 = 24. Before "Uhr", "neunzehn
    // hundert" is the time 19:00, not 1900. "Komma" gives 3,5 but "Punkt" in a version gives 3.2.
    expectDelivered(
        deliveredFor("de"),
        {
            {"Meine Nummer ist null eins fünf eins, zwei drei vier fünf sechs", "Meine Nummer ist 0151, 23456"},
            {"Der Mann, der der Chefin hilft, ist nett", "Der Mann, der der Chefin hilft, ist nett"},
            {"Um neunzehn hundert Uhr essen wir", "Um 19:00 Uhr essen wir"},
            {"Der Zug fährt um acht Uhr dreißig ab", "Der Zug fährt um 8:30 Uhr ab"},
            {"Der Termin ist um halb neun", "Der Termin ist um halb neun"},
            {"Die Miete beträgt neun hundert fünfzig Euro im Monat", "Die Miete beträgt 950 Euro im Monat"},
            {"Wir haben zwanzig Prozent mehr verkauft", "Wir haben 20 % mehr verkauft"},
            {"Bitte installiere Version drei Punkt zwei", "Bitte installiere Version 3.2"},
            {"Herr Müller kommt am dritten Mai", "Herr Müller kommt am dritten Mai"},
            {"Das Treffen ist am zwölften März", "Das Treffen ist am zwölften März"},
            {"Ich brauche Milch, Eier und Brot", "Ich brauche Milch, Eier und Brot"},
            {"Wir sind zu zweit", "Wir sind zu zweit"},
            {"Er ist vier und zwanzig Jahre alt", "Er ist 24 Jahre alt"},
            {"Die Temperatur liegt bei drei Komma fünf Grad", "Die Temperatur liegt bei 3,5 Grad"},
            {"Frau Schmidt hat heute Geburtstag", "Frau Schmidt hat heute Geburtstag"},
        });
}

// "Vous vous" and "Nous nous" are a subject followed by its reflexive pronoun, so removing
// repeated words would damage correct sentences. The phone number is expected wholly in words:
// turning only some of its groups into digits would leave a mixture.
TEST(EverydayDictation, French) {
    // Digits appear where a unit follows: "vingt-cinq euros" is 20 + 5 = 25 euros, and the same
    // holds for "ans", "minutes", "degrés" and "kilos". "deux cafés", the date "trois mars" and
    // the score "trois à un" have no such unit and stay as said. A time takes the French form, 8 h
    // 15, not the colon used for German.
    expectDelivered(deliveredFor("fr"),
                    {
                        {"Vous vous souvenez de lui", "Vous vous souvenez de lui"},
                        {"Nous nous voyons le trois mars", "Nous nous voyons le trois mars"},
                        {"Le train part à huit heures quinze", "Le train part à 8 h 15"},
                        {"Ça coûte vingt-cinq euros", "Ça coûte 25 euros"},
                        {"Les prix ont augmenté de dix pour cent", "Les prix ont augmenté de 10 %"},
                        {"Mon numéro est le zéro six, douze, trente-quatre, cinquante-six, soixante-dix-huit",
                         "Mon numéro est le zéro six, douze, trente-quatre, cinquante-six, soixante-dix-huit"},
                        {"Madame Dupont arrive demain", "Madame Dupont arrive demain"},
                        {"Monsieur Martin a appelé", "Monsieur Martin a appelé"},
                        {"J'ai acheté du pain, du lait et des œufs", "J'ai acheté du pain, du lait et des œufs"},
                        {"On doit toujours sauvegarder les fichiers", "On doit toujours sauvegarder les fichiers"},
                        {"Il a vingt ans", "Il a 20 ans"},
                        {"La réunion dure trente minutes", "La réunion dure 30 minutes"},
                        {"Il fait trois virgule cinq degrés", "Il fait 3,5 degrés"},
                        {"Je voudrais deux cafés, s'il vous plaît", "Je voudrais deux cafés, s'il vous plaît"},
                        {"Nous avons gagné trois à un", "Nous avons gagné trois à un"},
                        {"Le colis pèse cinq kilos", "Le colis pèse 5 kilos"},
                    });
}

// "Uno" opening a sentence is the pronoun "one" and must not become 1. Clock times, "cinco de
// mayo" and the score also stay in words, although "cinco minutos" becomes 5 minutos, so the word
// after the number decides, not the number itself.
TEST(EverydayDictation, Spanish) {
    // In "un diez por ciento" the article stays and only the number and its unit change, giving
    // "un 10 %". "dos punto uno" after "versión" becomes 2.1, while "tres coma cinco" becomes 3,5.
    // A number whose noun comes before it ("piso cuatro") or that has no noun at all ("Somos
    // doce") is left alone.
    expectDelivered(deliveredFor("es"),
                    {
                        {"Mi número es seis cero cero, uno dos tres, cuatro cinco seis",
                         "Mi número es seis cero cero, uno dos tres, cuatro cinco seis"},
                        {"La reunión es a las tres y media", "La reunión es a las tres y media"},
                        {"El vuelo sale a las diez", "El vuelo sale a las diez"},
                        {"Cuesta veinticinco euros", "Cuesta 25 euros"},
                        {"Los precios subieron un diez por ciento", "Los precios subieron un 10 %"},
                        {"Compré dos kilos de tomates", "Compré 2 kilos de tomates"},
                        {"Instala la versión dos punto uno", "Instala la versión 2.1"},
                        {"El señor García llamó ayer", "El señor García llamó ayer"},
                        {"La señora López llega mañana", "La señora López llega mañana"},
                        {"Necesito leche, huevos y pan", "Necesito leche, huevos y pan"},
                        {"Nos vemos el cinco de mayo", "Nos vemos el cinco de mayo"},
                        {"Tengo treinta años", "Tengo 30 años"},
                        {"Ganamos tres a uno", "Ganamos tres a uno"},
                        {"Uno nunca sabe lo que pasa", "Uno nunca sabe lo que pasa"},
                        {"La temperatura es de tres coma cinco grados", "La temperatura es de 3,5 grados"},
                        {"Espera cinco minutos por favor", "Espera 5 minutos por favor"},
                        {"El paquete pesa cuatro kilos", "El paquete pesa 4 kilos"},
                        {"Somos doce en la oficina", "Somos doce en la oficina"},
                        {"Vivo en el piso cuatro", "Vivo en el piso cuatro"},
                    });
}

// The character 点 has several readings here, told apart by context: an hour in 八点出发, a decimal
// point in 三点五兆, a version separator in 四点零点二, and part of "little by little" in 一点一点. The same
// words 三点五分 give 3:05 before 出发 but 3.5 分 after 得了, so a change to either rule must be checked
// against both rows.
TEST(EverydayDictation, Chinese) {
    // Digits read one by one are copied in order, with 幺 as 1, so 二零二四年 is 2024 年. Numbers with 十
    // go by place value: 二十五 is 2 × 10 + 5 = 25. 百分之 stands before its number, yet the % sign goes
    // after it. Not every count changes: 十二个人 becomes 12, but 一个人, 两周, 十分钟 and the room number
    // stay in words.
    expectDelivered(deliveredFor("zh"), {
                                            {"我的电话是幺三八零零一三八零零零", "我的电话是 13800138000"},
                                            {"会议在下午三点半开始", "会议在下午 3 点半开始"},
                                            {"我们三点五分出发", "我们 3:05 出发"},
                                            {"明天早上八点出发", "明天早上 8 点出发"},
                                            {"价格上涨了百分之二十五", "价格上涨了 25%"},
                                            {"今年的销售额增长了百分之十", "今年的销售额增长了 10%"},
                                            {"这个东西卖二十五块", "这个东西卖 25 块"},
                                            {"请安装版本四点零点二", "请安装版本 4.0.2"},
                                            {"他今年三十岁了", "他今年 30 岁了"},
                                            {"我们五月五号见面", "我们 5 月 5 号见面"},
                                            {"今天是二零二四年三月三号", "今天是 2024 年 3 月 3 号"},
                                            {"王先生明天来", "王先生明天来"},
                                            {"我要买牛奶、鸡蛋和面包", "我要买牛奶、鸡蛋和面包"},
                                            {"这个文件有三点五兆", "这个文件有 3.5 兆"},
                                            {"我等了十分钟", "我等了十分钟"},
                                            {"我们一共有十二个人", "我们一共有 12 个人"},
                                            {"房间号是四一二", "房间号是四一二"},
                                            {"他得了三点五分", "他得了 3.5 分"},
                                            {"我们一点一点地进步", "我们一点一点地进步"},
                                            {"我一个人去", "我一个人去"},
                                            {"这个项目需要两周", "这个项目需要两周"},
                                        });
}

// Hundreds and thousands in French, Spanish, Italian and Portuguese: the whole number in digits before
// a unit, or every word left as said; never the tens alone.
TEST(EverydayDictation, RomanceHundredsAndThousands) {
    // One call covers several languages mixed in one list; Portuguese is not among the codes
    // passed, yet its sentences must come out in digits as well. "huit cent cinquante" is 8 × 100
    // + 50 = 850; converting the tens alone would give "huit cent 50". Split and joined spellings
    // agree: "duecento cinquanta" and "duecentocinquanta" are both 250. Grouping differs: 200 000
    // in French, 20.000 in Italian and Portuguese, and no mark in the four-digit 2500.
    expectDelivered(deliveredFor("fr,es,it"),
                    {
                        {"Le loyer est de huit cent cinquante euros par mois.", "Le loyer est de 850 euros par mois."},
                        {"Il a roulé cent vingt kilomètres.", "Il a roulé 120 kilomètres."},
                        {"La maison coûte deux cent mille euros.", "La maison coûte 200 000 euros."},
                        {"Ça coûte vingt euros cinquante.", "Ça coûte 20,50 €."},
                        {"El alquiler sube a setecientos cincuenta euros.", "El alquiler sube a 750 euros."},
                        {"El billete cuesta ciento veinte euros.", "El billete cuesta 120 euros."},
                        {"Gané dos mil quinientos euros.", "Gané 2500 euros."},
                        {"Cuesta veinte euros con cincuenta.", "Cuesta 20,50 €."},
                        {"Costa duecento cinquanta euro.", "Costa 250 euro."},
                        {"Ho pagato duecentocinquanta euro.", "Ho pagato 250 euro."},
                        {"La macchina costa ventimila euro.", "La macchina costa 20.000 euro."},
                        {"O aluguel é de oitocentos e cinquenta reais.", "O aluguel é de 850 reais."},
                        {"Paguei cento e vinte euros.", "Paguei 120 euros."},
                        {"O carro custa vinte mil euros.", "O carro custa 20.000 euros."},
                    });
}

// Cents said after the euros end the amount: the end, a mark or a cents word follows them. Before any
// other word the number belongs to what follows, and the words stay as said.
TEST(EverydayDictation, CentsEndTheAmount) {
    // "céntimos" is absorbed into the amount, giving 20,50 €. In the discount row "diez" belongs
    // to "por ciento", so the result is 20 euros and a separate 10 %, not 20,10 €. Before "amigos"
    // the number is not cents either, and it keeps its words.
    expectDelivered(deliveredFor("es"),
                    {
                        {"Cuesta veinte euros con cincuenta céntimos.", "Cuesta 20,50 €."},
                        {"El billete cuesta veinte euros con diez por ciento de descuento.",
                         "El billete cuesta 20 euros con 10 % de descuento."},
                        {"Gasté cien euros con veinte amigos.", "Gasté 100 euros con veinte amigos."},
                    });
    // French has no joining word like "con", so only what follows the second number shows whether
    // it is cents. A comma closes the amount, and 20 and 50 become 20,50 €. "fois" does not: "cent
    // euros vingt fois" must not turn into 100,20 €, so just the 100 is written in digits.
    expectDelivered(deliveredFor("fr"),
                    {
                        {"Ça coûte vingt euros cinquante, pas plus.", "Ça coûte 20,50 €, pas plus."},
                        {"Il a payé cent euros vingt fois de suite.", "Il a payé 100 euros vingt fois de suite."},
                        {"J'ai perdu dix euros vingt fois.", "J'ai perdu 10 euros vingt fois."},
                    });
}

// Both hours of a range are written alike.
TEST(EverydayDictation, ChineseRangeOfHours) {
    // 下午 or 早上 stands only before the first hour, so the second must take its form from the first;
    // judged alone it could leave a mixture such as 3 点到五点. The hour itself is not shifted to a
    // 24-hour clock: 下午三点 stays 3 点.
    expectDelivered(deliveredFor("zh"), {
                                            {"我们下午三点到五点开会", "我们下午 3 点到 5 点开会"},
                                            {"明天早上八点到十点有课", "明天早上 8 点到 10 点有课"},
                                        });
}

// A filler at the start or the end of a sentence goes, and the sentence keeps its capital and its mark.
TEST(EverydayDictation, FillersAtTheEdgesOfASentence) {
    // The capital belongs to the first word that remains, so "um so the meeting" must give "So",
    // not "so". At the other end the full stop must close up to "go", with no gap where the filler
    // stood.
    expectDelivered(heardAndDelivered,
                    {
                        {"um so the meeting is moved to friday", "So the meeting is moved to Friday."},
                        {"i think we should go um", "I think we should go."},
                        {"uh please send me the file", "Please send me the file."},
                    });
    // Which marks go depends on whose they are. In "now, uh." the comma that set off the filler
    // goes and the full stop stays, and "free, um?" keeps its question mark because the whole
    // sentence asks. "Hmm?" and "Um!" stand alone, so their marks leave with them. The next word
    // then opens the sentence: "Um... so where" becomes "So where".
    expectDelivered(delivered,
                    {
                        {"The meeting is moved. Uh, we need a new room.", "The meeting is moved. We need a new room."},
                        {"Um, we will call you back.", "We will call you back."},
                        {"We should leave now, uh.", "We should leave now."},
                        {"Is the room free, um?", "Is the room free?"},
                        // A filler that opens a sentence takes its own marks with it.
                        {"Um... let me check the calendar.", "Let me check the calendar."},
                        {"Okay. Um... so where were we?", "Okay. So where were we?"},
                        {"Hmm? What did you say?", "What did you say?"},
                        {"We are done. Um! Thanks everyone.", "We are done. Thanks everyone."},
                    });
}

// German "um" that opens a short phrase is the preposition; Portuguese "um" is "one".
TEST(EverydayDictation, UmThatIsAWord) {
    // No language is passed here, so the text itself has to show that "um" is a word. Compare "Um,
    // we will call you back." in the filler test, where a comma follows and the word is dropped.
    // The Portuguese row has it in mid-sentence, where dropping it would lose the article before
    // "carro".
    expectDelivered(delivered, {
                                   {"Um jeden Preis.", "Um jeden Preis."},
                                   {"Um Hilfe bitten.", "Um Hilfe bitten."},
                                   {"Um Himmels willen!", "Um Himmels willen!"},
                                   {"Um Gottes willen!", "Um Gottes willen!"},
                                   {"Eu tenho um carro novo.", "Eu tenho um carro novo."},
                               });
    // Where the user speaks German and not English, "um" is a word wherever it stands.
    EXPECT_EQ(deliveredFor("de")("Um Tim."), "Um Tim.");
    // The same two words as in the check above, now without German as the chosen language: here
    // "Um" is a filler and goes. The pair shows that for so short a text the language setting
    // decides the result, so the two checks should be kept together.
    EXPECT_EQ(delivered("Um Tim."), "Tim.");
}

// Spoken languages never chosen are guessed from the desktop's language; text that reads as English
// is English whatever the guess, so its "um" goes there too.
TEST(EverydayDictation, EnglishUmOnAGermanOrPortugueseDesktop) {
    // In both desktop languages "um" is a real word, so a guess taken from the locale alone would
    // keep it. The sentence has one at each end, so both removals are tested under each locale.
    for (const char* desktop : {"de_DE.UTF-8", "pt_BR.UTF-8"}) {
        // The helper takes the locale and returns the function that is then called with the words.
        // Streaming the locale into the check makes a failure show which pass of the loop it came
        // from.
        EXPECT_EQ(testing::heardOnADesktopIn(desktop)("um so the meeting is moved to friday um"),
                  "So the meeting is moved to Friday.")
            << desktop;
    }
    // The counterpart to the loop: this text is too short to read as English, so the German guess
    // from the desktop holds and "Um" stays. With no desktop language given, the earlier test
    // expects plain "Tim." for the same input.
    EXPECT_EQ(testing::deliveredOnADesktopIn("de_DE.UTF-8")("Um Tim."), "Um Tim.");
}

// German writers group a number from 10.000 up, whether it was said in several words or written as
// one; a price keeps its cents after a comma, and an identifier has no thousands dot.
TEST(EverydayDictation, GermanLargeNumbersGrouped) {
    // "hundert fünfzig tausend" is (100 + 50) × 1000 = 150.000, while 250 is below the grouping
    // limit. "neunzehn Euro neunundneunzig" becomes 19,99 Euro, keeping the word where the French
    // and Spanish prices take the € sign. "Mal" after the second number stops it from being cents,
    // so the result is 10 Euro 20 Mal, not 10,20. The postcode is 10 × 1000 + 100 + 17 = 10117:
    // large enough for a dot, but "Postleitzahl" marks it as an identifier.
    expectDelivered(deliveredFor("de"),
                    {
                        {"Das Auto kostet zwanzig tausend Euro", "Das Auto kostet 20.000 Euro"},
                        {"Die Firma hat hundert fünfzig tausend Kunden", "Die Firma hat 150.000 Kunden"},
                        {"Das Auto kostet zwanzigtausend Euro.", "Das Auto kostet 20.000 Euro."},
                        {"Die Rechnung beträgt zweihundertfünfzig Euro.", "Die Rechnung beträgt 250 Euro."},
                        {"Das kostet neunzehn Euro neunundneunzig.", "Das kostet 19,99 Euro."},
                        {"Das kostet zehn Euro zwanzig Mal.", "Das kostet 10 Euro 20 Mal."},
                        {"Meine Postleitzahl ist zehntausendeinhundertsiebzehn.", "Meine Postleitzahl ist 10117."},
                    });
}

}  // namespace
}  // namespace orvel::polish
