// The shared interface pieces on a virtual clock: help popovers, copy buttons, the update link and
// the launch-time microphone gate; the line-break glue of explanations; the setup guide's start.
#include <gtest/gtest.h>

#include "app/mainwindow/copy_click_feedback.h"
#include "app/mainwindow/info_popover_coordinator.h"
#include "app/mainwindow/setup_guide_wiring.h"
#include "app/mainwindow/shell_metrics.h"
#include "app/mainwindow/update_check_link.h"

namespace orvel::mainwindow {
namespace {

using namespace std::chrono;

struct PopoverFixture {
    ManualExecutor main;
    int installs = 0, removals = 0;
    std::shared_ptr<InfoPopoverCoordinator> coordinator = InfoPopoverCoordinator::make(
        main, milliseconds(300), milliseconds(150), [this] {
            ++installs;
            return [this] { ++removals; };
        });
    std::optional<std::string> shown() const { return coordinator->shown(); }
};

TEST(InfoPopoverCoordinatorTest, HoverOpensAfterTheDelayAndClosesAfterTheGrace) {
    PopoverFixture f;
    f.coordinator->buttonHover("a", true);
    f.main.advance(milliseconds(299));
    EXPECT_FALSE(f.shown());
    f.main.advance(milliseconds(1));
    EXPECT_EQ(f.shown(), "a");
    EXPECT_EQ(f.installs, 1);
    // Leaving and coming back within the grace keeps it.
    f.coordinator->buttonHover("a", false);
    f.main.advance(milliseconds(100));
    f.coordinator->buttonHover("a", true);
    f.main.advance(milliseconds(500));
    EXPECT_EQ(f.shown(), "a");
    // Into the popover: open until the pointer leaves it for the grace.
    f.coordinator->buttonHover("a", false);
    f.coordinator->popoverHover(true);
    f.main.advance(seconds(2));
    EXPECT_EQ(f.shown(), "a");
    f.coordinator->popoverHover(false);
    f.main.advance(milliseconds(150));
    EXPECT_FALSE(f.shown());
    EXPECT_EQ(f.removals, 1);
}

TEST(InfoPopoverCoordinatorTest, PassingOverOpensNothing) {
    PopoverFixture f;
    f.coordinator->buttonHover("a", true);
    f.main.advance(milliseconds(200));
    f.coordinator->buttonHover("a", false);
    f.main.advance(seconds(1));
    EXPECT_FALSE(f.shown());
    EXPECT_EQ(f.installs, 0);
}

TEST(InfoPopoverCoordinatorTest, TransitionTable) {
    struct Step {
        const char* action;
        std::optional<std::string> shown;
        bool pinned;
    };
    // Each row: an action on the coordinator, then the state it must be in.
    const std::vector<Step> steps = {
        {"click a", "a", true},      {"leave a", "a", true},       {"rest b", "a", true},
        {"click b", "b", true},      {"click b", std::nullopt, false}, {"rest a", "a", false},
        {"click a", "a", true},      {"escape", std::nullopt, false},  {"click a", "a", true},
        {"press on help", "a", true}, {"press in popover", "a", true}, {"press elsewhere", std::nullopt, false},
        {"rest a", "a", false},      {"resign", std::nullopt, false},
    };
    PopoverFixture f;
    for (const Step& step : steps) {
        const std::string action = step.action;
        if (action == "click a") f.coordinator->buttonClicked("a");
        else if (action == "click b") f.coordinator->buttonClicked("b");
        else if (action == "leave a") {
            f.coordinator->buttonHover("a", false);
            f.main.advance(seconds(1));
        } else if (action == "rest a" || action == "rest b") {
            const std::string id = action == "rest a" ? "a" : "b";
            f.coordinator->buttonHover(id, true);
            f.main.advance(seconds(1));
        } else if (action == "escape") EXPECT_TRUE(f.coordinator->escapePressed());
        else if (action == "press on help") f.coordinator->mousePressed(false, true);
        else if (action == "press in popover") f.coordinator->mousePressed(true, false);
        else if (action == "press elsewhere") f.coordinator->mousePressed(false, false);
        else if (action == "resign") f.coordinator->applicationResignedActive();
        EXPECT_EQ(f.shown(), step.shown) << action;
        EXPECT_EQ(f.coordinator->pinned(), step.pinned) << action;
        EXPECT_EQ(f.coordinator->hasMonitors(), step.shown.has_value()) << "watches only while shown: " << action;
    }
    EXPECT_FALSE(f.coordinator->escapePressed()) << "Escape with nothing open passes through";
}

TEST(PopoverOrphanGuardTest, Glued) {
    const std::string nbsp = "\u00A0", wj = "\u2060";
    const std::pair<std::string, std::string> cases[] = {
        {"Keep the last word here.", "Keep the last word" + nbsp + "here."},
        {"abc.", "abc."},
        {"...!?", "..."  "!?"},
        {"Supercalifragilistic", "Supercalifragilistic"},
        {"Ends with a space ", "Ends with a space" + nbsp},
        {"我们今天去北京。", "我们今" + std::string("天") + wj + "去" + wj + "北" + wj + "京" + wj + "。"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(PopoverOrphanGuard::glued(text), expected) << text;
}

TEST(CopyClickFeedbackTest, CheckMarkLastsFromTheLastClick) {
    ManualExecutor main;
    std::vector<std::string> written;
    auto feedback = CopyClickFeedback::make([&](const std::string& text) { written.push_back(text); },
                                            [&](double seconds, std::function<void()> action) {
                                                main.postAfter(Seconds(seconds), std::move(action));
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
    ManualExecutor main;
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
    MicrophoneLaunchGate::resetForTesting();
    EXPECT_FALSE(MicrophoneLaunchGate::shouldPresentOnce(false, false)) << "the guide has its own step";
    EXPECT_FALSE(MicrophoneLaunchGate::shouldPresentOnce(true, false)) << "spent";
    MicrophoneLaunchGate::resetForTesting();
    EXPECT_TRUE(MicrophoneLaunchGate::shouldPresentOnce(true, false));
    EXPECT_FALSE(MicrophoneLaunchGate::shouldPresentOnce(true, false));
    MicrophoneLaunchGate::resetForTesting();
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
        {"left welcome, no microphone", {"shell.onboarding.hasLeftWelcome"}, {M::denied, true, true, none}, S::microphone},
        {"microphone reset since the prompt", {"shell.onboarding.hasPromptedMicrophone"}, {M::notDetermined, true, true, none}, S::microphone},
        {"no accessibility", {"shell.onboarding.hasLeftWelcome"}, {M::authorized, false, true, none}, S::accessibility},
        {"screen undecided", {"shell.onboarding.hasLeftWelcome"}, {M::authorized, true, false, missing}, S::screenRecording},
        {"screen declined, model missing", {"shell.onboarding.hasLeftWelcome", "shell.onboarding.hasDecidedScreenRecording"}, {M::authorized, true, false, missing}, S::models},
        {"speech test done", {"shell.onboarding.hasLeftWelcome", "shell.onboarding.hasFinishedSpeechTest"}, {M::authorized, true, true, none}, S::updateConsent},
        {"ready to dictate", {"shell.onboarding.hasLeftWelcome"}, {M::authorized, true, true, none}, S::firstUtterance},
    };
    for (const Case& c : cases) {
        InMemorySettingsStore defaults;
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
    EXPECT_EQ(SetupGuideWiring::modelStatus("/nonexistent").missing, std::vector<std::string>{SetupGuideWiring::kSpeechModel});
}

TEST(ShellSidebarMetricsTest, RowFill) {
    EXPECT_EQ(ShellSidebarMetrics::rowFill(true, true), ShellSurfaceFill::selected) << "never the hover fill";
    EXPECT_EQ(ShellSidebarMetrics::rowFill(true, false), ShellSurfaceFill::selected);
    EXPECT_EQ(ShellSidebarMetrics::rowFill(false, true), ShellSurfaceFill::hover);
    EXPECT_EQ(ShellSidebarMetrics::rowFill(false, false), 0.0);
}

TEST(ShellIconButtonAppearanceTest, LookTable) {
    using A = ShellIconButtonAppearance;
    // (ground, hovered, pressed, enabled) -> look
    EXPECT_EQ(A::look(false, false, false, true), (A{std::nullopt, 0}));
    EXPECT_EQ(A::look(false, true, false, true), (A{1.0, 0}));
    EXPECT_EQ(A::look(false, true, true, true), (A{0.7, 0})) << "pressing wins over hovering";
    EXPECT_EQ(A::look(false, true, true, false), (A{std::nullopt, 0})) << "a disabled bare icon stays secondary";
    EXPECT_EQ(A::look(true, true, false, true), (A{1.0, 0.14}));
    EXPECT_EQ(A::look(true, true, true, true), (A{1.0, 0.22}));
    EXPECT_EQ(A::look(true, true, true, false), (A{0.66, 0})) << "disabled: never a ground";
}

}  // namespace
}  // namespace orvel::mainwindow
