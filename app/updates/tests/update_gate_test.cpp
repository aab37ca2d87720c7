// The prompt centre's gate and the user driver together, on a virtual clock: when a found update
// appears, how the relaunch waits, and what the delivery log says.
#include <gtest/gtest.h>

#include <cmath>

#include "app/runtime/executor.h"
#include "app/updates/update_user_driver.h"

namespace orvel::updates {
namespace {

using namespace std::chrono_literals;

// Runs the user driver and the prompt centre against a recording presenter, with time that moves
// only when a test advances it. A test calls the driver as the updater would, changes the Desk
// fields that the gate reads, and then signals the centre or advances the clock. Cards end up in
// the presenter, whose stored actions stand for button presses; answers, log lines and alerts
// collect in Desk. The last two tests build a centre alone to pin down one rule each.
struct FakePresenter : UpdateCardPresenting {
    enum class Shown { none, floating, sheet } shown = Shown::none;
    int presents = 0;
    double pill = 0;
    std::optional<ScreenRect> field;
    UpdateCardActions actions;
    bool isShowing() const override { return shown != Shown::none; }
    void presentFloating(UpdateProgressModel&, UpdateCardActions a, double p, std::optional<ScreenRect> f) override {
        // A request while a card is up is dropped, so presents counts the cards that really
        // appeared.
        if (isShowing()) return;
        shown = Shown::floating, ++presents, actions = std::move(a), pill = p, field = f;
    }
    void presentSheet(UpdateProgressModel&, UpdateCardActions a) override {
        if (isShowing()) return;
        shown = Shown::sheet, ++presents, actions = std::move(a);
    }
    // Only the visible state is cleared; the count and the stored actions remain for later checks.
    void dismiss() override { shown = Shown::none; }
};

// The field order matters: main must exist before lastInput and center are initialised from it,
// and the flags stand above center because its callbacks read them.
struct Desk : ::testing::Test {
    runtime::ManualExecutor main;
    bool idle = true;
    bool setupComplete = true;
    bool banner = false;
    bool watching = false;
    // Input counts as having just happened when a test starts, so tests that never call input()
    // age it by advancing the clock.
    runtime::SteadyTime lastInput = main.clock().steadyNow();
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::shared_ptr<UpdatePromptCenter> center = UpdatePromptCenter::make(
        main, [this] { return idle; }, gate());
    std::shared_ptr<OrvelUpdateUserDriver> driver;
    std::vector<UpdateChoice> replies;

