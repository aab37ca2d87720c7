#include "app/polish/whole_dictation_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvel::polish {
namespace {

using L = WholeDictationLayout;

TEST(WholeDictationLists, LaysOutSpokenEnumerations) {
    struct Case {
        const char* paragraph;
        const char* laid;
        int items;
    };
    const Case cases[] = {
        {"We need three things: first, milk, second, eggs, finally, bread.",
         "We need three things:\n1. milk.\n2. eggs.\n3. bread.", 3},
        {"我们有两件事：第一，买菜；第二，做饭。", "我们有两件事：\n1. 买菜。\n2. 做饭。", 2},
        {"第一页是封面，第二页是目录。", "第一页是封面。\n第二页是目录。", 2},
        {"Erstens Brot, zweitens Milch.", "1. Brot.\n2. Milch.", 2},
        {"Firstly: we go, secondly: we stay.", "1. we go.\n2. we stay.", 2},
        {"我们要做两件事，首先买菜，其次做饭。", "我们要做两件事：\n1. 买菜。\n2. 做饭。", 2},
        // No cue: the comma or colon is required, a word before "first" blocks it, a lone cue is no list.
        {"First we go, second we stay.", "First we go, second we stay.", 0},
        {"At first, we go, second, we stay.", "At first, we go, second, we stay.", 0},
        {"first, milk and eggs.", "first, milk and eggs.", 0},
        {"second, eggs, finally, bread.", "second, eggs, finally, bread.", 0},
        {"Erstens,Brot zweitens,Milch", "Erstens,Brot zweitens,Milch", 0},
        // A cue followed by nothing but a cue leader does not count.
        {"第一，买菜。最后，", "第一，买菜。最后，", 0},
    };
    for (const auto& c : cases) {
        const auto laid = L::layoutParagraph(c.paragraph);
        EXPECT_EQ(laid.text, c.laid) << c.paragraph;
        EXPECT_EQ(laid.listItems, c.items) << c.paragraph;
    }
    EXPECT_EQ(L::retail("我们有两件事，", true), "我们有两件事：");
    EXPECT_EQ(L::retail("We need,", true), "We need:");
    EXPECT_EQ(L::retail("milk,", false), "milk.");
}

TEST(WholeDictationLayout, SplitsSentencesAtRealEndings) {
    const auto two = L::sentences("Version 3.5 is out. Try it.");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].text, "Version 3.5 is out.");
    EXPECT_EQ(two[0].gap, " ");
    const auto marks = L::sentences("Really?! Yes.");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].text, "Really?!");
    const auto han = L::sentences("你好。」他说  再见");
    ASSERT_EQ(han.size(), 2u);
    EXPECT_EQ(han[0].text, "你好。」");
    EXPECT_EQ(han[1].gap, "");
    EXPECT_TRUE(L::sentences("").empty());
}

TEST(WholeDictationLayout, ParagraphStartsAndTheirMerging) {
    const std::string fifty(50, 'a');
    const std::vector<std::string> four(4, fifty);
    EXPECT_EQ(L::paragraphStarts({2, 3, 4}, four), (std::vector<int>{3}));
    const std::vector<std::string> five(5, std::string(80, 'b'));
    EXPECT_TRUE(L::paragraphStarts({1, 1, 99}, five).empty());
    EXPECT_EQ(L::paragraphStarts({4, 2, 4}, five), (std::vector<int>{2, 4}));
}

TEST(WholeDictationLayout, DefaultTimeoutGrowsWithTheText) {
    using std::chrono::milliseconds;
    EXPECT_EQ(L::defaultTimeout(1000), milliseconds(3000));
    EXPECT_EQ(L::defaultTimeout(2000), milliseconds(5000));
    EXPECT_EQ(L::defaultTimeout(1201), milliseconds(3002));
    EXPECT_EQ(L::defaultTimeout(10000), milliseconds(15000));
}

