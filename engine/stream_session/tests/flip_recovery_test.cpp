#include <gtest/gtest.h>

#include "engine/stream_session/flip_recovery.h"

namespace orvel::engine::stream_session {

void PrintTo(const LatinTailRun& run, std::ostream* out) { *out << "{" << run.words << ", " << run.run_start << "}"; }

namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kTwelveWords = "so we went to the park and then we had some fun";
const std::string kChineseHead = "我们今天讨论一下，";
// A mostly Chinese text whose tail flipped into Latin words.
const std::string kFlipped = kChineseHead + " " + kTwelveWords;

TEST(LatinTailRun, NeedsFourHanCharactersAndTwelveWordsAfterTheLast) {
    const StreamSettings s;
    EXPECT_EQ(latin_tail_run(kTwelveWords, s), std::nullopt);
    EXPECT_EQ(latin_tail_run("中文字 " + kTwelveWords, s), std::nullopt);
    EXPECT_EQ(latin_tail_run(kChineseHead + " so we went to the park and then we had some", s), std::nullopt);
    // Han characters are counted over the whole text, not only before the run.
    EXPECT_EQ(latin_tail_run("中文字 one two 符 " + kTwelveWords, s), (LatinTailRun{12, 14}));
    // The run starts at the first word; the mark and the blank stay in front of it.
    EXPECT_EQ(latin_tail_run(kFlipped, s), (LatinTailRun{12, 10}));
}

TEST(LatinTailRun, JoinedWordsCountOnce) {
    const StreamSettings s;
    // Eleven plain words plus one joined by hyphens, an apostrophe or a decimal point make twelve.
    const std::string eleven = "so we went to the big park and then we had ";
    for (const char* joined : {"state-of-the-art", "don't", "3.5", "v2"}) {
        const auto run = latin_tail_run(kChineseHead + eleven + joined + ".", s);
        ASSERT_TRUE(run) << joined;
        EXPECT_EQ(run->words, 12) << joined;
    }
    // A sentence's full stop is not part of the word before it.
    EXPECT_EQ(latin_tail_run(kChineseHead + "one. two. three. four. five. six. seven. eight. nine. ten. eleven.", s),
              std::nullopt);
}

TEST(FlipDiffHanStats, MeasuresOnlyWhatTheRedecodeAdds) {
    const ScriptMix added = flip_diff_han_stats(kFlipped, "一下去了公园玩");
    EXPECT_EQ(added.letters, 5);
    EXPECT_EQ(added.hanFraction, 1.0);
    const ScriptMix mixed = flip_diff_han_stats("the Park", "the park 公园 ok");
    EXPECT_EQ(mixed.letters, 4);
    EXPECT_DOUBLE_EQ(*mixed.hanFraction, 0.5);
    EXPECT_EQ(flip_diff_han_stats("中文", "中文"), ScriptMix{});
}

TEST(FlipDiffHanStats, RefusesTablesAboveFourMillionCells) {
    EXPECT_EQ(flip_diff_han_stats(repeat("中", 2001), repeat("文", 2000)), ScriptMix{});
    EXPECT_EQ(flip_diff_han_stats(repeat("中", 2000), repeat("文", 2000)), (ScriptMix{2000, 1.0}));
}

TEST(ApplyFlipRecovery, ReplacesTheLatinTailWithAChineseRedecode) {
    const StreamSettings s;
    EXPECT_EQ(apply_flip_recovery(kFlipped, "  我们去了公园然后玩得很开心 \n", std::nullopt, s),
              kChineseHead + "我们去了公园然后玩得很开心");
    // A re-decode that starts before the run repeats the end of the kept text: joined there, not twice.
    EXPECT_EQ(apply_flip_recovery(kFlipped, "一下去了公园玩", kFlipped, s), kChineseHead + "去了公园玩");
    EXPECT_EQ(apply_flip_recovery(kFlipped, "讨论一下，我们去了公园然后玩得很开心", kFlipped, s),
              kChineseHead + "我们去了公园然后玩得很开心");
}

TEST(ApplyFlipRecovery, KeepsTheTextWhenTheRedecodeIsNotChineseEnough) {
    const StreamSettings s;
    EXPECT_EQ(apply_flip_recovery(kFlipped, std::nullopt, std::nullopt, s), kFlipped);
    EXPECT_EQ(apply_flip_recovery(kFlipped, " \t\u3000", std::nullopt, s), kFlipped);
    EXPECT_EQ(apply_flip_recovery(kFlipped, "we went to the park 公园", std::nullopt, s), kFlipped);
    EXPECT_EQ(apply_flip_recovery(kTwelveWords, "我们去了公园然后玩", std::nullopt, s), kTwelveWords);  // no run
}

TEST(ApplyFlipRecovery, ShortDifferencesPassOnlyWhenPurelyChinese) {
    const StreamSettings s;
    const struct {
        const char* redecoded;
        bool accepted;
    } cases[] = {
        {"一下公园玩", true},   // 3 Han characters, pure
        {"一下公园", false},    // 2 Han characters
        {"一下公园x", false},   // 3 letters, not pure
        {"一下公园玩x", true},  // 4 letters, three quarters Han
    };
    for (const auto& c : cases) {
        const std::string result = apply_flip_recovery(kFlipped, c.redecoded, kFlipped, s);
        EXPECT_EQ(result != kFlipped, c.accepted) << c.redecoded;
    }
    // Without raw text a short re-decode is measured whole and never counts as pure.
    EXPECT_EQ(apply_flip_recovery(kFlipped, "公园玩", std::nullopt, s), kFlipped);
    // A pure difference is refused when the re-decode carries a Latin run of its own.
    const std::string redecodeWithRun = "一下公园玩 " + kTwelveWords;
    EXPECT_EQ(apply_flip_recovery(kFlipped, redecodeWithRun, kFlipped, s), kFlipped);
}

TEST(ApplyFlipRecovery, ATooLargeComparisonKeepsTheText) {
    const std::string text = repeat("中", 1989) + " " + kTwelveWords;  // 2001 tokens
    EXPECT_EQ(apply_flip_recovery(text, repeat("文", 2000), text), text);
}

}  // namespace
}  // namespace orvel::engine::stream_session
