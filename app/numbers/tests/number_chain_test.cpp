/*
 * Tests the number passes working together rather than one at a time. The chain feeds the text
 * through an ordered list of steps, so the result of one is the input of the next, and the tests
 * pin both that order and the final text. The passes are also offered by name for single use, and
 * these are checked too. The last part makes sure that text without numbers passes through each of
 * them untouched, including randomly built text.
 */
#include "app/numbers/number_chain.h"

#include <random>
#include <set>
#include <thread>

#include "app/numbers/chinese_numeral_consistency.h"
#include "app/numbers/english_number_normalizer.h"
#include "app/numbers/number_text_passes.h"
#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

std::string chain(const std::string& text) { return NumberChain::apply(text); }

// Several rows need more than one step: 三.点五 first loses its dot and only then reads as 3.5, and
// the English percentage gets its digits before its sign. The decimal mark follows the spoken
// language, so tres coma cinco keeps a comma.
TEST(NumberChain, WritesSpokenNumbersOfEveryLanguageInWrittenForm) {
    expectRewrites(chain, {
                              {"我有二十五个苹果", "我有25个苹果"},
                              {"一万五千", "1.5万"},
                              {"三点二十分", "3:20"},
                              {"农历八月十五", "农历八月十五"},
                              {"幺三五七九二四零", "13579240"},
                              {"版本四点零点二", "版本4.0.2"},
                              {"三.点五", "3.5"},
                              {"百分之五十", "50%"},
                              {"十二月三十一日", "12月31日"},
                              {"three point five", "3.5"},
                              {"tres coma cinco", "3,5"},
                              {"drei Komma fünf", "3,5"},
                              {"acht Uhr dreißig", "8:30 Uhr"},
                              {"twenty-five percent", "25%"},
                              {"treinta y cinco por ciento", "35 %"},
                              {"um dreißig Prozent", "um 30 %"},
                              {"at seven thirty", "at 7:30"},
                              {"The elf is here", "The elf is here"},
                          });
}

// Guards against shared mutable state inside the passes. The expected values come from the same
// code run on one thread beforehand, so this proves agreement between threads, not correct output.
TEST(NumberChain, GivesTheSameResultsOnManyThreadsAtOnce) {
    const std::vector<std::string> inputs = {
        "我有二十五个苹果", "下午三点二十分",     "幺三五七九二四零",    "three point five",
        "drei Komma fünf",  "acht Uhr dreißig",   "twenty-five percent", "treinta y cinco por ciento",
        "版本四点零点二",   "买了3个苹果和五个梨"};
    std::vector<std::string> expected;
    for (const auto& input : inputs) expected.push_back(ChineseNumeralConsistency::apply(NumberChain::apply(input)));
    // Each thread increments only its own element, and the vector is not resized while they run,
    // so no lock is needed. Four threads with 50 rounds of ten inputs make 2000 comparisons.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the thread may still be
        // starting. The rest is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    if (ChineseNumeralConsistency::apply(NumberChain::apply(inputs[i])) != expected[i]) ++mismatches[t];
                }
            }
        });
    }
    // Joining has to come before the counters are read, and destroying a thread that is still
    // joinable would end the program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

// Shows that the % in the chain result comes from a later step and not from the English pass.
TEST(NumberChain, EnglishPassAloneLeavesThePercentWord) {
    EXPECT_EQ(EnglishNumberNormalizer::apply("twenty-five percent"), "25 percent");
}

// The order affects the result, so a new or moved step must be added here on purpose. stray-dot
// comes first to give the others clean decimals, and percent-form comes last because it needs the
// digits written by the language passes.
TEST(NumberChain, RunsTheStepsInPreparationOrder) {
    std::vector<std::string> tags;
    for (const auto& step : NumberChain::steps()) tags.push_back(step.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"stray-dot", "version-number", "cardinal", "read-out", "spoken-number",
                                              "german-number", "english-number", "percent-form"}));
}