TEST(WholeDictationLayout, ChunksKeepEachPickSmall) {
    const std::vector<std::string> sentences = {std::string(700, 'a'), std::string(600, 'b'), std::string(1300, 'c'), "d"};
    EXPECT_EQ(L::chunks(sentences), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    EXPECT_TRUE(L::chunks({}).empty());
}

TEST(WholeDictationLayout, FaithfulnessAllowsOnlyWhitespaceNumbersAndRemovedCues) {
    EXPECT_TRUE(L::isFaithful("Lead:\n1. milk.\n2. eggs.", "Lead: first, milk, second, eggs.", {"first, ", "second, "}));
    EXPECT_FALSE(L::isFaithful("Lead:\n1. milk.\n2. egg.", "Lead: first, milk, second, eggs.", {"first, ", "second, "}));
    EXPECT_FALSE(L::isFaithful("a b", "a b c", {}));
}

class ScriptedPicker final : public ParagraphStartPicking {
public:
    explicit ScriptedPicker(std::variant<std::vector<int>, std::string> answer) : answer_(std::move(answer)) {}
    std::variant<std::vector<int>, std::string> paragraphStarts(const std::vector<std::string>& sentences) override {
        asked = sentences.size();
        return answer_;
    }
    std::size_t asked = 0;

private:
    std::variant<std::vector<int>, std::string> answer_;
};

std::string fourSentences(std::size_t each) {
    std::string text;
    for (int k = 0; k < 4; ++k) text += std::string(each, static_cast<char>('a' + k)) + ". ";
    return text;
}

TEST(WholeDictationLayout, AsksThePickerOnlyForLongDictations) {
    auto picker = std::make_shared<ScriptedPicker>(std::vector<int>{3});
    // 4 sentences of 37 letters + a full stop = 152 visible characters; of 36 letters, 148.
    EXPECT_EQ(L::layout(fourSentences(36), picker).picker, "skipped");
    EXPECT_EQ(picker->asked, 0u);
    const auto result = L::layout(fourSentences(37), picker);
    EXPECT_EQ(result.picker, "ok");
    EXPECT_EQ(result.paragraphs, 2);
    EXPECT_EQ(result.text, std::string(37, 'a') + ". " + std::string(37, 'b') + ".\n\n" + std::string(37, 'c') + ". " +
                               std::string(37, 'd') + ".");
    EXPECT_EQ(L::layout(fourSentences(37), std::make_shared<ScriptedPicker>(std::string("guardrail"))).picker, "failed");
}

// A picker that answers only when released, after the layout has given up on it.
class BlockedPicker final : public ParagraphStartPicking {
public:
    std::variant<std::vector<int>, std::string> paragraphStarts(const std::vector<std::string>&) override {
        std::unique_lock<std::mutex> guard(lock);
        released.wait(guard, [&] { return open; });
        answered = true;
        return std::vector<int>{2, 3, 4};
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        released.notify_all();
    }
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    std::atomic<bool> answered{false};
};

TEST(WholeDictationLayout, ALatePickerIsDroppedAndOutlivesTheLayoutSafely) {
    auto picker = std::make_shared<BlockedPicker>();
    {
        const auto result = L::layout(fourSentences(40), picker, std::chrono::milliseconds(20));
        EXPECT_EQ(result.picker, "timeout");
        EXPECT_EQ(result.paragraphs, 1);
    }
    auto keep = picker;  // the test's own handle; the worker holds another
    picker.reset();
    keep->release();
    while (!keep->answered) std::this_thread::yield();
    // The late answer reached a race the worker shares, long after the layout returned.
}

TEST(WholeDictationLayout, WithoutAPickerListsAreStillLaidOutAndTrailingSpaceGoes) {
    const auto result = L::layout("We need three things: first, milk, second, eggs, finally, bread.  \n", nullptr);
    EXPECT_EQ(result.text, "We need three things:\n1. milk.\n2. eggs.\n3. bread.");
    EXPECT_EQ(result.picker, "skipped");
    EXPECT_EQ(result.listItems, 3);
    EXPECT_EQ(result.paragraphs, 1);
    EXPECT_FALSE(result.invariantBroken);
}

}  // namespace
}  // namespace orvel::polish
