/*
 * Checks, with mostly Chinese sample sentences, the repairs that compare a polished text with the
 * spoken one and those that work on punctuation alone. DroppedSpeechRestorer and
 * PolishCommaIntrusionGuard take the polish first and the spoken text second, and answer with the
 * polish itself when the evidence is weak. The collapser and the pause mark checks need one text.
 * Tables of changed and unchanged inputs mark both sides of each rule, and the tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "app/textcleanup/internal/comparison_units.h"
#include "app/textcleanup/dropped_speech_restorer.h"
#include "app/textcleanup/pause_mark_repair.h"
#include "app/textcleanup/polish_comma_intrusion_guard.h"
#include "app/textcleanup/punctuation_pair_collapser.h"
#include "app/textcleanup/tests/cleanup_cases.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

TEST(ComparisonUnits, HanAndKanaAreUnitsOtherRunsAreLowercased) {
    const std::vector<UnitSpan> spans = comparisonUnitSpans("我用 Excel，ok!かな");
    std::vector<std::string> units;
    for (const UnitSpan& s : spans) units.push_back(s.unit);
    EXPECT_EQ(units, (std::vector<std::string>{"我", "用", "excel", "ok", "か", "な"}));
    // The offsets of a span count bytes in the original text, so the spelling "Excel" can be cut
    // out again although its unit is the lowercased "excel".
    EXPECT_EQ(std::string("我用 Excel，ok!かな").substr(spans[2].begin, spans[2].end - spans[2].begin), "Excel");
    EXPECT_TRUE(comparisonUnitSpans("").empty());
}

TEST(DroppedSpeechRestorer, RestoresDroppedClausesAndTails) {
    EXPECT_EQ(DroppedSpeechRestorer::apply("我们明天开会，然后早点出发。",
                                           "我们明天开会，记得带上电脑和充电器，然后早点出发。"),
              "我们明天开会，记得带上电脑和充电器，然后早点出发。");
    // A clause missing at the end is restored together with the comma before it and the closing
    // mark behind it. The polish's own "。" after "发给我" gives way to that comma.
    EXPECT_EQ(DroppedSpeechRestorer::apply("请把文件发给我。", "请把文件发给我，另外明天的会议改到下午三点。"),
              "请把文件发给我，另外明天的会议改到下午三点。");
    // Leading whitespace of a restored clause is dropped; its break comes along.
    EXPECT_EQ(DroppedSpeechRestorer::apply("We meet today, then leave early.",
                                           "We meet today, bring the laptop and the charger too, then leave early."),
              "We meet today, bring the laptop and the charger too,then leave early.");
}

TEST(DroppedSpeechRestorer, KeepsThePolishWhenNothingWasClearlyDropped) {
    // Each pair is the polish, then the raw text. The clauses restored in the test above have 7 to
    // 13 comparison units, with a Latin word counting as one, so the four units of "我知道了" fall
    // clearly below them.
    const std::vector<std::pair<std::string, std::string>> kept{
        {"好的，谢谢。", "好的，我知道了，谢谢。"},  // four units only
        {"我们明天开会，然后早点出发。",
         "我们明天开会，记得带上电脑和充电器，带上电脑和充电器然后早点出发。"},                              // restated
        {"我们明天开会，大家准备好，然后早点出发。", "我们明天开会，记得带上电脑和充电器，然后早点出发。"},  // replaced
        {"", "我们明天开会"},
        {"我们明天开会", ""},
        {"完全不同", "毫无关系的内容"},                                                    // nothing aligned
        {"然后早点出发。记得带上电脑和充电器。", "记得带上电脑和充电器，然后早点出发。"},  // tail moved to the front
        {"我们明天开会，然后早点出发，记得带上电脑和充电器。",
         "我们明天开会，记得带上电脑和充电器，然后早点出发。"},  // moved
    };
    for (const auto& [polished, raw] : kept) {
        EXPECT_EQ(DroppedSpeechRestorer::apply(polished, raw), polished) << polished << " / " << raw;
    }
}

TEST(DroppedSpeechRestorer, ReturnsThePolishForInputsBeyondTheAlignmentBound) {
    std::string raw;
    std::string polished;
    // Builds 2100 raw units against 2000 polished ones. The 13-unit tail added below is the one a
    // short sentence gets back in the first restorer test, but at this size the polish is returned
    // as it stands.
    for (int i = 0; i < 2100; ++i) raw += "字";
    for (int i = 0; i < 2000; ++i) polished += "字";
    EXPECT_EQ(DroppedSpeechRestorer::apply(polished, raw + "，另外明天的会议改到下午三点。"), polished);
}

TEST(PolishCommaIntrusionGuard, RemovesCommasInsideSpokenWords) {
    EXPECT_EQ(PolishCommaIntrusionGuard::apply("今天天气真，好", "今天天气真好"), "今天天气真好");
    EXPECT_EQ(PolishCommaIntrusionGuard::apply("今天天气真，好。", "今天天气真好。"), "今天天气真好。");
    // "明天" | "开会" is a word boundary for the segmenter: the comma stays; inside "天安门" it goes.
    EXPECT_EQ(PolishCommaIntrusionGuard::apply("我们明天，开会。", "我们明天开会"), "我们明天，开会。");
    EXPECT_EQ(PolishCommaIntrusionGuard::apply("我爱天，安门广场", "我爱天安门广场"), "我爱天安门广场");
}

TEST(PolishCommaIntrusionGuard, KeepsCommasTheSpeakerMadeOrThatTouchNoHan) {
    // Each pair is the polish, then the spoken text. A mark the speaker's text has at the same
    // place, even "、" instead of "，", is enough to keep the comma.
    const std::vector<std::pair<std::string, std::string>> kept{
        {"今天天气真，好", "今天天气真，好"},
        {"今天天气真，好", "今天天气真、好"},
        {"今天天气真，好", "今天天气"},  // not joined in the spoken text
        {"用Excel，好", "用Excel好"},    // a Latin neighbour
        {"，今天", "今天"},
        {"今天，", "今天"},
        {"今天、好", "今天好"},                      // "、" is no comma here
        {"天，安门广场天安门", "天安门广场天安门"},  // joined twice and no closing rule: ambiguous
        {"天，好", "天好"},                          // a left run of one character never closes
    };
    for (const auto& [polished, spoken] : kept) {
        EXPECT_EQ(PolishCommaIntrusionGuard::apply(polished, spoken), polished) << polished << " / " << spoken;
    }
    // Joined twice, but a single closing character still goes.
    EXPECT_EQ(PolishCommaIntrusionGuard::apply("天真，好。", "天真好。天真好。"), "天真好。");
}

TEST(PunctuationPairCollapser, CollapsesPausesBesideTerminalsAndDoubledTerminals) {
    // The stronger mark survives on either side: "。" beats "，" before or after it, and "；" beats
    // "，". A run of the same terminal shrinks to one, so the three dots of "Wait..." become a
    // single dot.
    expectCases(PunctuationPairCollapser::apply, {
                                                     {"好的，。", "好的。"},
                                                     {"好的。，我们走", "好的。我们走"},
                                                     {"好，；", "好；"},
                                                     {"真的吗？？", "真的吗？"},
                                                     {"好。。。", "好。"},
                                                     {"Wait...", "Wait."},
                                                     {"好的。，，我们", "好的。我们"},
                                                 });
    // These runs stay: the ellipsis "……", two different terminals such as "！？", and a doubled
    // comma with no terminal beside it.
    expectUnchanged(PunctuationPairCollapser::apply, {"等等……", "好！？", "是的，，对", "没有标点问题。", ""});
}

TEST(PauseMarkRepair, CandidatesAndContent) {
    for (const std::string yes : {"好。我们明天见", "你好。明天见", "  谢谢你。明天见 "}) {
        EXPECT_TRUE(PauseMarkRepair::isCandidate(yes)) << yes;
    }
    // A comma in place of the full stop, a stop with nothing behind it and blank input are among
    // the texts turned down.
    for (const std::string no : {"我们觉得。可以", "好。", "OK。好", "好，我们", "", "   "}) {
        EXPECT_FALSE(PauseMarkRepair::isCandidate(no)) << no;
    }
    // Marks and spaces drop out of the content, so texts that differ only in punctuation or
    // spacing compare as equal.
    EXPECT_EQ(PauseMarkRepair::content("好。我们 明天见！"), characters("好我们明天见"));
}

}  // namespace
}  // namespace orvel::textcleanup
