/*
 * Checks repairs to the marks around Chinese sentence ends: particles cut off or swapped, stops
 * set after an unfinished head, and question marks that are missing or misplaced. Guard works on
 * the closing particle, while Repair looks at how neighbouring sentences relate. Some Repair calls
 * also take the text before or after the piece at hand, so that a text arriving in parts can be
 * judged like a whole one. The unchanged lists matter as much as the changed ones, because they
 * show where a similar sentence has to be left alone.
 */
#include <gtest/gtest.h>

#include "app/textcleanup/sentence_final_particle_guard.h"
#include "app/textcleanup/sentence_mark_repair.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

using Guard = SentenceFinalParticleGuard;
using Repair = SentenceMarkRepair;

TEST(SentenceFinalParticleGuard, DropsACommaBeforeAClosingParticle) {
    expectCases(Guard::dropCommaBeforeSentenceFinalParticle, {
                                                                 {"好，吧。", "好吧。"},
                                                                 {"是，吗", "是吗"},
                                                                 {"好、呢？你说,吧!", "好呢？你说吧!"},
                                                             });
    // In the first text the particle is followed by a comma, not by a terminal or the end, so it
    // closes no sentence and the comma before it stays.
    expectUnchanged(Guard::dropCommaBeforeSentenceFinalParticle, {"好，吧，我们走", "好的，", "没有逗号吧。"});
    EXPECT_EQ(Guard::dropCommaBeforeSentenceFinalParticle("好，吗？！"),
              "好吗？！");  // one terminal after it is enough
}

TEST(SentenceFinalParticleGuard, FindsTheFinalParticleThroughOneMark) {
    using FP = Guard::FinalParticle;
    // Trailing whitespace is passed over first, then at most one mark. The result pairs the
    // particle with that mark, or with nullopt when the text ends on the particle itself.
    EXPECT_EQ(Guard::sentenceFinalParticle("你来吧。 \n"), (FP{"吧", "。"}));
    EXPECT_EQ(Guard::sentenceFinalParticle("去吗"), (FP{"吗", std::nullopt}));
    // Two closing marks hide the particle here, although the comma removal above accepts the same
    // "？！".
    EXPECT_EQ(Guard::sentenceFinalParticle("去吗？！"), std::nullopt);
    EXPECT_EQ(Guard::sentenceFinalParticle("。"), std::nullopt);
    EXPECT_EQ(Guard::sentenceFinalParticle("  "), std::nullopt);
}

TEST(SentenceFinalParticleGuard, RestoresTheSpokenParticle) {
    EXPECT_EQ(Guard::restoreSpokenParticle("你来吗。", "你来吧。"), "你来吧。");
    // Neither side has a closing mark, which counts as equal marks. The trailing space of the
    // polish is kept.
    EXPECT_EQ(Guard::restoreSpokenParticle("去呢 ", "去吗"), "去吗 ");
    // Only the last occurrence of the written particle is replaced.
    EXPECT_EQ(Guard::restoreSpokenParticle("吗啡很贵吗", "吗啡很贵吧"), "吗啡很贵吧");
    // Each pair is the polish, then the source. The particle is swapped only if both texts end in
    // one and their closing marks agree.
    const std::vector<std::pair<std::string, std::string>> kept{
        {"你来吗？", "你来吧。"},  // the closing marks differ
        {"你来吗。", "好的"},      // nothing spoken to restore
        {"好的。", "你来吧。"},    // the polish ends without a particle
        {"你来吗？！", "你来吧？！"}, {"你来吧。", "你来吧。"},
    };
    for (const auto& [polished, source] : kept)
        EXPECT_EQ(Guard::restoreSpokenParticle(polished, source), polished) << polished << " / " << source;
}

