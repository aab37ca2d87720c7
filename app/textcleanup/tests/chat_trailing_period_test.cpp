/*
 * Checks when a dictated chat message loses its closing period and how the facts for that choice
 * are gathered. The first half hands ChatTrailingPeriod::apply a ready-made Target of app
 * category, line before the caret and selection length, and checks sentenceCount by itself. The
 * second half fills a FakeDesktop, turns it into an Environment of callbacks and looks at the
 * Target that liveTarget builds from it. The fake also counts field reads, so a test can tell a
 * field that was never asked for from one that gave nothing.
 */
#include "app/textcleanup/chat_trailing_period.h"

#include <gtest/gtest.h>

#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

using Target = ChatTrailingPeriod::Target;

// The default line is an empty string, meaning the field was read and nothing stands before the
// caret. Pass std::nullopt for a line that could not be read.
Target chat(std::optional<std::string> line = std::string(), std::size_t selection = 0) {
    return Target{std::string(ChatTrailingPeriod::kChatCategory), std::move(line), selection};
}

TEST(ChatTrailingPeriod, DropsTheClosingPeriodOfShortChatMessages) {
    const auto apply = [](const std::string& t) { return ChatTrailingPeriod::apply(t, chat()); };
    expectCases(apply, {
                           {"好的。", "好的"},
                           {"好的。 ", "好的"},
                           {"Wait...", "Wait"},
                           {"我到了。马上下来。", "我到了。马上下来"},
                           {"OK. See you.", "OK. See you"},
                           {"稍等…", "稍等"},
                           {"好的．", "好的"},
                       });
    // Three sentences keep their period, while the two of "我到了。马上下来。" lose the last one. Marks
    // with no text around them stay too, so the pass never empties a message here.
    expectUnchanged(apply, {"第一。第二。第三。", "好的！", "好吗？", "。。。", "", "  ", "没有句号"});
    EXPECT_EQ(ChatTrailingPeriod::apply("好的。", chat(std::nullopt)), "好的");  // unread line: category decides
}

TEST(ChatTrailingPeriod, KeepsThePeriodOutsideChatsOrInPunctuatedProse) {
    // A mark at the end of the line before the caret, Chinese or ASCII, shows a writer who
    // punctuates, so the new period stays.
    EXPECT_EQ(ChatTrailingPeriod::apply("好的。", chat(std::string("你好。"))), "好的。");
    EXPECT_EQ(ChatTrailingPeriod::apply("好的。", chat(std::string("see you!"))), "好的。");
    // Three selected units are enough to keep the period, even in a chat with an empty line.
    EXPECT_EQ(ChatTrailingPeriod::apply("好的。", chat(std::string(), 3)), "好的。");
    EXPECT_EQ(ChatTrailingPeriod::apply("好的。", Target{std::string("public.app-category.productivity"), {}, 0}),
              "好的。");
    EXPECT_EQ(ChatTrailingPeriod::apply("好的。", Target{}), "好的。");
}

TEST(ChatTrailingPeriod, CountsSentences) {
    EXPECT_EQ(ChatTrailingPeriod::sentenceCount("好的"), 1);
    EXPECT_EQ(ChatTrailingPeriod::sentenceCount("好的。"), 1);  // a final mark adds nothing
    // Three inner marks plus the unmarked last sentence give 4.
    EXPECT_EQ(ChatTrailingPeriod::sentenceCount("好。好！好？好"), 4);
    // The period between "a" and "b" has no blank after it and does not count; ". " and "? " do,
    // which gives 2 + 1 = 3.
    EXPECT_EQ(ChatTrailingPeriod::sentenceCount("a.b. c? d"), 3);
}

struct FakeDesktop {
    std::optional<std::string> category;
    bool runningTests = false;
    bool trusted = true;
    std::optional<ChatTrailingPeriod::FocusedField> field;
    int fieldReads = 0;