TEST(NumberTextPasses, OffersEveryPassAndTheWholeChainByName) {
    const text::TextPassList passes = textPasses();
    std::set<std::string> names;
    for (const auto& pass : passes) {
        // insert reports false in second if the name was already there, which catches two passes
        // with one name.
        EXPECT_TRUE(names.insert(pass.name).second) << "duplicate " << pass.name;
        EXPECT_FALSE(pass.description.empty()) << pass.name;
    }
    // These names must exist, but further passes may be added without changing the list.
    for (const char* name :
         {"zh-numbers", "percent-form", "en-numbers", "de-numbers", "spoken-shapes", "number-chain"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
    for (const auto& pass : passes) {
        if (pass.name == "number-chain") {
            // The named pass does more than NumberChain::steps() lists: 二十个 becomes 20个 through
            // the chain, while 五个 follows the existing 3个 through the consistency rule.
            EXPECT_EQ(pass.run("买了3个苹果和五个梨，二十个橙子"), "买了3个苹果和5个梨，20个橙子");
        }
    }
}

// Text without a number word or a digit must come back byte for byte from every pass.
class NumberFreeText {
public:
    // A fixed seed gives the same texts on each run with one standard library. Another library may
    // map the same random values to different picks.
    explicit NumberFreeText(std::uint32_t seed) : random_(seed) {}

    // Joins 1 to 24 pieces, with words taking three of the seven choices. Nothing is put between
    // pieces, so neighbours can fuse; a new list entry must not form a number together with
    // another one.
    std::string next() {
        std::string text;
        const int pieces = pick(1, 24);
        for (int i = 0; i < pieces; ++i) {
            switch (pick(0, 6)) {
                case 0:
                case 1:
                case 2: text += word(); break;
                case 3: text += kSeparators[pick(0, std::size(kSeparators) - 1)]; break;
                case 4: text += kOddCharacters[pick(0, std::size(kOddCharacters) - 1)]; break;
                case 5: text += kHan[pick(0, std::size(kHan) - 1)]; break;
                default: text += " "; break;
            }
        }
        return text;
    }

private:
    std::mt19937 random_;

    // Both ends are included, which is why the callers pass the array size minus one.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

    // Upper case, a capital first letter and the listed form are all produced, because the passes
    // also match words regardless of case.
    std::string word() {
        std::string w = kWords[pick(0, std::size(kWords) - 1)];
        switch (pick(0, 3)) {
            case 0:
                // toupper needs a value in the range of unsigned char, and the bytes of letters
                // such as ß are negative where char is signed. In the default C locale those bytes
                // stay unchanged, so the UTF-8 remains valid.
                for (auto& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                break;
            case 1: w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0]))); break;
            default: break;
        }
        return w;
    }

    // Many entries are words the passes react to beside a number, such as percent, Uhr and coma,
    // or contain a number word, such as Elfen and achtzehnte. Plain number words must not be
    // added.
    static constexpr const char* kWords[] = {
        "the",    "a",          "meeting", "report", "percent", "point",  "to",     "and",     "at",      "B",
        "room",   "page",       "km",      "OK",     "Uhr",     "halb",   "Katzen", "der",     "und",     "Haus",
        "Straße", "für",        "pour",    "cent",   "por",     "ciento", "per",    "coma",    "virgule", "minutos",
        "maison", "année",      "día",     "città",  "ciao",    "olá",    "reais",  "привет",  "минут",   "целых",
        "точка",  "процентов",  "iPhone",  "GPT",    "x",       "AB",     "CD",     "dollars", "minutes", "Einsam",
        "Elfen",  "achtzehnte", "oh",      "am",     "pm",      "a.m.",   "issue",  "gate",    "line",    "y",
        "e",      "o",          "I",       "É",      "Ü",       "ß"};
    static constexpr const char* kSeparators[] = {" ",  "  ", "\t", "\n", "\r\n", ",", ".", "-", "'", "、",
                                                  "。", "，", "？", "!",  "%",    "–", "—", "(", ")", ":"};
    // Covers characters of four bytes, combining marks, unusual spaces and percent words in other
    // scripts, where wrong character splitting would show up.
    static constexpr const char* kOddCharacters[] = {"😀",      "👍🏽", "e\u0301", "π",      "λ",
                                                     "ا",      "한",       "あ",      "カ",     "パーセント",
                                                     "퍼센트", "\u00A0",   "\u3000",  "\uFFFD", "𠀀"};
    // Units and markers that matter only next to a numeral; without one they must have no effect.
    static constexpr const char* kHan[] = {"天", "点", "个", "月", "日", "年",   "号",   "第",   "几", "百分之",
                                           "分", "钟", "半", "刻", "时", "星期", "农历", "中秋", "初", "儿"};
};

TEST(NumberChain, ReturnsTextWithoutNumbersByteForByte) {
    // Some sentences come close on purpose: 一直 contains the character for one, and pour cent
    // resembles a percentage. The last entry holds invalid UTF-8, including a three-byte character
    // cut short, and its bytes must survive as well.
    const std::vector<std::string> sentences = {
        "Please send the report to the team before the meeting.",
        "Ich habe das Haus in der Straße gesehen, halb so groß.",
        "La réunion est reportée à demain matin, pour cent raisons.",
        "¿Dónde está la estación de tren?",
        "Il progetto è quasi finito, manca poco.",
        "Obrigado pela ajuda com o relatório.",
        "Привет, как дела? Целых дней нет, точка.",
        "今天天气很好，我们去公园散步吧。",
        "这个问题到底是什么？",
        "我一直在等你，第几个都行。",
        "iPhone und GPT sind Namen, keine Zahlen.",
        "Elfen, Einsam und Punktzahl bleiben Wörter.",
        "",
        " \t\n ",
        "broken \xFF\xFE bytes \xE4\xB8 stay",
    };
    const text::TextPassList passes = textPasses();
    // The chain and each single pass are checked, because a change made by one step could be
    // hidden or undone by a later one. The pass name in the message shows which one altered the
    // text.
    auto expectUnchanged = [&](const std::string& text) {
        EXPECT_EQ(NumberChain::apply(text), text);
        for (const auto& pass : passes) EXPECT_EQ(pass.run(text), text) << pass.name;
    };
    for (const auto& sentence : sentences) expectUnchanged(sentence);
    NumberFreeText generator(20261216);
    for (int i = 0; i < 400; ++i) expectUnchanged(generator.next());
}

}  // namespace
}  // namespace orvel::numbers