TEST(SentenceMarkRepair, ReattachesAParticleCutOffBehindASentenceEnd) {
    // The mark between head and particle goes, and the sentence then ends with one mark. Without a
    // mark behind "来着" the removed "。" moves there; in "北京？ 吗。" the question mark wins over the
    // later "。" and the space disappears.
    expectCases(Repair::tailParticle, {
                                          {"你去过北京。吗？", "你去过北京吗？"},
                                          {"我们走了。吧！", "我们走了吧！"},
                                          {"这是什么。来着", "这是什么来着。"},
                                          {"你去过北京？ 吗。后来呢", "你去过北京吗？后来呢"},
                                          {"你好。吗？他好。吗？", "你好吗？他好吗？"},
                                      });
    // In the second text "吗" begins the word "吗啡" and is no cut-off particle.
    expectUnchanged(Repair::tailParticle, {"好。吧。", "他说。吗啡很贵", "今天。明天。", ""});

    // A long text of cut-off particles is repaired all through.
    std::string many;
    std::string repaired;
    // 3000 sentences, each losing one mark, shrink from 24000 to 21000 characters. A limit on the
    // number of repairs in one call would leave the later ones broken and fail the comparison.
    for (int i = 0; i < 3000; ++i) {
        many += "你去过北京。吗？";
        repaired += "你去过北京吗？";
    }
    EXPECT_EQ(Repair::tailParticle(many), repaired);
}

TEST(SentenceMarkRepair, JoinsASentenceEndAfterADanglingHead) {
    // The length limit applies to the last clause, not the sentence: "我觉得这个方案很好，因为" holds 11
    // characters, but just the two of "因为" count. Only the stop after the head is removed, the
    // closing one stays.
    expectCases(Repair::danglingHead, {
                                          {"因为。今天下雨", "因为今天下雨"},
                                          {"我觉得这个方案很好，因为。成本低", "我觉得这个方案很好，因为成本低"},
                                          {"我想。去北京。", "我想去北京。"},
                                          {"我们也可以。一起去。", "我们也可以一起去。"},
                                      });
    // In the first two texts nothing but whitespace follows the stop, so there is nothing to join.
    expectUnchanged(Repair::danglingHead,
                    {
                        "我们今天下午要把。", "因为。 ", "今天天气很好。明天也好。",
                        "这是一个非常长的句子因为。后面",  // the last clause has more than 8 characters
                    });
}

TEST(SentenceMarkRepair, TurnsAReportedQuestionIntoAStatement) {
    // Only the mark changes from "？" to "。"; the wording and the sentence that follows stay as
    // they are.
    expectCases(Repair::embeddedQuestion, {
                                              {"我不知道他去哪里了？", "我不知道他去哪里了。"},
                                              {"我没注意，他去哪里了？", "我没注意，他去哪里了。"},
                                              {"我不太清楚这个是谁？好的。", "我不太清楚这个是谁。好的。"},
                                          });
    // The last text is a single string, since adjacent literals are joined, so its "？" ends the
    // whole long sentence.
    expectUnchanged(Repair::embeddedQuestion,
                    {
                        "我不知道他为什么来？",  // two question-word hits (为什么 holds 什么)
                        "你知道他去哪里了吗？",  // closing particle
                        "我不知道这个是什么？",  // 么 closes it like a particle
                        "我忘了，他去哪里了？",  // cue without 不 or 没 and a break in the tail
                        "你不知道他去哪里了？",  // 你 just before the cue
                        "请问不知道他去哪里了？",
                        "我不知道他去哪里了?",  // the half-width mark is never touched
                        "我不知道，你帮我看看他去哪里了？",
                        "我不知道这件事情的来龙去脉和前因后果以及所有相关人员的全部细节到底是"
                        "什么？",  // question word too far behind the cue
                    });
}

TEST(SentenceMarkRepair, TurnsAnIntroducingTopicQuestionIntoAComma) {
    // The lambda is needed because topicParticle has further parameters with defaults, and a plain
    // function pointer would lose those defaults.
    expectCases([](const std::string& t) { return Repair::topicParticle(t); },
                {
                    {"后续呢？我们下周再讨论。", "后续呢，我们下周再讨论。"},
                    {"那后续呢？我们下周再讨论。", "那后续呢，我们下周再讨论。"},
                    {"好的，另一个角度呢？成本更低。", "好的，另一个角度呢，成本更低。"},
                });
    // The question mark stays here when the next sentence asks something itself, opens with "还是"
    // or "你", is missing, or is as short as "好".
    expectUnchanged([](const std::string& t) { return Repair::topicParticle(t); }, {
                                                                                       "后续呢？你怎么看？",
                                                                                       "后续呢？还是下周吧。",
                                                                                       "后续呢？你先处理。",
                                                                                       "后续呢？什么时候开始。",
                                                                                       "他呢？我们下周再讨论。",
                                                                                       "后续呢？",
                                                                                       "后续呢？好。",
                                                                                       "",
                                                                                   });
}

