/*
 * Checks the guard that decides whether a polished text still says what the speaker said. Both
 * texts are cut into comparison units and aligned, and the alignment shows dropped, added, swapped
 * or translated words. A rejection carries its kind and numbers, from which the log line and the
 * user's sentence are made. If only isolated words were swapped, restoration puts the spoken ones
 * back and runs the guard again through a callback.
 */
#include "app/polish/polish_trust_guard.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/text/edit_distance.h"

namespace orvel::polish {
namespace {

using G = PolishTrustGuard;
using R = PolishRejection;

TEST(PolishTrustGuardUnits, CutsTextsIntoComparisonUnits) {
    struct Case {
        const char* text;
        std::vector<std::string> units;
    };
    // Han and kana characters are units of their own, while Latin and Hangul runs stay whole.
    // Punctuation splits, so 3.5 gives two units and an apostrophe leaves a lone s. Full-width
    // letters are lowered but not narrowed, and full-width digits give no unit.
    const Case cases[] = {
        {"Ich habe 3.5 Äpfel, 你好!", {"ich", "habe", "3", "5", "äpfel", "你", "好"}},
        {"Apple-Pie's best", {"apple", "pie", "s", "best"}},
        {"ＡＢＣ１２３", {"ａｂｃ"}},
        {"第三章", {"第", "三", "章"}},
        {"カタカナ", {"カ", "タ", "カ", "ナ"}},
        {"한국어", {"한국어"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(G::units(c.text), c.units) << c.text;
}

// Units are lowered for comparison, while begin and end are byte offsets into the untouched text.
// That is how a repair can recover the capital in Jonas, or cut out a three-byte character whole.
TEST(PolishTrustGuardUnits, SpansPointAtTheOriginalSpelling) {
    const std::string text = "Call Jonas, 马上";
    const auto spans = G::unitSpans(text);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[1].unit, "jonas");
    EXPECT_EQ(text.substr(spans[1].begin, spans[1].end - spans[1].begin), "Jonas");
    EXPECT_EQ(text.substr(spans[3].begin, spans[3].end - spans[3].begin), "上");
}

TEST(PolishTrustGuardUnits, CanonicallyEquivalentSpellingsAreTheSameUnit) {
    EXPECT_EQ(G::units("caf\xC3\xA9"), G::units("cafe\xCC\x81"));  // precomposed é and e + combining acute
}

TEST(PolishTrustGuardUnits, NumeralEquality) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The comparison works in both directions but accepts only the plain form: a leading zero, 一十
    // for ten and a full-width digit are all refused.
    const Case cases[] = {{"三", "3", true}, {"3", "三", true},   {"两", "2", true},     {"十", "10", true},
                          {"零", "0", true}, {"三", "03", false}, {"十", "一十", false}, {"三", "4", false},
                          {"", "3", false},  {"天", "3", false},  {"三", "３", false}};
    for (const auto& c : cases) EXPECT_EQ(G::isSameNumeralValue(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(PolishTrustGuardAlignment, ScriptCrossingsAndSwaps) {
    const auto o = G::units("open the file");
    // The second text gives three units, open, 文 and 件, so the cheapest alignment pairs the with 文
    // and file with 件. The two searches report different ends of it: the first returns the later
    // pair, the second the earlier one.
    const auto p = G::units("open 文件");
    EXPECT_EQ(G::firstScriptCrossingFine(o, p, false), (G::UnitPair{"file", "件"}));
    EXPECT_EQ(G::firstScriptCrossingFine(o, p, true), (G::UnitPair{"file", "件"}));
    EXPECT_EQ(G::latinCrossingOnOptimalAlignment(o, p), (G::UnitPair{"the", "文"}));

    // A Han numeral standing for its digits is no crossing.
    EXPECT_FALSE(G::firstScriptCrossingFine(G::units("3 apples"), G::units("三 apples"), false));
    EXPECT_FALSE(G::latinCrossingOnOptimalAlignment(G::units("3 apples"), G::units("三 apples")));

    EXPECT_TRUE(G::firstLatinSubstitutionIndices({"colour"}, {"color"}));
    // A lone s against its is not reported as a swap, though a against the is. Short words are
    // therefore not exempt as such.
    EXPECT_FALSE(G::firstLatinSubstitutionIndices({"s"}, {"its"}));
    EXPECT_TRUE(G::firstLatinSubstitutionIndices({"a"}, {"the"}));
    // The backward walk meets the last swap in reading order first.
    EXPECT_EQ(G::firstLatinSubstitutionIndices(G::units("red big car"), G::units("blue big bus")),
              (G::IndexPair{2, 2}));
}

TEST(PolishTrustGuardAlignment, DroppedRunsAndAlignedFlags) {
    const auto o = G::units("a b c d e");
    // Keeping only a and e leaves b, c and d as one run of three. With the arguments reversed
    // there is nothing to drop, so added units do not count.
    EXPECT_EQ(G::longestDroppedRun(o, G::units("a e")), 3u);
    EXPECT_EQ(G::longestDroppedRun(o, {}), 5u);
    EXPECT_EQ(G::longestDroppedRun({}, o), 0u);
    // One flag for each polished unit, not for each original one: x stands in for b and is the
    // only one unaligned.
    EXPECT_EQ(G::alignedFlags(o, G::units("a x c")), (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(G::alignedFlags(o, {}));
    EXPECT_FALSE(G::firstScriptCrossingFine(o, {}, false));
    EXPECT_EQ(text::editDistance(o, G::units("a x c d")), 2u);
    EXPECT_EQ(text::editDistance(G::Units{}, o), 5u);
    // The blank unit is ignored, leaving two shared units against a longer side of three. If
    // nothing but blanks remains, the similarity is 0.
    EXPECT_DOUBLE_EQ(G::similarity({"a", " ", "b"}, {"a", "b", "c"}), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(G::similarity({" "}, {"a"}), 0.0);
}

TEST(PolishTrustGuardAlignment, InputsPastTheCellLimitGiveEmptyAnswersQuickly) {
    // 2,001 × 2,000 = 4,002,000 cells, just past the limit.
    G::Units o(2001), p(2000);
    // Every original unit is Latin and every polished one Han, so a crossing certainly exists. The
    // empty answers below can come only from the size limit.
    for (std::size_t k = 0; k < o.size(); ++k) o[k] = "w" + std::to_string(k);
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = "文";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(G::alignedFlags(o, p));
    EXPECT_EQ(G::longestDroppedRun(o, p), 0u);
    EXPECT_FALSE(G::firstScriptCrossingFine(o, p, false));
    EXPECT_FALSE(G::firstScriptCrossingFine(o, p, true));
    EXPECT_FALSE(G::latinCrossingOnOptimalAlignment(o, p));
    EXPECT_FALSE(G::firstLatinSubstitutionIndices(o, p));
    EXPECT_FALSE(G::unrelatedRejection(o, p));
    // A coarse bound showing that the calls return early instead of filling a table of four
    // million cells.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // One unit fewer fits, and the table-based search does run.
    o.pop_back();
    // 2,000 × 2,000 is exactly 4,000,000 cells, so the limit itself is still allowed.
    EXPECT_TRUE(G::latinCrossingOnOptimalAlignment(o, p));
}

TEST(PolishTrustGuardRejection, ChecksTable) {
    struct Case {
        std::string original;
        std::string polished;
        PolishLevel level;
        std::optional<R> expected;
    };
    const std::string ten = "一二三四五六七八九十";
    const std::string twentySix = "春夏秋冬东南西北上下左右前后天地日月山川江河湖海风雨";
    // The numbers in the expected values come from the texts: dropping "the" is one word of three
    // letters, adding "Thanks" one word of six. A question particle is invented only if it was not
    // spoken. At eight units, three aligned are unrelated and four pass. The unbounded level lets
    // half the text go but still refuses a reply without any units.
    const Case cases[] = {
        {"hello", "", PolishLevel::standard, R::emptyReply()},
        {"hello", "!!", PolishLevel::unbounded, R::emptyReply()},
        {"", "", PolishLevel::standard, std::nullopt},
        {"我想让你来", "我想你来", PolishLevel::standard, R::droppedCausative(1)},
        {"please send the report today", "please send report today", PolishLevel::standard, R::droppedWords(1, 3)},
        {"你明天来", "你明天来吗？", PolishLevel::standard, R::inventedQuestionParticle(1)},
        {"你明天来吗", "你明天来吗？", PolishLevel::standard, std::nullopt},
        {"Send it today", "Send it today. Thanks!", PolishLevel::standard, R::appendedWords(1, 6)},
        {"open the file", "open 文件", PolishLevel::standard, R::translated("file", "件")},
        {"please call Jonas today", "please call Jonah today", PolishLevel::standard, R::substituted("jonas", "jonah")},
        // Thirteen characters dropped in the middle: truncated; twelve go on to the drift check.
        {twentySix, twentySix.substr(0, 3 * 6) + twentySix.substr(3 * 19), PolishLevel::standard, R::truncated(13, 12)},
        {twentySix, twentySix.substr(0, 3 * 6) + twentySix.substr(3 * 18), PolishLevel::standard, std::nullopt},
        // Drift at m = 10: 8 edits pass the drift check (0.8 <= 0.8) and meet the unrelated check.
        {ten, "一二甲乙丙丁戊己庚辛", PolishLevel::standard, R::unrelated(2, 10)},
        {ten, "一二三甲乙丙丁戊己庚", PolishLevel::standard, R::unrelated(3, 10)},
        {"春夏秋冬东南西北", "春夏秋甲乙丙丁戊", PolishLevel::standard, R::unrelated(3, 8)},
        {"春夏秋冬东南西北", "春夏秋冬乙丙丁戊", PolishLevel::standard, std::nullopt},
        {ten + twentySix, ten + twentySix + ten + twentySix, PolishLevel::standard, R::repeatedSpan(10, 2)},
        {twentySix, twentySix.substr(0, 3 * 13), PolishLevel::unbounded, std::nullopt},
    };
    // The cuts in the table use multiples of three because each of these Han characters takes
    // three bytes in UTF-8; any other offset would split a character.
    for (const auto& c : cases) {
        const auto got = G::rejection(c.original, c.polished, c.level);
        EXPECT_EQ(got, c.expected) << c.original << " -> " << c.polished << " got "
                                   << (got ? G::describe(*got) : std::string("none"));
    }
    // Ratio and limit of the drift case, to three decimals.
    const auto drifted = G::rejection(ten, "一甲乙丙丁戊己庚辛壬", PolishLevel::standard);
    ASSERT_TRUE(drifted);
    // Only 一 survives, so nine of ten units are edited: 0.9 is over the limit of 0.8, where eight
    // edits were not.
    EXPECT_EQ(G::describe(*drifted), "drifted ratio=0.900 limit=0.800");
}

TEST(PolishTrustGuardRejection, SentenceScaleCountsSentenceEnds) {
    // The original has no sentence end and the reply has two. Equal counts pass, whether both are
    // zero or both one.
    EXPECT_EQ(G::appendedTailRejection("好的", "好的。我明白了。", G::Scale::sentence), R::appendedTail(0, 2));
    EXPECT_FALSE(G::appendedTailRejection("好的。", "好的。", G::Scale::sentence));
    EXPECT_FALSE(G::appendedTailRejection("好的", "好的", G::Scale::sentence));
}

TEST(PolishTrustGuardRestoration, PutsSwappedWordsBack) {
    // The callback returns a rejection, or nothing when the candidate is acceptable. It judges
    // each candidate against the spoken original, not against the model's reply.
    const auto verify = [](const std::string& original) {
        return [original](const std::string& candidate) {
            return G::rejection(original, candidate, PolishLevel::standard);
        };
    };
    const auto restored = G::restoringSubstitutedWords("please call Jonas today", "Please call Jonah today.", 3,
                                                       verify("please call Jonas today"));
    ASSERT_TRUE(restored);
    // Only the swapped word goes back, in its original spelling; the model's capital P and full
    // stop are kept. The reported pair holds the lowered units.
    EXPECT_EQ(restored->text, "Please call Jonas today.");
    EXPECT_EQ(restored->pairs, (std::vector<G::UnitPair>{{"jonas", "jonah"}}));

    // Not isolated: the swap found pairs 'jonas' with 'there'.
    EXPECT_FALSE(G::restoringSubstitutedWords("we met Jonas", "we met Jonah there", 3, verify("we met Jonas")));

    int calls = 0;
    const auto counting = [&](const std::string&) {
        ++calls;
        return std::optional<R>{};
    };
    EXPECT_FALSE(G::restoringSubstitutedWords("a Jonas b", "a Jonah b", 0, counting));
    // A limit of 0 ends the search before any candidate is built, so the callback is not called at
    // all.
    EXPECT_EQ(calls, 0);
}

TEST(PolishTrustGuardRestoration, RepairsUpToTheLimit) {
    const std::string original = "alpha one beta two gamma three delta four";
    const std::string threeSwaps = "alpha uno beta dos gamma tres delta four";
    const auto guard = [&](const std::string& c) { return G::rejection(original, c, PolishLevel::standard); };
    const auto restored = G::restoringSubstitutedWords(original, threeSwaps, 3, guard);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->text, original);
    EXPECT_EQ(restored->pairs.size(), 3u);
    // Four swaps exceed the limit of 3. The result is then empty, not a text with three of the
    // four words put back.
    EXPECT_FALSE(G::restoringSubstitutedWords(original, "alpha uno beta dos gamma tres delta vier", 3, guard));
}

TEST(PolishTrustGuardReports, LinesSentencesAndAlignedShare) {
    const R translated = R::translated("file", "文件");
    // The plain description gives counts only, while the delivery-log form adds the words
    // themselves. Lengths are in characters, so 文件 counts as 2. Rejections that carry no words
    // read the same in both forms.
    EXPECT_EQ(G::describe(translated), "translated latin->cjk chars=4->2");
    EXPECT_EQ(G::describeForDeliveryLog(translated), "translated latin->cjk chars=4->2 pair=\"file\"->\"文件\"");
    EXPECT_EQ(G::describe(R::truncated(14, 12)), "truncated run=14 allowed=12");
    EXPECT_EQ(G::describe(R::unrelated(3, 9)), "unrelated aligned=3/9");
    EXPECT_EQ(G::describeForDeliveryLog(R::unrelated(3, 9)), "unrelated aligned=3/9");
    EXPECT_EQ(G::sentence(R::appendedTail(0, 1)),
              "Polish added words you didn't say — it was skipped and your dictation was delivered as spoken");
    EXPECT_EQ(G::sentence(R::emptyReply()), "Polish came back empty — you got the raw text");
    // Two of three units align, and 66.7 is cut to 66, not rounded. An empty polished text has no
    // percentage at all.
    EXPECT_EQ(G::alignedPercent("a b c", "a x c"), 66);
    EXPECT_FALSE(G::alignedPercent("a b c", ""));
}

}  // namespace
}  // namespace orvel::polish
