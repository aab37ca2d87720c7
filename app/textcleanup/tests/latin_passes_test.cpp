/*
 * Exercises the passes that mend Latin text, alone or mixed with Chinese: blanks between scripts,
 * an English word before its Chinese gloss, file and host names cut at a dot, full-width marks,
 * missing blanks after marks, and repeated words. Each pass is a function from string to string
 * and is tested by itself, with repairs in one table and lookalikes that must stay in another. Two
 * further tests cover text that arrives in pieces, where the choice depends on both sides of a
 * seam. Many tables hold near twins of one input, so a loosened rule tends to break the unchanged
 * half.
 */
#include <gtest/gtest.h>

#include "app/textcleanup/cjk_latin_spacing.h"
#include "app/textcleanup/internal/head_gloss_collapser.h"
#include "app/textcleanup/latin_dot_normalizer.h"
#include "app/textcleanup/latin_full_width_punctuation_repair.h"
#include "app/textcleanup/latin_script_spacing_normalizer.h"
#include "app/textcleanup/latin_stutter_collapser.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

// Digits count as Latin here, and a blank goes in on each side that touches: "第3章" gets two. The
// sign in "3×4米" is no border, so only the digit before "米" is parted from it.
TEST(CJKLatinSpacing, SpacesCJKAndLatinThatTouch) {
    expectCases(CJKLatinSpacing::apply, {
                                            {"用Excel写", "用 Excel 写"},
                                            {"第3章", "第 3 章"},
                                            {"iPhone15很好用", "iPhone15 很好用"},
                                            {"カメラ2台", "カメラ 2 台"},
                                            {"café咖啡", "café 咖啡"},
                                            {"3×4米", "3×4 米"},
                                            {"𠀀a", "𠀀 a"},  // supplementary ideographs count
                                        });
    // Text that already has its blanks gains no more, so the pass can run twice. Full-width
    // brackets and commas need no blank beside them, and Hangul is not treated as CJK.
    expectUnchanged(CJKLatinSpacing::apply, {"用 Excel 写", "（Excel）", "Excel，好", "한국어ABC", "hello world", ""});
}

TEST(HeadGlossCollapser, DropsAnEnglishHeadBeforeItsGlossAtTheStart) {
    expectCases(HeadGlossCollapser::apply, {
                                               {"For 对于这个问题", "对于这个问题"},
                                               {"In 在家里", "在家里"},
                                               {"About 关于", "关于"},
                                               {"With 随着时间", "随着时间"},
                                           });
    // Each entry misses one condition: the capital letter, the blank, the very start of the text
    // (a leading blank or other words come first), and exactly one blank before the gloss.
    expectUnchanged(HeadGlossCollapser::apply,
                    {"for 对于这个问题", "For对于这个问题", " For 对于这个问题", "我说 For 对于", "For  对于"});
}

TEST(LatinDotNormalizer, JoinsSpokenAndCutDots) {
    // The spoken dot may be "dot" in any case, "点" or "点儿", and stray marks beside it are
    // swallowed, as in "readme dot。md". The words keep their own case, so "Config DOT Json"
    // becomes "Config.Json". A chain joins at each dot: "notes dot backup dot md" ends as
    // "notes.backup.md".
    expectCases(LatinDotNormalizer::apply, {
                                               {"open readme dot md", "open readme.md"},
                                               {"Config DOT Json", "Config.Json"},
                                               {"readme. dot md", "readme.md"},
                                               {"readme dot。md", "readme.md"},
                                               {"notes dot backup dot md", "notes.backup.md"},
                                               {"config 点 json", "config.json"},
                                               {"config点儿json", "config.json"},
                                               {"app dot js", "app.js"},
                                               {"readme. md", "readme.md"},
                                               {"visit example dot com today", "visit example.com today"},
                                           });
    expectUnchanged(LatinDotNormalizer::apply, {
                                                   "readme dotmd",  // no separator after "dot"
                                                   "polkadot md",   // "dot" must not end a longer word
                                                   "app 点 js",     // "js" needs a spoken "dot"
                                                   "readme. MD",    // the cut-by-blank rule is case-sensitive
                                                   "file.md", "nothing to join here",
                                                   "readme dot mdx",           // not a known extension
                                                   "go to the dot com party",  // a function word is no host name
                                               });
}