    Desk() {
        UpdateDriverPlatform platform;
        platform.presenter = presenter;
        platform.currentVersion = "1.0";
        platform.log = [this](const std::string& l) { log.push_back(l); };
        // Driver and executor share one clock, so time stamps can be compared exactly.
        platform.clock = main.sharedClock();
        platform.showAlert = [this](const std::string& t, const std::string& i) { alerts.emplace_back(t, i); };
        driver = OrvelUpdateUserDriver::make(center, platform);
    }
    UpdatePromptCenter::UsedUpGateInputs gate() {
        UpdatePromptCenter::UsedUpGateInputs gate;
        // The callbacks capture the fixture and read its fields on each call, so a test can change
        // a flag after the centre is made.
        gate.isOnboardingComplete = [this] { return setupComplete; };
        gate.isBannerShowing = [this] { return banner; };
        gate.isWatchingDelivery = [this] { return watching; };
        gate.secondsSinceLastInput = [this] {
            return std::chrono::duration<double>(main.clock().steadyNow() - lastInput).count();
        };
        gate.cardPlacement = [] { return CardPlacement{44, ScreenRect{10, 20, 300, 30}}; };
        return gate;
    }
    ChoiceReply reply() {
        return [this](UpdateChoice c) { replies.push_back(c); };
    }
    void stage(bool nowIdle) {
        idle = nowIdle;
        // idle is set first so that the centre's own query agrees with the stage it is told about.
        center->stageChanged(nowIdle);
    }
    void input() { lastInput = main.clock().steadyNow(); }
};

TEST_F(Desk, BackgroundFindWaitsForAUsedUpDictationThenFloatsAfterQuietInput) {
    driver->showUpdateFound({"1.1"}, false, reply());
    EXPECT_EQ(log.back(), "update: found 1.1 (userInitiated=false) -- held until a dictation is used up");
    // An hour without input and with dictation idle is still not enough: a background find needs
    // the used-up signal.
    main.advance(1h);
    EXPECT_EQ(presenter->presents, 0);

    stage(false);  // a dictation
    stage(true);
    // This restarts the quiet time, which the hour above had made long enough.
    input();
    center->deliveryUsedUp();  // the field watch ends, input was just now
    EXPECT_EQ(presenter->presents, 0);
    EXPECT_TRUE(center->isPolling());
    // 2.5 s of quiet is under the 3 s limit, so the poll has to go on.
    main.advance(2500ms);
    EXPECT_EQ(presenter->presents, 0);
    main.advance(500ms);  // 3.0 s without input passes
    EXPECT_EQ(presenter->shown, FakePresenter::Shown::floating);
    EXPECT_EQ(presenter->pill, 44);
    EXPECT_EQ(log.back(), "update: card shown (floating)");
    EXPECT_FALSE(center->isPolling());
    // A finished poll must leave no timer behind on the executor.
    EXPECT_EQ(main.pendingDelayedCount(), 0u);
}

TEST_F(Desk, UsedUpSignalIsIgnoredWhileBusyOrBeforeSetup) {
    driver->showUpdateFound({"1.1"}, false, reply());
    idle = false;
    // This signal arrives during a dictation and the next one before setup is complete. Neither is
    // remembered, so later idle time alone shows nothing and starts no poll.
    center->deliveryUsedUp();
    idle = true;
    setupComplete = false;
    center->deliveryUsedUp();
    setupComplete = true;
    // Also ages the last input past 3 s, which is why the third signal presents at once, without a
    // poll.
    main.advance(10s);
    EXPECT_EQ(presenter->presents, 0);
    EXPECT_FALSE(center->isPolling());
    center->deliveryUsedUp();
    EXPECT_EQ(presenter->presents, 1);
}

TEST_F(Desk, BannerHoldsThePromptAndARecordingStopsThePoll) {
    driver->showUpdateFound({"1.1"}, false, reply());
    banner = true;
    center->deliveryUsedUp();
    // The input is 5 s old by now, so the banner alone holds the card back.
    main.advance(5s);
    EXPECT_EQ(presenter->presents, 0);
    EXPECT_TRUE(center->isPolling());
    // The poll must end when a recording starts, and returning to idle does not revive it;
    // otherwise the card could appear before the new dictation is used up.
    stage(false);  // a recording starts while the poll waits
    main.advance(1s);
    EXPECT_FALSE(center->isPolling());
    banner = false;
    stage(true);
    main.advance(10s);
    EXPECT_EQ(presenter->presents, 0);  // waits for the next used-up dictation
    center->deliveryUsedUp();
    EXPECT_EQ(presenter->presents, 1);
}

// A find the user asked for does not wait for a used-up dictation. It is held only while one is
// running, and the change to idle releases it as a sheet.
TEST_F(Desk, UserFindShowsASheetAtOnceOrWhenDictationIsIdle) {
    stage(false);
    driver->showUpdateFound({"1.1"}, true, reply());
    EXPECT_EQ(presenter->presents, 0);
    EXPECT_TRUE(center->isHoldingPrompt());
    stage(true);
    EXPECT_EQ(presenter->shown, FakePresenter::Shown::sheet);
    EXPECT_EQ(log.back(), "update: card shown (sheet)");
}

TEST_F(Desk, AUserCheckReleasesAHeldBackgroundFind) {
    driver->showUpdateFound({"1.1"}, false, reply());
    // Asking for the update turns the held floating prompt into a sheet, with no used-up signal.
    // log[0] is the line about the find, so the release is log[1].
    driver->showUpdateInFocus();
    EXPECT_EQ(presenter->shown, FakePresenter::Shown::sheet);
    EXPECT_EQ(log[1], "update: held prompt shown on request");
}

TEST_F(Desk, InstallRunsTheRelaunchOnlyWhenTheWatchedDictationIsDone) {
    driver->showUpdateFound({"1.1"}, true, reply());
    presenter->actions.install();
    EXPECT_EQ(replies, std::vector{UpdateChoice::install});
    driver->showDownloadInitiated([] {});
    driver->showDownloadDidReceiveExpectedContentLength(100);
    driver->showDownloadDidReceiveData(100);
    driver->showDownloadDidStartExtractingUpdate();
    // Set before the driver is told the update is ready, so the relaunch meets a delivery still
    // being watched.
    watching = true;
    driver->showReadyToInstallAndRelaunch(reply());
    EXPECT_TRUE(driver->cardModel().is(UpdateProgressModel::CardKind::awaitingRelaunch));
    main.advance(10s);
    // The single reply is the earlier install answer; after 10 s without input, only the watch
    // holds the relaunch.
    EXPECT_EQ(replies.size(), 1u);
    watching = false;
    // Half a second is enough for the poll to notice that the watch has ended.
    main.advance(500ms);
    EXPECT_EQ(replies.back(), UpdateChoice::install);
    EXPECT_TRUE(driver->cardModel().is(UpdateProgressModel::CardKind::restarting));
    // Comparing the whole log also catches extra or repeated lines.
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "update: found 1.1 (userInitiated=true)", "update: card shown (sheet)", "update: download started",
                  "update: downloaded -- relaunch waits for the dictation in use", "update: relaunching now"}));
    EXPECT_FALSE(center->isPolling());
}

