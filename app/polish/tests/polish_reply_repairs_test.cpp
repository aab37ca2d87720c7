/*
 * Checks small repairs made to a model reply: cutting trailing notes, undoing a change of script,
 * refusing bracketed additions and closing gaps between CJK characters. Two of them need the
 * spoken text as well, because only it shows what the model invented.
 */
#include "app/polish/polish_reply_repairs.h"

#include <gtest/gtest.h>

namespace orvel::polish {
namespace {

TEST(PolishCommentaryStripper, CutsANoteOnItsOwnLine) {
    struct Case {
        const char* reply;
        const char* expected;
    };
    // A note must start its own line and follow real text. 【注意】 is ordinary content despite its
    // first character, and an inline note stays.
    const Case cases[] = {
        {"今天开会。\n【注：已调整标点】", "今天开会。"},
        {"今天开会。\n（说明）\n原文未改", "今天开会。"},
        {"今天开会。\n  【备注】多余", "今天开会。"},
        {"【说明】\n今天开会。", "【说明】\n今天开会。"},  // cutting would leave nothing
        {"【注意】明天开会", "【注意】明天开会"},
        {"今天开会。(注：改了)", "今天开会。(注：改了)"},
    };
    for (const auto& c : cases) EXPECT_EQ(PolishCommentaryStripper::strip(c.reply), c.expected) << c.reply;
}

TEST(PolishScriptDriftGuard, RevertsOnlyInventedTraditionalCharacters) {
    EXPECT_EQ(PolishScriptDriftGuard::revertInventedTraditional("这个软件", "這個軟件"), "这个软件");
    // 這個 was spoken in traditional form, so it is kept.
    EXPECT_EQ(PolishScriptDriftGuard::revertInventedTraditional("這個", "這個软件"), "這個软件");
    EXPECT_EQ(PolishScriptDriftGuard::revertInventedTraditional("abc", "abc"), "abc");
}

TEST(StreamingCommentaryGuard, RefusesBracketedWordsTheSpeakerNeverSaid) {
    const auto refused = StreamingCommentaryGuard::admit("请把文件发给我", "请把文件（PDF格式）发给我");
    EXPECT_EQ(refused.text, "请把文件发给我");
    EXPECT_EQ(refused.refusedSpans, (std::vector<std::string>{"PDF格式"}));
    EXPECT_TRUE(StreamingCommentaryGuard::admit("请把文件发给我", "请把文件(我)发给我").refusedSpans.empty());
    EXPECT_EQ(StreamingCommentaryGuard::admit("请把文件发给我", "请把文件[文件]发给我").text, "请把文件[文件]发给我");
    // Inner spans come first, in closing order; a stray closer and an unclosed opener give
    // nothing.
    EXPECT_EQ(StreamingCommentaryGuard::bracketSpans("a (b [c] d) e] (f"), (std::vector<std::string>{"c", "b [c] d"}));
}

TEST(PolishHanSpaceStripper, RemovesSpacesBetweenCJKCharactersOnly) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A space goes only when both neighbours are CJK; the ideographic space counts as one.
    const Case cases[] = {
        {"我 今天 很 忙", "我今天很忙"}, {"これ は", "これは"}, {"我 today 很忙", "我 today 很忙"},
        {"我\n 今天", "我\n 今天"},      {"a  b", "a  b"},      {" 我 ", " 我 "},
        {"我\u3000你", "我你"},
    };
    for (const auto& c : cases) EXPECT_EQ(PolishHanSpaceStripper::strip(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace orvel::polish
