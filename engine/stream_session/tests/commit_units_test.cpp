/*
 * Pins down how text is cut into units and how the helpers over those units behave: the common
 * prefix, the last boundary, the speech-only view and the digit test. Most cases show units joined
 * by "|", so a wrong cut is visible in the failure text.
 */
#include <gtest/gtest.h>

#include "engine/stream_session/commit_units.h"
#include "engine/stream_session/tests/unit_text.h"

namespace orvel::engine::stream_session {
namespace {

using testing::show;
using testing::split;
using testing::unitsOf;

// "3×4" stays one unit because × counts as part of a run, while the point in "3.5" and the µ in
// "µ5" break it. Full-width digits are cut one by one.
TEST(SplitUnits, CutsLatinRunsWholeAndEverythingElseByCodePoint) {
    const struct {
        const char* text;
        const char* units;
    } cases[] = {
        {"", ""},
        {"AI和GPT-4o模型", "AI|和|GPT|-|4o|模|型"},
        {"3.5", "3|.|5"},
        {"3×4", "3×4"},
        {"Straße naïve", "Straße| |naïve"},
        {"１２", "１|２"},
        {"Привет", "П|р|и|в|е|т"},
        {"don't", "don|'|t"},
        {"a\r\nb", "a|\r|\n|b"},
        {"e\xCC\x81", "e|\xCC\x81"},  // decomposed accent: the combining mark is its own unit
        {"µ5", "µ|5"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(split(c.text)), c.units) << c.text;
}

TEST(SplitUnits, JoiningGivesTheTextBack) {
    const std::string text = "Hello, 世界! GPT-4o 模型\n\tµ×÷ 🎉";
    EXPECT_EQ(testing::textOf(split(text)), text);
}

TEST(CommonPrefixLen, CountsEqualLeadingUnitsExactly) {
    EXPECT_EQ(common_prefix_len(unitsOf({"a", "b"}), unitsOf({"a", "b", "c"})), 2u);
    EXPECT_EQ(common_prefix_len(unitsOf({"Hi"}), unitsOf({"hi"})), 0u);
    EXPECT_EQ(common_prefix_len({}, unitsOf({"a"})), 0u);
    EXPECT_EQ(common_prefix_len(unitsOf({"a", "x", "c"}), unitsOf({"a", "y", "c"})), 1u);
}

TEST(LastBoundaryEnd, FindsTheLatestMarkBeforeTheLimit) {
    const Units units = unitsOf({"你", "好", "。", "我"});
    // The limit is exclusive and the result is the index after the mark: "。" is at 2, so limit 3
    // gives 3 and limit 2 gives 0. Limits below zero or past the end are accepted.
    const struct {
        long limit;
        std::size_t end;
    } cases[] = {{4, 3}, {3, 3}, {2, 0}, {100, 3}, {0, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(lastBoundaryEnd(units, c.limit), c.end) << c.limit;
}

TEST(LastBoundaryEnd, ColonIsNoBoundaryButLineFeedIs) {
    EXPECT_EQ(lastBoundaryEnd(unitsOf({"a", "：", "b"}), 3), 0u);
    EXPECT_EQ(lastBoundaryEnd(unitsOf({"a", "\n", "b"}), 3), 2u);
    // The dash at 3 is no boundary either, or the result would be 4 instead of 2.
    EXPECT_EQ(lastBoundaryEnd(unitsOf({"a", "，", "b", "—", "c"}), 5), 2u);
}

TEST(SpeechOnly, DropsPunctuationAndKeepsPositions) {
    const SpeechUnits speech = speechOnly(unitsOf({"Hi", ",", " ", "你", "。"}));
    EXPECT_EQ(show(speech.units), "Hi|你");
    // Each entry of at is the index in the input: "你" is the second speech unit but the fourth
    // unit, hence 3.
    EXPECT_EQ(speech.at, (std::vector<int>{0, 3}));

    const SpeechUnits marks = speechOnly(unitsOf({"·", "/", "～", "…", "【"}));
    EXPECT_EQ(show(marks.units), "/|～");
    EXPECT_EQ(marks.at, (std::vector<int>{1, 2}));
}

TEST(OpensADigit, RecognisesNumeralsAndDigitRunsAfterAnOptionalErhua) {
    EXPECT_TRUE(opensADigit(unitsOf({"三", "点", "儿", "五"}), 2));
    EXPECT_TRUE(opensADigit(unitsOf({"3", "点", "5kg"}), 2));
    EXPECT_FALSE(opensADigit(unitsOf({"3", "点", "kg"}), 2));
    EXPECT_FALSE(opensADigit(unitsOf({"儿"}), 0));
    // A position at or beyond the end is a valid question and answers false.
    EXPECT_FALSE(opensADigit(unitsOf({"3", "点"}), 2));
    EXPECT_FALSE(opensADigit(unitsOf({"3"}), 7));
    EXPECT_TRUE(opensADigit(unitsOf({"〇"}), 0));
}

}  // namespace
}  // namespace orvel::engine::stream_session