TEST_F(Desk, CancelWhileWaitingToRelaunchInstallsOnQuit) {
    driver->showUpdateFound({"1.1"}, true, reply());
    presenter->actions.install();
    driver->showDownloadInitiated([] {});
    driver->showDownloadDidStartExtractingUpdate();
    watching = true;
    driver->showReadyToInstallAndRelaunch(reply());
    // Cancelling at this stage answers dismiss and clears the pending relaunch, so the end of the
    // watch must not send a third reply.
    presenter->actions.cancel();
    EXPECT_EQ(replies.back(), UpdateChoice::dismiss);
    EXPECT_EQ(log.back(), "update: relaunch cancelled -- installs on quit");
    EXPECT_FALSE(center->pendingRelaunch);
    watching = false;
    main.advance(10s);
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_FALSE(presenter->isShowing());
}

TEST_F(Desk, ErrorDuringDownloadDropsTheCardAndAlerts) {
    driver->showUpdateFound({"1.1"}, true, reply());
    bool cancelled = false;
    presenter->actions.install();
    driver->showDownloadInitiated([&] { cancelled = true; });
    bool acknowledged = false;
    // The error closes the card and is acknowledged, but the download's cancel callback must not
    // run: the failure already ended it.
    driver->showUpdaterError("The update's signature does not match.", [&] { acknowledged = true; });
    EXPECT_FALSE(presenter->isShowing());
    EXPECT_FALSE(driver->cardModel().card());
    EXPECT_EQ(alerts.at(0).first, "Update Check Failed");
    EXPECT_EQ(log.back(), "update: error \u2014 The update's signature does not match.");
    EXPECT_TRUE(acknowledged);
    EXPECT_FALSE(cancelled);
}

TEST_F(Desk, LaterAnswersDismissAndNotFoundStampsUpToDate) {
    center->setChecking(true);
    driver->showUpdateFound({"1.1"}, true, reply());
    // A find ends the check that was in progress.
    EXPECT_FALSE(center->isChecking());
    presenter->actions.later();
    EXPECT_EQ(replies, std::vector{UpdateChoice::dismiss});
    EXPECT_FALSE(presenter->isShowing());
    driver->showUpdateNotFound("none", [] {});
    // Exact equality works because the virtual clock has not moved since the call.
    EXPECT_EQ(center->upToDateArrived(), main.clock().now());
}

TEST_F(Desk, PermissionRequestAnswersWithTheStoredConsent) {
    std::optional<std::pair<bool, bool>> answer;
    driver->showPermissionRequest([&](bool a, bool p) { answer = {a, p}; });
    // Desk leaves the consent settings of the platform untouched, and both answers are then false.
    EXPECT_EQ(answer, std::make_pair(false, false));
}

TEST(UpdateGate, QuietInputBoundary) {
    struct Case {
        double seconds;
        // The limit is inclusive, so 3.0 runs and 2.999 does not. NAN fails every ordered
        // comparison and therefore holds the relaunch.
        bool runs;
    } cases[] = {{2.999, false}, {3.0, true}, {INFINITY, true}, {NAN, false}};
    for (const auto& c : cases) {
        runtime::ManualExecutor main;
        UpdatePromptCenter::UsedUpGateInputs gate;
        // The other inputs keep their defaults and dictation is reported idle, so the seconds
        // alone decide.
        gate.secondsSinceLastInput = [&] { return c.seconds; };
        auto center = UpdatePromptCenter::make(
            main, [] { return true; }, gate);
        bool ran = false;
        center->pendingRelaunch = [&] { ran = true; };
        center->evaluateUsedUpGate();
        EXPECT_EQ(ran, c.runs) << c.seconds;
    }
}

TEST(UpdateGate, HeldPromptRunsOnceDictationIsIdle) {
    runtime::ManualExecutor main;
    bool idle = false;
    auto center = UpdatePromptCenter::make(main, [&] { return idle; });
    int ran = 0;
    EXPECT_FALSE(center->presentWhenIdle([&] { ++ran; }));
    EXPECT_FALSE(center->presentWhenIdle([&] { ran += 10; }));  // replaces the first
    idle = true;
    center->flushIfIdle();
    // Only one prompt is held: 10 means the second replaced the first, where 11 would mean that
    // both ran and 1 that the first was kept.
    EXPECT_EQ(ran, 10);
}

}  // namespace
}  // namespace orvel::updates
