// The main window's pieces on a virtual clock: copy buttons, the update link and the launch-time
// microphone gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mainwindow/copy_click_feedback.h"
#include "app/mainwindow/update_check_link.h"

namespace orvel::mainwindow {
namespace {

using namespace std::chrono;

// Clicks fall at 0 s and 1 s, and the mark is checked at 1.6 s and 2.5 s. That holds its life
// after the last click to more than 0.6 s and at most 1.5 s.
TEST(CopyClickFeedbackTest, CheckMarkLastsFromTheLastClick) {
    runtime::ManualExecutor main;
    std::vector<std::string> written;
    // Both callbacks capture locals by reference, so the executor and the list are declared first
    // and outlive the feedback object.
    auto feedback = CopyClickFeedback::make([&](const std::string& text) { written.push_back(text); },
                                            [&](double seconds, std::function<void()> action) {
                                                main.postAfter(runtime::Seconds(seconds), std::move(action));
                                            });
    feedback->pointerOver(true);
    feedback->click("row text");
    EXPECT_TRUE(feedback->showsCopied());
    main.advance(seconds(1));
    feedback->click("row text");
    main.advance(milliseconds(600));
    EXPECT_TRUE(feedback->showsCopied()) << "the first click's reset does nothing";
    main.advance(milliseconds(900));
    EXPECT_FALSE(feedback->showsCopied());
    EXPECT_EQ(written, (std::vector<std::string>{"row text", "row text"}));
    // Two clicks give 2 even after the mark has gone, so a reset running out does not count as a
    // generation.
    EXPECT_EQ(feedback->generation(), 2);

    // The clock stands still through this part, so only the pointer's return can clear the mark,
    // not a timer.
    feedback->click("again");
    feedback->pointerOver(false);
    EXPECT_TRUE(feedback->showsCopied()) << "leaving alone keeps it";
    feedback->pointerOver(true);
    EXPECT_FALSE(feedback->showsCopied()) << "a fresh entry shows the copy icon";

    feedback->click("gone");
    feedback.reset();
    // Two seconds is longer than the 1.5 s bound shown above, so the queued reset does come due
    // after the handle is dropped.
    main.advance(seconds(2));  // the reset of a row that went away does nothing
}

// Stands in for the updater behind the seam and counts what the link asks of it. The seam's
// lambdas capture this, so a fixture must stay in place and outlive its link; the tests declare it
// before the link for that reason.
struct LinkFixture {
    runtime::ManualExecutor main;
    bool checking = false;
    int checks = 0, confirms = 0;
    bool consentAnswered = true, userSaysYes = false;
    UpdateCheckSeam seam(bool hasChecker) {
        UpdateCheckSeam s;
        s.isChecking = [this] { return checking; };
        s.setChecking = [this](bool value) { checking = value; };
        s.hasChecker = hasChecker;
        s.checkNow = [this](const std::function<bool()>& confirm) {
            // Confirm runs only when consent is unanswered. A refusal returns before the counter
            // moves, which runCheck sees as a check that did not start.
            if (!consentAnswered && !confirm()) return false;
            ++checks;
            return true;
        };
        s.confirm = [this] {
            ++confirms;
            return userSaysYes;
        };
        return s;
    }
};

TEST(UpdateCheckLinkTest, ChecksAndKeepsTheSpinnerOnlyWhileAnUpdaterRuns) {
    LinkFixture f;
    auto link = UpdateCheckLink::make(f.main, f.seam(true));
    link->runCheck();
    EXPECT_EQ(f.checks, 1);
    EXPECT_EQ(f.confirms, 0);
    EXPECT_EQ(link->title(), "Checking…");
    EXPECT_FALSE(link->isEnabled());
    // The link lowers the flag itself only when no check started or no checker exists, so the test
    // has to play the updater's part here.
    f.checking = false;  // the updater ends it

    f.consentAnswered = false;
    link->runCheck();
    EXPECT_EQ(f.confirms, 1);
    EXPECT_FALSE(f.checking) << "Not Now: back at once";
    EXPECT_EQ(link->title(), "Check for Updates");

    // checkNow still returns true in this case, so the missing checker alone makes runCheck lower
    // the flag.
    LinkFixture without;
    auto orphan = UpdateCheckLink::make(without.main, without.seam(false));
    orphan->runCheck();
    EXPECT_FALSE(without.checking) << "no checker: nothing would ever end the check";
}

TEST(UpdateCheckLinkTest, UpToDatePopoverClosesFourSecondsAfterTheFirstAnswer) {
    LinkFixture f;
    auto link = UpdateCheckLink::make(f.main, f.seam(true));
    link->upToDateArrived();
    f.main.advance(seconds(2));
    // The first answer queued a close for 4 s and this one queues another for 6 s. The popover is
    // gone at 4 s, so a repeated answer does not extend it.
    link->upToDateArrived();
    EXPECT_TRUE(link->showsUpToDatePopover());
    f.main.advance(seconds(2));
    EXPECT_FALSE(link->showsUpToDatePopover());
    EXPECT_EQ(UpdateCheckLink::upToDateDetail(""), "Orvel  is the latest version.");
}

TEST(MicrophoneLaunchGateTest, OnlyTheFirstAppearanceDecides) {
    MicrophoneLaunchGate afterSetup;
    EXPECT_FALSE(afterSetup.shouldPresentOnce(false, false)) << "the guide has its own step";
    // These arguments would give true on a new gate, so false here shows that the first call used
    // up the chance although it answered false.
    EXPECT_FALSE(afterSetup.shouldPresentOnce(true, false)) << "spent";
    MicrophoneLaunchGate nextLaunch;
    EXPECT_TRUE(nextLaunch.shouldPresentOnce(true, false));
    EXPECT_FALSE(nextLaunch.shouldPresentOnce(true, false));
}

}  // namespace
}  // namespace orvel::mainwindow
