// The spoken feedback note's report: the question asked only when there is a dictation to attach,
// the answer deciding what the report carries, and the clipboard's refusal reported back.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>

#include "app/shell/shell_feedback_reporter.h"

namespace orvel::shell {
namespace {

// Keeps the text even when it refuses it, so a test can still inspect a report that was not
// accepted.
class RecordingClipboard final : public delivery::ClipboardWriting {
public:
    bool copyDeliberately(const std::string& text) override {
        copies.push_back(text);
        return accepts;
    }
    std::vector<std::string> copies;
    bool accepts = true;
};

TEST(ShellFeedbackReporterTest, TheAnswerDecidesWhatTheReportCarries) {
    const feedback::FeedbackDictationPart part{"send it to anna", "Send it to Anna."};
    struct Case {
        std::optional<feedback::FeedbackDictationPart> dictation;
        bool answer;
        int questions;
        std::string tail;
    };
    // With no dictation there is no question, so the third row's answer is never used and its
    // report must end at the version line.
    const Case cases[] = {
        {part, true, 1, "\n原文：send it to anna\n润色：Send it to Anna."},
        {part, false, 1, "\n（未附上口述内容）"},
        {std::nullopt, true, 0, ""},
    };
    for (const auto& c : cases) {
        auto clipboard = std::make_shared<RecordingClipboard>();
        int questions = 0;
        std::function<void(bool)> answer;
        // Stores the callback instead of answering, which lets the test look at the state between
        // question and answer. Without a question, answer stays empty.
        ShellFeedbackReporter reporter(clipboard, {[&](std::function<void(bool)> later) {
                                                       ++questions;
                                                       answer = std::move(later);
                                                   },
                                                   "1.2"});
        std::optional<bool> copied;
        reporter.deliver("the last word was wrong", c.dictation, [&](bool done) { copied = done; });
        EXPECT_EQ(questions, c.questions);
        if (answer) {
            EXPECT_TRUE(clipboard->copies.empty()) << "nothing is copied before the answer";
            EXPECT_FALSE(copied);
            answer(c.answer);
        }
        // Holds on both roads: after the answer above, or straight from deliver when nothing was
        // asked.
        EXPECT_EQ(copied, true);
        ASSERT_EQ(clipboard->copies.size(), 1u);
        const std::string& report = clipboard->copies[0];
        // regex_match has to cover the whole report, so the last group admits the lines that
        // follow the version line.
        EXPECT_TRUE(std::regex_match(report, std::regex("the last word was wrong\n\n——\nOrvel 1\\.2 · "
                                                        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d(\n.*)*")))
            << report;
        // An empty tail makes this comparison trivially true, since substr at the very end gives
        // an empty string; the newline count below covers that row.
        EXPECT_EQ(report.substr(report.size() - c.tail.size()), c.tail) << report;
        if (c.tail.empty()) {
            // Two newlines after the note and one after the rule make three, so nothing follows
            // the version line.
            EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3);
        }
    }
}

// A dictation is present but the hook is null, so deliver leaves it out and finishes before it
// returns. The refusal must reach done as false, with the one attempted copy still recorded.
TEST(ShellFeedbackReporterTest, AClipboardThatRefusesIsReported) {
    auto clipboard = std::make_shared<RecordingClipboard>();
    clipboard->accepts = false;
    ShellFeedbackReporter reporter(clipboard, {nullptr, "1.2"});
    std::optional<bool> copied;
    reporter.deliver("note", feedback::FeedbackDictationPart{"words", std::nullopt}, [&](bool done) { copied = done; });
    EXPECT_EQ(copied, false);
    ASSERT_EQ(clipboard->copies.size(), 1u);
    EXPECT_NE(clipboard->copies[0].find("（未附上口述内容）"), std::string::npos) << "no question: left out";
}

}  // namespace
}  // namespace orvel::shell
