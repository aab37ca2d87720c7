// The feedback report text, the mail draft opened through a fake xdg-open, and the inbox file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "app/feedback/feedback_inbox.h"
#include "app/feedback/feedback_report.h"
#include "app/updates/tests/update_fixtures.h"

namespace orvel::feedback {
namespace {

namespace fs = std::filesystem;

// Covers the four outcomes: no dictation, raw text alone, raw and polished text, and a dictation
// that is withheld.
TEST(FeedbackReportText, DictationAttachedOrNot) {
    using D = FeedbackReport::Dictation;
    // A withheld dictation leaves a line saying that it was not attached, whereas a missing one
    // leaves nothing after the version line. The reader of a report can so tell the two apart.
    struct Case {
        std::optional<D> dictation;
        bool include;
        std::string expected;
    } cases[] = {
        {std::nullopt, true, "note\n\n——\nOrvel 1.2 · 2026-01-02 10:00"},
        {D{"raw", std::nullopt}, true, "note\n\n——\nOrvel 1.2 · 2026-01-02 10:00\n原文：raw"},
        {D{"raw", "Raw."}, true, "note\n\n——\nOrvel 1.2 · 2026-01-02 10:00\n原文：raw\n润色：Raw."},
        {D{"raw", "Raw."}, false, "note\n\n——\nOrvel 1.2 · 2026-01-02 10:00\n（未附上口述内容）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeedbackReport::compose("note", c.dictation, "1.2", "2026-01-02 10:00", c.include), c.expected);
    // An empty note keeps the blank lines above the rule, so the layout does not depend on the
    // text.
    EXPECT_TRUE(FeedbackReport::compose("", std::nullopt, "?", "t", false).starts_with("\n\n——\n"));
}

TEST(FeedbackMail, DraftOpensThroughXdgOpenWithAnEncodedURL) {
    // Records the argument vectors, so the test sees what would have been run without opening a
    // mail application.
    std::vector<std::vector<std::string>> runs;
    auto fake = [&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return true;
    };
    EXPECT_TRUE(FeedbackEmailComposer::open("help@example.org", "1.2", "Debian 12", "en", fake));
    // An assertion that stops the test, since the next line reads the first element.
    ASSERT_EQ(runs.size(), 1u);
    // The URL is a single argument. Spaces are %20, not "+", and the brackets around the version
    // are encoded too. The body begins with two line breaks (%0A%0A), which leave room for the
    // user's text above the rule.
    EXPECT_EQ(runs[0], (std::vector<std::string>{
                           "xdg-open",
                           "mailto:help@example.org?subject=Orvel%20feedback%20%281.2%29&body=%0A%0A%E2%80%94%E2"
                           "%80%94%0AOrvel%201.2%20%C2%B7%20Debian%2012%20%C2%B7%20Interface%20language%3A%20en"}));
    // An address that could smuggle in more of the URL is refused before anything runs.
    EXPECT_FALSE(FeedbackEmailComposer::open("a@b.c?bcc=x@y.z", "1.2", "D", "en", fake));
    // The count is still one: the refusal came before the runner was called.
    EXPECT_EQ(runs.size(), 1u);
    // No address (this build's default): the draft opens without a recipient for the user to fill in.
    EXPECT_TRUE(FeedbackEmailComposer::open("", "1.2", "D", "en", fake));
    ASSERT_EQ(runs.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(runs[1][1].rfind("mailto:?subject=Orvel%20feedback%20%281.2%29&body=", 0), 0u) << runs[1][1];
    // The runner's failure is handed on as the result, so the caller can tell that no draft was
    // opened.
    EXPECT_FALSE(FeedbackEmailComposer::open("a@b.c", "1", "D", "en", [](const auto&) { return false; }));
}

struct Inbox : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("orvel-inbox-test-" + std::to_string(::getpid()));
    // The "data" folder does not exist at first; recording a note has to create it.
    fs::path file = root / "data/feedback-inbox.md";
    // Time moves only when a test advances it, so a stamp taken after a note equals the one
    // written in it.
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override {
        ::chmod(file.c_str(), 0600);
        fs::remove_all(root);
    }
    // The heading's stamp in local time, to the minute: a test must advance the clock by at least
    // a minute to be sure of a different one.
    std::string stamp() {
        const std::time_t s = std::chrono::system_clock::to_time_t(clock->now());
        std::tm local{};
        ::localtime_r(&s, &local);
        char b[32];
        std::strftime(b, sizeof b, "%Y-%m-%d %H:%M", &local);
        return b;
    }
};

TEST_F(Inbox, NotesAppendAsSections) {
    // Captured by reference below, so resetting it changes what the inbox sees for the next note.
    std::optional<std::string> front = "Text Editor";
    FeedbackInbox inbox([&] { return front; }, file, clock);
    // A note of white space alone is answered as a success, yet it creates no file.
    EXPECT_TRUE(inbox.record(" \n  \t"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(inbox.record("  the pill covers my cursor\nsecond line\n"));
    const auto first = stamp();
    clock->advance(std::chrono::minutes(3));
    front.reset();
    EXPECT_TRUE(inbox.record("## not a heading"));
    // White space around a note is trimmed and line breaks inside it stay. Each section, the first
    // included, starts with an empty line; without a front application the heading shows "?". A
    // note beginning with "##" is written as it is.
    EXPECT_EQ(updates::testing::readFile(file), "\n## " + first +
                                                    " · Text Editor\nthe pill covers my cursor\nsecond line\n" +
                                                    "\n## " + stamp() + " · ?\n## not a heading\n");
    // Zeroed first, so a failed stat shows as mode 0 and fails the check below.
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Places no one can write the inbox to, root included: the note is answered as not kept.
TEST_F(Inbox, UnwritableFileAnswersFalse) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a file where the data folder should be",
         [&] {
             // A regular file in the place of a folder stops even root, whom permission bits would
             // not.
             fs::create_directories(root);
             std::ofstream(file.parent_path()) << "a file";
         }},
        {"a folder where the inbox file should be", [&] { fs::create_directories(file / "inside"); }},
    };
    for (const Case& c : cases) {
        // Clears the previous arrangement; the plain file of the first case would otherwise keep
        // the second from making its folder.
        fs::remove_all(root);
        c.arrange();
        FeedbackInbox inbox([] { return std::nullopt; }, file, clock);
        EXPECT_FALSE(inbox.record("a note")) << c.name;
    }
    // Still standing from the last case, because the loop clears the root only before arranging.
    EXPECT_TRUE(fs::is_directory(file / "inside")) << "what stood there is left as it was";
}

}  // namespace
}  // namespace orvel::feedback
