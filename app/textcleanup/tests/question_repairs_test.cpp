#include <gtest/gtest.h>

#include "app/textcleanup/final_question_repair.h"
#include "app/textcleanup/question_mark_repair.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

TEST(QuestionMarkRepair, SetsQuestionMarksOnQuestions) {
    expectCases(QuestionMarkRepair::apply, {
                                               {"你去吗。", "你去吗？"},
                                               {"你在做什么呢。", "你在做什么呢？"},
                                               {"你要这个呢。还是那个。", "你要这个呢？还是那个。"},
                                               {"还是说你不想去呢。", "还是说你不想去呢？"},
                                               {"好吗。你去吗。", "好吗？你去吗？"},
                                               {"吗。", "吗？"},
                                           });
    expectUnchanged(QuestionMarkRepair::apply, {"你说什么，我听不清呢。", "我们走吧。", "好的。", "。"});
    EXPECT_EQ(QuestionMarkRepair::questionWords().size(), 27u);
}

std::string restore(const std::string& polished, const std::string& raw) {
    return QuestionMarkRepair::restoreAfterPolish(polished, raw);
}

TEST(QuestionMarkRepair, RestoresQuestionsThePolishFlattened) {
    EXPECT_EQ(restore("你明天有空。", "你明天有空吗？"), "你明天有空吗？");
    EXPECT_EQ(restore("你做完了。", "你做完了吗？"), "你做完了吗？");
    EXPECT_EQ(restore("你明天有空", "你明天有空吗？"), "你明天有空吗？");  // at the end of the text
    EXPECT_EQ(restore("你在干什么，快说。", "你在干什么呢？快说。"), "你在干什么呢？快说。");
    // Two questions, edited from the end.
    EXPECT_EQ(restore("你明天有空。他后天能来。", "你明天有空吗？他后天能来吗？"), "你明天有空吗？他后天能来吗？");
}

TEST(QuestionMarkRepair, RestoresNothingWithoutFirmGround) {
    const std::vector<std::pair<std::string, std::string>> kept{
        {"你明天有空吗。", "你明天有空吗？"},        // the polish kept the particle
        {"我们走吧。", "我们走吧？"},                // "吧" asks nothing here
        {"好。", "好吗？"},                          // anchor shorter than two Han characters
        {"明天有空。明天有空。", "明天有空吗？"},    // anchor twice in the polish
        {"明天有空。", "明天有空吗？明天有空吗？"},  // anchor twice in the raw text
        {"你明天有空。", "你明天有空吗"},            // no "？" in the raw text
        {"你明天有空什么时候。", "你明天有空吗？"},  // the polish added a question word: rephrased
        {"你明天有空！", "你明天有空吗？"},          // not a separator the repair may replace
        {"你明天有空。吗", "你明天有空吗？"},        // the run follows the separator
    };
    for (const auto& [polished, raw] : kept) EXPECT_EQ(restore(polished, raw), polished) << polished << " / " << raw;
}

TEST(FinalQuestionRepair, MarksADirectQuestionAtTheEnd) {
    expectCases(FinalQuestionRepair::apply, {
                                                {"你明天去哪", "你明天去哪？"},
                                                {"如果你有空，我们去哪里吃饭", "如果你有空，我们去哪里吃饭？"},
                                                {"是你去还是我去", "是你去还是我去？"},
                                                {"还是说你不想去", "还是说你不想去？"},
                                                {"你为什么不来。", "你为什么不来？"},
                                                {"你去哪\n", "你去哪？\n"},
                                                {"你觉得这个方案怎么样？我们呢。", "你觉得这个方案怎么样，我们呢？"},
                                                {"你觉得这个方案怎么样？我们呢 ", "你觉得这个方案怎么样，我们呢？ "},
                                            });
}

TEST(FinalQuestionRepair, LeavesStatementsReportsAndEarlierSentences) {
    expectUnchanged(FinalQuestionRepair::apply, {
                                                    "我不知道他去哪了。", "你吃什么都行。", "你去吗？他呢。",
                                                    "你去哪。我知道了。", "你去哪？", "你去哪！", "你去哪…", "", "   ",
                                                    "我想知道，你去哪",  // reporting cue in the head
                                                    "我不确定，你去哪",
                                                    "帮我看看他去哪",  // "帮我" is non-interrogative
                                                    "去",              // a clause of one character
                                                });
}

}  // namespace
}  // namespace orvel::textcleanup