TEST(LatinDotNormalizer, RepairsPolishedDotsOnlyForExtensionsTheRawCarried) {
    // The first argument is the polished text, the second the raw text it came from. The raw text
    // serves as evidence that a file name was meant.
    EXPECT_EQ(LatinDotNormalizer::repairAfterPolish("请看 readme。md 文件", "请看 readme.md 文件"),
              "请看 readme.md 文件");
    // The spoken form "readme dot md" is evidence as good as the written name.
    EXPECT_EQ(LatinDotNormalizer::repairAfterPolish("请看 readme。md 文件", "请看 readme dot md 文件"),
              "请看 readme.md 文件");
    // Without "md" in the raw text, the "。" may be a real sentence end and stays.
    EXPECT_EQ(LatinDotNormalizer::repairAfterPolish("请看 readme。md 文件", "请看说明文件"), "请看 readme。md 文件");
    // A rejoined name right after a Han character gets its blank.
    EXPECT_EQ(LatinDotNormalizer::repairAfterPolish("请看readme。md", "请看 readme.md"), "请看 readme.md");
    // The raw text alone changes nothing; there must be a broken dot in the polished text to
    // repair.
    EXPECT_EQ(LatinDotNormalizer::repairAfterPolish("no marks here", "readme.md"), "no marks here");
}

TEST(LatinDotNormalizer, RejoinsANameCutAtAStreamedSeam) {
    // The first text has already been sent out and the second is the next piece. The sentence mark
    // that closed the first is taken back, and "md" moves over from the second.
    const auto rejoined = LatinDotNormalizer::orphanRejoin(std::string("请打开 readme。"), "md 文件", true);
    // Stops the test here when there is no result, since the lines below dereference the optional.
    ASSERT_TRUE(rejoined);
    EXPECT_EQ(rejoined->old, "请打开 readme。");
    EXPECT_EQ(rejoined->replacement, "请打开 readme.md");
    // The remainder keeps its leading blank, so replacement and remainder joined directly give
    // "请打开 readme.md 文件".
    EXPECT_EQ(rejoined->remainder, " 文件");

    const auto spoken = LatinDotNormalizer::orphanRejoin(std::string("open readme."), " dot md now", true);
    ASSERT_TRUE(spoken);
    // The spoken " dot " is used up along with "md"; only " now" is left to follow.
    EXPECT_EQ(spoken->replacement, "open readme.md");
    EXPECT_EQ(spoken->remainder, " now");

    // Each call below lacks one thing: the flag, a mark at the end of the earlier text, the
    // earlier text itself, any new text, and an extension at the start of the new text.
    EXPECT_FALSE(LatinDotNormalizer::orphanRejoin(std::string("请打开 readme。"), "md 文件", false));
    EXPECT_FALSE(LatinDotNormalizer::orphanRejoin(std::string("请打开 readme"), "md 文件", true));
    EXPECT_FALSE(LatinDotNormalizer::orphanRejoin(std::nullopt, "md 文件", true));
    EXPECT_FALSE(LatinDotNormalizer::orphanRejoin(std::string("请打开 readme。"), "", true));
    EXPECT_FALSE(LatinDotNormalizer::orphanRejoin(std::string("请打开 readme。"), "然后", true));
}

