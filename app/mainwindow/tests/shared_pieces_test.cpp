// The main window's pieces on a virtual clock: copy buttons, the update link and the launch-time
// microphone gate; the setup guide's start.
#include <gtest/gtest.h>

#include "app/mainwindow/copy_click_feedback.h"
#include "app/mainwindow/internal/setup_guide_wiring.h"
#include "app/mainwindow/update_check_link.h"

namespace orvel::mainwindow {
namespace {

using namespace std::chrono;

TEST(CopyClickFeedbackTest, CheckMarkLastsFromTheLastClick) {
    runtime::ManualExecutor main;
    std::vector<std::string> written;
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
    EXPECT_EQ(feedback->generation(), 2);

    feedback->click("again");
    feedback->pointerOver(false);
    EXPECT_TRUE(feedback->showsCopied()) << "leaving alone keeps it";
    feedback->pointerOver(true);
    EXPECT_FALSE(feedback->showsCopied()) << "a fresh entry shows the copy icon";

    feedback->click("gone");
    feedback.reset();
    main.advance(seconds(2));  // the reset of a row that went away does nothing
}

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
    f.checking = false;  // the updater ends it

    f.consentAnswered = false;
    link->runCheck();
    EXPECT_EQ(f.confirms, 1);
    EXPECT_FALSE(f.checking) << "Not Now: back at once";
    EXPECT_EQ(link->title(), "Check for Updates");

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
    link->upToDateArrived();
    EXPECT_TRUE(link->showsUpToDatePopover());
    f.main.advance(seconds(2));
    EXPECT_FALSE(link->showsUpToDatePopover());
    EXPECT_EQ(UpdateCheckLink::upToDateDetail(""), "Orvel  is the latest version.");
}

TEST(MicrophoneLaunchGateTest, OnlyTheFirstAppearanceDecides) {
    MicrophoneLaunchGate afterSetup;
    EXPECT_FALSE(afterSetup.shouldPresentOnce(false, false)) << "the guide has its own step";
    EXPECT_FALSE(afterSetup.shouldPresentOnce(true, false)) << "spent";
    MicrophoneLaunchGate nextLaunch;
    EXPECT_TRUE(nextLaunch.shouldPresentOnce(true, false));
    EXPECT_FALSE(nextLaunch.shouldPresentOnce(true, false));
}

TEST(SetupGuideWiringTest, InitialStep) {
    using S = SetupGuideStep;
    using M = MicrophonePermissionStatus;
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        SetupGuideWiring::Inputs inputs;
        S expected;
    };
    const SetupGuideModelStatus none{}, missing{{SetupGuideWiring::kSpeechModel}};
    const Case cases[] = {
        {"first launch", {}, {M::authorized, true, true, none}, S::welcome},
        {"done", {"shell.hasCompletedOnboarding"}, {M::notDetermined, false, false, missing}, S::finished},
        {"left welcome, no microphone",
         {"shell.onboarding.hasLeftWelcome"},
         {M::denied, true, true, none},
         S::microphone},
        {"microphone reset since the prompt",
         {"shell.onboarding.hasPromptedMicrophone"},
         {M::notDetermined, true, true, none},
         S::microphone},
        {"no accessibility", {"shell.onboarding.hasLeftWelcome"}, {M::authorized, false, true, none}, S::accessibility},
        {"screen undecided",
         {"shell.onboarding.hasLeftWelcome"},
         {M::authorized, true, false, missing},
         S::screenRecording},
        {"screen declined, model missing",
         {"shell.onboarding.hasLeftWelcome", "shell.onboarding.hasDecidedScreenRecording"},
         {M::authorized, true, false, missing},
         S::models},
        {"speech test done",
         {"shell.onboarding.hasLeftWelcome", "shell.onboarding.hasFinishedSpeechTest"},
         {M::authorized, true, true, none},
         S::updateConsent},
        {"ready to dictate", {"shell.onboarding.hasLeftWelcome"}, {M::authorized, true, true, none}, S::firstUtterance},
    };
    for (const Case& c : cases) {
        runtime::InMemorySettingsStore defaults;
        for (const auto& flag : c.flags) defaults.set(flag, true);
        EXPECT_EQ(SetupGuideWiring::initialStep(defaults, c.inputs), c.expected) << c.name;
        if (std::string(c.name) == "microphone reset since the prompt") {
            EXPECT_FALSE(defaults.hasStoredValue("shell.onboarding.hasPromptedMicrophone"));
        }
    }
    EXPECT_TRUE(SetupGuideWiring::sheetPresented(false, false, false));
    EXPECT_FALSE(SetupGuideWiring::sheetPresented(false, false, true)) << "quitting";
    EXPECT_FALSE(SetupGuideWiring::sheetPresented(false, true, false)) << "dismissed for quit";
    EXPECT_FALSE(SetupGuideWiring::sheetPresented(true, false, false));
    EXPECT_FALSE(SetupGuideWiring::sheetDismissible(false));
    EXPECT_EQ(SetupGuideWiring::currentUtteranceText(7, ""), "");
    EXPECT_EQ(SetupGuideWiring::currentUtteranceText(7, "hi"), "7\x1Fhi");
    EXPECT_EQ(SetupGuideWiring::modelStatus("/nonexistent").missing,
              std::vector<std::string>{SetupGuideWiring::kSpeechModel});
}

}  // namespace
}  // namespace orvel::mainwindow