TEST(SentenceMarkRepair, DecidesAStreamedTopicQuestionOnceTheLookaheadSuffices) {
    // The second argument is the text after the piece and the flag says whether it is complete.
    // Without a closing mark and with more to come, nothing is decided yet; a "。" or the flag set
    // to true settles it.
    EXPECT_EQ(Repair::topicParticle("后续呢？", "我们下周再讨论", false), "后续呢？");
    EXPECT_EQ(Repair::topicParticle("后续呢？", "我们下周再讨论。", false), "后续呢，");
    EXPECT_EQ(Repair::topicParticle("后续呢？", "我们下周再讨论", true), "后续呢，");
    // This lookahead is complete, but it is a question, so the topic keeps its "？".
    EXPECT_EQ(Repair::topicParticle("后续呢？", "你怎么看？", false), "后续呢？");
}

TEST(SentenceMarkRepair, GivesAnAlternativeAfterAQuestionItsQuestionMark) {
    const auto choice = [](const std::string& t) { return Repair::choiceQuestion(t); };
    // In the second text "还是果汁" follows a sentence that ended in "。" and gets its "？" only because
    // "还是咖啡" has just become a question. The result has to carry forward from sentence to
    // sentence.
    expectCases(choice, {
                            {"你要茶吗？还是咖啡。", "你要茶吗？还是咖啡？"},
                            {"你要茶吗？还是咖啡。还是果汁。", "你要茶吗？还是咖啡？还是果汁？"},
                            {"你要茶吗？\n\n还是咖啡。", "你要茶吗？\n\n还是咖啡？"},
                        });
    // A blank line between question and alternative does no harm, as shown above, but a line with
    // text such as "好的" breaks the link.
    expectUnchanged(choice, {
                                "还是咖啡。",
                                "你要茶吗？还是算了。",
                                "你要茶吗？还是都可以。",
                                "你要茶吗？还是咖啡吧。",
                                "你要茶吗？\n好的\n还是咖啡。",
                                "你要茶。还是咖啡。",
                                "你要茶吗？还是。",
                            });
    // The second argument is what came before. Its trailing space is ignored, and the return value
    // holds the first argument's text alone.
    EXPECT_EQ(Repair::choiceQuestion("还是咖啡。", std::string("你要茶吗？ ")), "还是咖啡？");
    EXPECT_EQ(Repair::choiceQuestion("还是咖啡。", std::string("你要茶吗")), "还是咖啡。");
}

TEST(SentenceMarkRepair, GivesAGoAheadAfterAYesNoQuestionItsQuestionMark) {
    const auto followUp = [](const std::string& t) { return Repair::confirmationFollowUp(t); };
    expectCases(followUp, {
                              {"你能帮我改一下吗？现在可以开始了。", "你能帮我改一下吗？现在可以开始了？"},
                              {"是不是改好了？那就可以提交了。", "是不是改好了？那就可以提交了？"},
                          });
    // The question must be a yes/no question directly before the go-ahead; an interposed "好的" line
    // separates them here too.
    expectUnchanged(followUp, {
                                  "你能帮我改一下吗？我已经可以开始了。",
                                  "你能帮我改一下吗？可以了。",
                                  "你能帮我改一下吗？现在可以开始处理这个很长很长的任务了。",  // 17 characters and more
                                  "你去哪里？现在可以开始了。",                                // not a yes/no question
                                  "你能帮我改一下吗？\n好的\n现在可以开始了。",
                              });
    // The earlier text may hold several sentences; its last one, the question, decides.
    EXPECT_EQ(Repair::confirmationFollowUp("现在可以开始了。", std::string("好的。你能帮我改一下吗？")),
              "现在可以开始了？");
    // Without its "？" the earlier text does not count as a question, even though it ends in "吗".
    EXPECT_EQ(Repair::confirmationFollowUp("现在可以开始了。", std::string("你能帮我改一下吗")), "现在可以开始了。");
}

}  // namespace
}  // namespace orvel::textcleanup