TEST(LatinFullWidthPunctuationRepair, RepairsMarksOfLatinTextAndKeepsChinese) {
    // A full-width comma becomes a comma and a blank, but "？！" turns into "?!" without one between
    // the marks. In the last case the "。" after "中文" stays, and only the marks of the English
    // sentence behind it change.
    expectCases(LatinFullWidthPunctuationRepair::apply,
                {
                    {"I love it。", "I love it."},
                    {"Hello，world", "Hello, world"},
                    {"Wait？！", "Wait?!"},
                    {"他说 This is a very good idea。然后我们", "他说 This is a very good idea. 然后我们"},
                    {"He said 'yes'。", "He said 'yes'."},
                    {"中文。Then it works，fine。", "中文。Then it works, fine."},
                });
    // What stands around the mark decides. A comma before "世界" belongs to the Chinese sentence,
    // and a lone "OK" inside Chinese is too little to make an English one. Five capitalised words
    // read as names, whereas "This is a very good idea" has one capital in six words and counts as
    // prose.
    expectUnchanged(LatinFullWidthPunctuationRepair::apply,
                    {
                        "Hello，世界", "我说 OK。然后",
                        "他说 Alpha Beta Gamma Delta Omega。然后",  // more than half the words capitalised
                        "版本3，4", "中文。", "。", "no full-width marks",
                        "他说 This is a very good idea，然后",  // a comma never closes a sentence
                    });
}

TEST(LatinScriptSpacingNormalizer, InsertsTheMissingBlankAfterAMark) {
    // "e.g." and "i.e." are kept in one piece and get a blank only behind them, while "U.S.A" has
    // no such protection and is spread out. "中文,ok" stands in this table although it does not
    // change: a comma after a Han character gets no blank.
    expectCases(LatinScriptSpacingNormalizer::apply, {
                                                         {"Hello,world", "Hello, world"},
                                                         {"end.Next", "end. Next"},
                                                         {"Hi!How", "Hi! How"},
                                                         {"note:see", "note: see"},
                                                         {"go2.Now", "go2. Now"},
                                                         {"e.g.this", "e.g. this"},
                                                         {"i.e.the", "i.e. the"},
                                                         {"U.S.A", "U. S. A"},
                                                         {"café.Très", "café. Très"},
                                                         {"中文,ok", "中文,ok"},
                                                     });
    // A dot, colon or comma inside a file name, number or time is part of it. The extension may be
    // in capitals, as in "notes.backup.MD".
    expectUnchanged(LatinScriptSpacingNormalizer::apply, {"readme.md", "notes.backup.MD", "3.14", "10:30", "a.1",
                                                          "Hello, world", "plain words", "at 2 p.m. today", "7 A.M."});
}

// An address breaks at any blank put into it; a jam that only looks like one still gets its blank.
TEST(LatinScriptSpacingNormalizer, LeavesAddressesAndHostNamesAsWritten) {
    expectUnchanged(LatinScriptSpacingNormalizer::apply,
                    {"Mail lena.holt@post.example today.", "first.last@example.co.uk", "(ana.lima@site.com.br)",
                     "https://shop.example.com/list?page=3", "ftp://files.example.org/a,b", "www.Example.org/News",
                     "shop.example.com/list?page=3", "See Example.com.", "on mail.server.local now"});
    expectCases(LatinScriptSpacingNormalizer::apply, {
                                                         {"it works.next step", "it works. next step"},
                                                         {"the shop.it was closed", "the shop. it was closed"},
                                                         {"Mail me@x.org.Then call", "Mail me@x.org.Then call"},
                                                         {"Done.See shop.example.com", "Done. See shop.example.com"},
                                                     });
}

// The first argument ends the text already sent and the second begins the next piece. The answer
// agrees with the rules for whole text: "readme." and "md" would form a file name and "e." and
// "g." an abbreviation, so a blank would cut them. Once "e.g." is complete, the next word is owed
// its blank.
TEST(LatinScriptSpacingNormalizer, DecidesWhetherAStreamedSeamOwesABlank) {
    EXPECT_TRUE(LatinScriptSpacingNormalizer::seamOwesSpace("It works.", "Next step"));
    EXPECT_FALSE(LatinScriptSpacingNormalizer::seamOwesSpace("see readme.", "md file"));
    EXPECT_FALSE(LatinScriptSpacingNormalizer::seamOwesSpace("for e.", "g. more"));
    EXPECT_TRUE(LatinScriptSpacingNormalizer::seamOwesSpace("e.g.", "x"));
    EXPECT_FALSE(LatinScriptSpacingNormalizer::seamOwesSpace("ok", "Next"));
    EXPECT_FALSE(LatinScriptSpacingNormalizer::seamOwesSpace("It works.", ""));
    // A mark with no word before it closes nothing, so no blank is owed.
    EXPECT_FALSE(LatinScriptSpacingNormalizer::seamOwesSpace(".", "Next"));
}

