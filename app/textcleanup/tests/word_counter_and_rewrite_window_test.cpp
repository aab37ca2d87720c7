#include <gtest/gtest.h>

#include "app/textcleanup/rewrite_window.h"
#include "app/textcleanup/word_counter.h"

namespace orvel::textcleanup {
namespace {

using Counts = WordCounter::ScriptCounts;

TEST(WordCounter, CountsWordsCJKCharactersAndWordsWithoutCJK) {
    EXPECT_EQ(WordCounter::scriptCounts("hello world"), (Counts{2, 0, 2}));
    EXPECT_EQ(WordCounter::scriptCounts(""), (Counts{0, 0, 0}));
    // Spaces and punctuation are no words: the short-dictation rule must not count them.
    EXPECT_EQ(WordCounter::wordCount("Hello, world! ... — ok?"), 3u);
    EXPECT_EQ(WordCounter::wordCount("   "), 0u);
    // Four Han characters in two dictionary words.
    EXPECT_EQ(WordCounter::scriptCounts("我们明天"), (Counts{2, 4, 0}));
}

TEST(WordCounter, CountsOnlyItsOwnCJKRanges) {
    // A Latin word glued to kana: its one kana counts, and it is not a word without CJK.
    const Counts glued = WordCounter::scriptCounts("abcの");
    EXPECT_EQ(glued.cjkCharacters, 1u);
    EXPECT_EQ(glued.nonCjkWords + 1, glued.words);
    EXPECT_TRUE(WordCounter::isCountedCJK(U'中'));
    EXPECT_TRUE(WordCounter::isCountedCJK(0x20000));
    EXPECT_FALSE(WordCounter::isCountedCJK(0xF900));  // compatibility ideograph
    EXPECT_FALSE(WordCounter::isCountedCJK(0x2A700));
}

TEST(RewriteWindow, ShowsTheChangedStretchWithContext) {
    EXPECT_EQ(RewriteWindow::describe("I have three apples", "I have 3 apples"),
              "was=I have three apples now=I have 3 apples");
    EXPECT_EQ(RewriteWindow::describe("abc", "abcd"), "was=abc now=abcd");
    EXPECT_EQ(RewriteWindow::describe("same", "same"), std::nullopt);
    EXPECT_EQ(RewriteWindow::describe("xabc", "abc"), "was=xabc now=abc");
    EXPECT_EQ(RewriteWindow::describe("一\n二三", "一\n二四"), "was=一 二三 now=一 二四");

    std::string before;
    for (int i = 0; i < 100; ++i) before += static_cast<char>('a' + i % 26);
    std::string after = before;
    after[50] = '#';
    const std::string expectedBefore = before.substr(38, 25);
    const std::string expectedAfter = after.substr(38, 25);
    EXPECT_EQ(RewriteWindow::describe(before, after), "was=" + expectedBefore + " now=" + expectedAfter);
    // Context counts characters, not bytes.
    EXPECT_EQ(RewriteWindow::describe("这是一个很长的句子里面有错字在这里然后还有很多别的字",
                                      "这是一个很长的句子里面有错误在这里然后还有很多别的字", 2),
              "was=有错字在这 now=有错误在这");
}

}  // namespace
}  // namespace orvel::textcleanup
