/*
 * Checks how text is classed as Han or Latin by the share of Han among its counted letters, and
 * what hangs on that: whether an opening needs a verdict, whether a decode passes it, and the log
 * line that reports the shares. The limits come from StreamSettings defaults, so changing those
 * can move the expected results.
 */
#include <gtest/gtest.h>

#include "app/text/unicode_text.h"
#include "engine/stream_session/script_mix.h"

namespace orvel::engine::stream_session {
namespace {

// Whole pieces are joined, so a character of several bytes stays intact; zero times gives an empty
// string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Ten letters of which `han` are Han characters.
std::string tenLetters(int han) { return repeat("中", han) + repeat("a", 10 - han); }

TEST(ScriptMix, CountsHanAndLatinLettersOnly) {
    // Text without letters has no share, so hanFraction may be dereferenced only when letters were
    // counted.
    EXPECT_EQ(script_mix(""), ScriptMix{});
    EXPECT_EQ(script_mix("12345 ,.!"), ScriptMix{});
    const ScriptMix mix = script_mix("ab中");
    EXPECT_EQ(mix.letters, 3);
    EXPECT_DOUBLE_EQ(*mix.hanFraction, 1.0 / 3.0);
    EXPECT_EQ(script_mix("×÷éÀɏ").letters, 5);  // the whole U+00C0..U+024F block counts
    EXPECT_EQ(script_mix("Привет かな 한국 〇").letters, 0);
}

TEST(DominantScript, NeedsTenLettersAndAClearShare) {
    StreamSettings s;
    EXPECT_EQ(dominantScript(repeat("中", 9) + "2024", s), std::nullopt);  // digits are no letters
    EXPECT_EQ(dominantScript(tenLetters(6), s), Script::han);
    EXPECT_EQ(dominantScript(tenLetters(1), s), Script::latin);
    EXPECT_EQ(dominantScript(tenLetters(0), s), Script::latin);
    // Shares of 0.2 to 0.5 lie between the limits: 0.1 is still Latin and 0.6 already Han.
    for (int han = 2; han <= 5; ++han) EXPECT_EQ(dominantScript(tenLetters(han), s), std::nullopt) << han;
}

TEST(HeadVerdict, AskedOnlyForALatinOpeningOfAChineseSpeaker) {
    StreamSettings s;
    const std::string latin = "this is all written in latin letters";
    EXPECT_FALSE(head_needs_verdict(latin, s));
    // The guard is off by default, so the same text needs a verdict only from here on.
    s.headGuardOn = true;
    EXPECT_TRUE(head_needs_verdict(latin, s));
    EXPECT_FALSE(head_needs_verdict("这是中文的开头部分内容啊", s));
    EXPECT_FALSE(head_needs_verdict("short", s));
}

TEST(HeadVerdict, AcceptsAPinnedDecodeWithEnoughHan) {
    StreamSettings s;
    EXPECT_FALSE(head_verdict_accepts(std::nullopt, s));
    EXPECT_FALSE(head_verdict_accepts("", s));
    // A share of 1.0 is not enough by itself: three Han characters are too few, four can pass.
    EXPECT_FALSE(head_verdict_accepts("中文字", s));              // 3 Han characters
    EXPECT_FALSE(head_verdict_accepts("中文字符abcdefghij", s));  // 4 of 14 letters
    EXPECT_TRUE(head_verdict_accepts("中文字符ab", s));           // 4 of 6 letters
}

TEST(ScriptMixLine, WritesSharesCountsDeltaLabelsAndFlip) {
    const std::u32string han = text::toU32(repeat("中", 20));
    const std::u32string latin = text::toU32(repeat("a", 20));
    EXPECT_EQ(scriptMixLine(han, latin, Script::han, Script::latin, true),
              "orvel-script: anchor_han=1.000 anchor_chars=20 new_han=0.000 new_chars=20 delta=+1.000 "
              "anchor=han new=latin flip=1");
    // The new text has no letters, so its share and the delta are both none. Where both shares
    // exist, delta is anchor minus new, as in 0.000 - 0.250 below.
    EXPECT_EQ(scriptMixLine(U"ab中", U"12 。", std::nullopt, std::nullopt, false),
              "orvel-script: anchor_han=0.333 anchor_chars=3 new_han=none new_chars=0 delta=none "
              "anchor=none new=none flip=0");
    EXPECT_EQ(scriptMixLine(U"ab", U"abc中", std::nullopt, std::nullopt, false),
              "orvel-script: anchor_han=0.000 anchor_chars=2 new_han=0.250 new_chars=4 delta=-0.250 "
              "anchor=none new=none flip=0");
    std::vector<std::string> lines;
    // Even two empty texts give one line, copied here because the view need not outlive the call.
    logScriptMix(U"", U"", std::nullopt, std::nullopt, false,
                 [&lines](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("orvel-script: anchor_han=none", 0), 0u);
}

}  // namespace
}  // namespace orvel::engine::stream_session
