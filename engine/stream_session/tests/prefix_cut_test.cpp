/*
 * Checks where a new decode goes on after text that is already committed, so that repeated words
 * are not said twice. Most cases go through continuation(), which turns the cut into the text left
 * over. A cut comes from aligning both texts within an edit budget or from a verbatim anchor at
 * the committed end; with neither there is none. The last two tests call helpers directly on unit
 * lists.
 */
#include <gtest/gtest.h>

#include "engine/stream_session/internal/prefix_cut.h"
#include "engine/stream_session/tests/unit_text.h"

namespace orvel::engine::stream_session {
namespace {

using testing::show;
using testing::split;
using testing::unitsOf;

// The continuation that the cut leaves of `decode` after `committed`, or "(none)".
std::string continuation(std::string_view committed, std::string_view decode) {
    const Units newUnits = split(decode);
    // The cut is an index into newUnits, marks and blanks included, so the join below must use the
    // same split.
    const auto cut = prefixOverlapCut(split(committed), newUnits);
    // A refusal needs its own text: a cut at the very end of the decode would give an empty
    // string.
    if (!cut) return "(none)";
    return text::toUtf8(joinUnits(newUnits, *cut, newUnits.size()));
}

std::string words(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += (i > from ? " w" : "w") + std::to_string(i);
    return out;
}

TEST(PrefixOverlapCut, ShortCommittedTextsUseAVerbatimAnchor) {
    EXPECT_EQ(continuation("我们去北京", "他们去北京吧"), "吧");
    EXPECT_EQ(continuation("我们", "我们去北京"), "(none)");   // fewer than 3 speech units
    EXPECT_EQ(continuation("我们去北京", "，。 "), "(none)");  // nothing spoken
}

TEST(PrefixOverlapCut, AlignsWithinTheEditBudget) {
    const std::string committed = words(1, 10);  // 10 speech units: one edit allowed
    const struct {
        std::string decode;
        const char* rest;
    } cases[] = {
        {words(1, 10) + " and more", " and more"},
        {"w1 w2 X w4 w5 w6 w7 w8 w9 w10 and more", " and more"},  // one unit misheard
        {"w1 w2 w4 w5 w6 w7 w8 w9 w10 and more", " and more"},    // one unit dropped
        {"w1 w2 w3 extra w4 w5 w6 w7 w8 w9 w10 and", " and"},     // one unit added
        {"w1 X w3 Y w5 w6 w7 w8 w9 w10 more", " more"},           // two edits: the anchor w5..w10 decides
        {"w1 w2 w3 w4 w5 w6 w7 w8 X Y more", "(none)"},           // two edits at the end: no anchor
    };
    for (const auto& c : cases) EXPECT_EQ(continuation(committed, c.decode), c.rest) << c.decode;
}

// The decode stops at a7, so a8 could only count as dropped, and a missing last unit gives no cut.
TEST(PrefixOverlapCut, RefusesAnEndReachedWithoutPairingTheLastUnit) {
    EXPECT_EQ(continuation("a1 a2 a3 a4 a5 a6 a7 a8", "a1 a2 a3 a4 a5 a6 a7"), "(none)");
}

// Of the 11 committed units, ending after C is column 11 and ending after A is column 10, each at
// one edit; the latter would leave " C D".
TEST(PrefixOverlapCut, PrefersTheColumnNearestTheCommittedLength) {
    // B misheard as C costs as much as B missing; pairing B with C wins, so D continues.
    EXPECT_EQ(continuation(words(1, 9) + " A B", words(1, 9) + " A C D"), " D");
}

TEST(PrefixOverlapCut, EditBudgetGrowsWithTheCommittedText) {
    // 60 units allow two edits, 59 only one (then an anchor must carry it).
    const std::string sixty = words(1, 60);
    std::string twoEdits = words(1, 60);
    twoEdits.replace(twoEdits.find("w3 "), 3, "X ");
    twoEdits.replace(twoEdits.find("w57 "), 4, "Y ");
    EXPECT_EQ(continuation(sixty, twoEdits + " tail"), " tail");
    std::string threeEdits = twoEdits;
    threeEdits.replace(threeEdits.find("w58 "), 4, "Z ");
    // With w60 changed too, no verbatim run reaches the committed end, so no anchor can stand in
    // for the overspent budget.
    threeEdits.replace(threeEdits.find("w60"), 3, "Q");
    EXPECT_EQ(continuation(sixty, threeEdits + " tail"), "(none)");
}

TEST(PrefixCutAfter, StepsOverMarksOnlyWhenTheCommittedTextEndsWithOne) {
    EXPECT_EQ(continuation("今天天气很好。", "今天天气很好。我们出去"), "我们出去");
    EXPECT_EQ(continuation("今天天气很好。 ", "今天天气很好。 我们出去"), "我们出去");
    // The committed text holds no comma, so stepping over this one would lose it.
    EXPECT_EQ(continuation("今天天气很好", "今天天气很好，我们出去"), "，我们出去");
}

TEST(CutRepeat, DropsThePunctuationAfterTheOverlap) {
    const Units units = split("in Berlin. Then");
    const SpeechUnits speech = speechOnly(units);
    // The overlap is "in" and "Berlin"; the point and blank after it go too, up to the next speech
    // unit.
    EXPECT_EQ(show(cutRepeat(units, speech.at, 2)), "Then");
    const Units marksOnly = split("end. ");
    EXPECT_TRUE(cutRepeat(marksOnly, speechOnly(marksOnly).at, 1).empty());
    EXPECT_TRUE(cutRepeat(units, speech.at, 3).empty());
}

TEST(FoldHelpers, DropHanReadingBareTailAndGloss) {
    const SpeechUnits kept = dropHanReading(unitsOf({"is", "是", "Paris"}), {3, 4, 6});
    EXPECT_EQ(show(kept.units), "is|Paris");
    // Paris keeps position 6 after 是 is dropped: a kept unit's position is not renumbered.
    EXPECT_EQ(kept.at, (std::vector<int>{3, 6}));

    EXPECT_TRUE(baseTailIsBare(unitsOf({"we", " ", "met", " "}), 2));
    EXPECT_FALSE(baseTailIsBare(unitsOf({"we", " ", "met", "."}), 2));
    EXPECT_TRUE(baseTailIsBare({}, -1));

    EXPECT_TRUE(k1TranslationGloss(unitsOf({"this", "is", "paris"}), unitsOf({"是", "paris", "很"})));
    EXPECT_FALSE(k1TranslationGloss(unitsOf({"this", "is", "paris"}), unitsOf({"是", "的", "paris"})));
    EXPECT_FALSE(k1TranslationGloss(unitsOf({"in"}), unitsOf({"在", "x"})));
    EXPECT_FALSE(k1TranslationGloss(unitsOf({"the", "x"}), unitsOf({"在", "x"})));
}

}  // namespace
}  // namespace orvel::engine::stream_session