TEST(LatinStutterCollapser, CollapsesRepeatedWords) {
    // The copies may be parted by a blank or by a comma of either width, and case is ignored when
    // they are compared: "The the cat" keeps the capital. A run shrinks to one copy however long
    // it is. In the last case "the the" collapses, but "that that is" stays, because English
    // grammar allows it.
    expectCases(LatinStutterCollapser::apply, {
                                                  {"the the cat", "the cat"},
                                                  {"The the cat", "The cat"},
                                                  {"that, that is fine", "that is fine"},
                                                  {"that，that is fine", "that is fine"},
                                                  {"go go go", "go"},
                                                  {"bye bye", "bye"},
                                                  {"I, I think so", "I think so"},
                                                  {"I I I think", "I think"},
                                                  {"don't don't", "don't"},
                                                  {"café café", "café"},
                                                  {"the the that that is", "the that that is"},
                                              });
    // Doublings English grammar uses, with only a blank between the copies, and a word the writer
    // wrote twice across a comma.
    expectUnchanged(LatinStutterCollapser::apply,
                    {"i i think", "a a", "data-data", "well-well", "the theme", "我们我们", "no repetition here",
                     "I had had enough", "I think that that is fine", "what it is is fine", "Whoever had, had to pay"});
}

// Restarts of two words, and of a fragment the recogniser closed as a sentence at the pause; meant
// pairs are written with the writer's marks.
TEST(LatinStutterCollapser, CollapsesRestartsAndWritesMeantPairs) {
    // A restart drops the broken-off fragment and its closing mark, but nothing before it: "Ok. It
    // is… It is late." keeps its "Ok.". Doublings said for emphasis keep both words and get a
    // comma, or a hyphen in "so-so". In "What it is. Is fine." only the false sentence break goes,
    // since both verbs belong to the sentence.
    expectCases(LatinStutterCollapser::apply, {
                                                  {"did you did you call her", "did you call her"},
                                                  {"It is, it is fine", "It is fine"},
                                                  {"We. We need more time.", "We need more time."},
                                                  {"Did you? Did you see it?", "Did you see it?"},
                                                  {"Ok. It is… It is late.", "Ok. It is late."},
                                                  {"the coffee is so so.", "the coffee is so-so."},
                                                  {"okay okay I hear you", "okay, okay, I hear you"},
                                                  {"My my my look at that", "My, my, look at that"},
                                                  {"there there is a leak", "there is a leak"},
                                                  {"Der Film war sehr sehr lang.", "Der Film war sehr, sehr lang."},
                                                  {"What it is. Is fine.", "What it is is fine."},
                                                  {"Enter your PIN to to go on", "Enter your PIN to go on"},
                                              });
    // These look like restarts but are complete as they stand. "Stop. Stop it." differs from "We.
    // We need more time." in that "Stop" is a sentence of its own, while "We" is not. The doubled
    // word after "The password is" may be the exact value, so it is not touched.
    expectUnchanged(LatinStutterCollapser::apply,
                    {"thank you thank you", "No. No one came.", "Stop. Stop it.", "It is. It is.", "Why? Why not?",
                     "is it is it", "The password is tiger tiger", "What I did. Did you see it?",
                     "What a day. A long one.", "Whatever you do. Do not press it."});
}

TEST(LatinStutterCollapser, CollapsesLongRuns) {
    std::string run;
    // Builds 256 copies with single blanks between them and none in front. Merging neighbouring
    // pairs just once would still leave 128 copies, so the expected single "go" shows that the
    // whole run is consumed.
    for (int i = 0; i < 256; ++i) run += i == 0 ? "go" : " go";
    EXPECT_EQ(LatinStutterCollapser::apply(run + " now"), "go now");
}

}  // namespace
}  // namespace orvel::textcleanup