    // The callbacks capture this and read the fields when called, so later changes to the desktop
    // show through, but the desktop must outlive the returned environment.
    ChatTrailingPeriod::Environment environment() {
        ChatTrailingPeriod::Environment e;
        e.frontmostApplicationCategory = [this] { return category; };
        e.mayReadField = [this] { return !runningTests; };
        e.isAccessibilityTrusted = [this] { return trusted; };
        e.focusedField = [this] {
            ++fieldReads;
            return field;
        };
        return e;
    }
};

TEST(ChatTrailingPeriod, LiveTargetReadsTheLineBeforeTheCaret) {
    FakeDesktop desktop;
    desktop.category = ChatTrailingPeriod::kChatCategory;
    // "😀" is two UTF-16 units: the caret location counts UTF-16 units.
    desktop.field =
        ChatTrailingPeriod::FocusedField{std::string("第一行。\n😀好的后面"), ChatTrailingPeriod::Utf16Range{9, 0}};
    // The first line and its newline take 5 units, the emoji 2 and "好的" 2, so location 9 falls
    // right after "好的". Counting code points would take in one character more.
    Target target = ChatTrailingPeriod::liveTarget(desktop.environment());
    EXPECT_EQ(target.category, ChatTrailingPeriod::kChatCategory);
    EXPECT_EQ(target.lineBeforeCaret, "😀好的");
    EXPECT_EQ(target.selectionLength, 0u);

    desktop.field = ChatTrailingPeriod::FocusedField{std::string("abc"), std::nullopt};  // caret at the end
    EXPECT_EQ(ChatTrailingPeriod::liveTarget(desktop.environment()).lineBeforeCaret, "abc");
    desktop.field = ChatTrailingPeriod::FocusedField{std::string("abc"), ChatTrailingPeriod::Utf16Range{99, 2}};
    // Location 99 is cut back to the 3 units of the text, but the length of 2 is reported as
    // given.
    target = ChatTrailingPeriod::liveTarget(desktop.environment());
    EXPECT_EQ(target.lineBeforeCaret, "abc");  // clamped
    EXPECT_EQ(target.selectionLength, 2u);
    desktop.field = ChatTrailingPeriod::FocusedField{std::nullopt, ChatTrailingPeriod::Utf16Range{0, 0}};
    EXPECT_EQ(ChatTrailingPeriod::liveTarget(desktop.environment()).lineBeforeCaret, std::nullopt);
}

TEST(ChatTrailingPeriod, LiveTargetReadsTheFieldOnlyForTrustedChatsOutsideTests) {
    FakeDesktop desktop;
    desktop.field = ChatTrailingPeriod::FocusedField{std::string("你好。"), std::nullopt};
    desktop.category = "public.app-category.productivity";
    EXPECT_EQ(ChatTrailingPeriod::liveTarget(desktop.environment()).lineBeforeCaret, std::nullopt);
    desktop.category = ChatTrailingPeriod::kChatCategory;
    desktop.runningTests = true;
    EXPECT_EQ(ChatTrailingPeriod::liveTarget(desktop.environment()).lineBeforeCaret, std::nullopt);
    desktop.runningTests = false;
    desktop.trusted = false;
    EXPECT_EQ(ChatTrailingPeriod::liveTarget(desktop.environment()).lineBeforeCaret, std::nullopt);
    // Each of the three calls above fails one condition: category, test run, trust. The zero shows
    // that the field is not even read then.
    EXPECT_EQ(desktop.fieldReads, 0);
    desktop.field.reset();
    desktop.trusted = true;
    const Target target = ChatTrailingPeriod::liveTarget(desktop.environment());
    EXPECT_EQ(target.lineBeforeCaret, std::nullopt);
    EXPECT_EQ(desktop.fieldReads, 1);
    // The system record in a test process: the category alone decides.
    EXPECT_EQ(ChatTrailingPeriod::liveTarget(ChatTrailingPeriod::Environment::system()).lineBeforeCaret, std::nullopt);
}

}  // namespace
}  // namespace orvel::textcleanup
