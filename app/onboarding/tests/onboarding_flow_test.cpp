/*
 * Drives the setup guide's flow against scripted fakes and checks which step it shows, what it
 * stores and what it asks of the system. Each test sets up a Harness, builds a flow from it, then
 * alternates between pressing the guide's buttons, changing the fakes and moving a virtual clock.
 * Nothing happens in real time: refreshes, polls and the delayed quit run only when the test
 * advances the harness's executor. The settings store belongs to the harness and not to the flow,
 * so building a second flow from the same harness stands for a later launch. State the flow reads
 * at construction has to be in place before it is built.
 */
#include "app/onboarding/onboarding_flow.h"
#include "app/onboarding/onboarding_steps.h"

#include <gtest/gtest.h>

#include "app/onboarding/permission_environment.h"
#include "app/onboarding/tests/fake_desktop_shortcut_binding.h"
#include "app/onboarding/tests/fake_permission_environment.h"
#include "app/preferences/settings_keys.h"

namespace orvel::onboarding {
namespace {

using namespace std::chrono_literals;
using Step = OnboardingFlow::Step;
using engineclient::ModelInventory;

// The only model the harness can list. Its 1000 bytes are the full size that the bytesPresent
// values in the tests are measured against, so 250 bytes means a quarter has arrived.
const ModelInventory::Model kSpeech{"pocketsphinx-en-us", 1000};

// A flow over a fake desktop, a store in memory and a virtual clock; every closure is scriptable.
struct Harness {
    // Outlives each flow built from this harness, which lets a test store progress first, or build
    // a second flow and see what the first one left behind.
    runtime::InMemorySettingsStore defaults;
    // Declared before `main` because members are initialised in declaration order and the executor
    // is built from this clock.
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    runtime::ManualExecutor main{clock};
    FakePermissionEnvironment env;
    // Equal to the size of kSpeech, so the model counts as installed unless a test lowers this.
    std::int64_t bytesPresent = 1000;
    bool stillMissing = false;  // keeps the model listed as missing whatever is present
    // Raised by each look at the inventory; the polling tests count refreshes by the difference
    // between two readings.
    int modelChecks = 0;
    std::string lastText;
    // Number of dictations so far. It tells two dictations with the same words apart.
    int serial = 0;
    bool listening = false, busy = false, hasGuideRecording = true;
    bool landed = true;                  // whether the last text reached the cursor
    std::optional<std::string> problem;  // the indicator's problem, while shown
    int quits = 0;
    // A Wayland session: the desktop's binding of the recording key and its typing permission.
    std::shared_ptr<FakeDesktopShortcutBinding> shortcut;
    bool shortcutReadsBack = true;
    // Left empty, as are `shortcut` and `screenshot` by default, the flow has no such step: that
    // is the X11 session of the tests below.
    std::optional<TypingConsent> typing;
    std::optional<ScreenshotConsent> screenshot;

    // Works the inventory out afresh on each call, so a test changes only bytesPresent. With 1000
    // bytes nothing is missing; with 10 the model is listed as missing. With stillMissing set it
    // is listed even at 1200 bytes, which keeps a flow on the models step.
    ModelInventory::Status models() {
        ++modelChecks;
        ModelInventory::Status status;
        status.bytesRequired = kSpeech.expectedBytes;
        status.bytesPresent = bytesPresent;
        if (bytesPresent < kSpeech.expectedBytes || stillMissing) status.missing.push_back(kSpeech);
        return status;
    }

    // Builds a flow over this harness. The closures read the harness when they are called, so
    // their fields may change at any time; grantedAtLaunch, hasGuideRecording, shortcutReadsBack
    // and the typing and screenshot consents are taken here and must be set before the call. The
    // shortcut fake is shared, so its fields can still be changed through the harness. The
    // closures hold `this`: the harness must stay where it is and outlive the flow, which is why
    // tests declare it first.
    std::shared_ptr<OnboardingFlow> make() {
        OnboardingFlow::Dependencies d;
        d.defaults = &defaults;
        d.main = &main;
        d.microphoneStatusCheck = [this] { return env.microphoneStatus(); };
        d.requestMicrophone = [this] { env.requestMicrophone(); };
        d.accessibilityCheck = [this] { return env.accessibilityTrusted(); };
        d.requestAccessibility = [this] { env.requestAccessibility(); };
        d.screenRecordingCheck = [this] { return env.screenRecordingGranted(); };
        d.requestScreenRecording = [this] { env.requestScreenRecording(); };
        d.firstUtteranceCheck = [this] { return !lastText.empty(); };
        // Puts the serial in front of the text, so the same sentence spoken twice gives two
        // values: "1", a separator and the words, then "2", a separator and the words. Without it
        // a repeated sentence could not be recognised as a new dictation.
        d.currentUtteranceText = [this] {
            return lastText.empty() ? std::string() : std::to_string(serial) + "\x1F" + lastText;
        };
        // With the flag off both closures stay unset, which is how the flow learns that the guide
        // has no recording button of its own.
        if (hasGuideRecording) {
            d.startGuideRecording = [this] { listening = true; };
            // Stopping leaves the dictation busy, as if the text were still being worked out;
            // dictate() ends that.
            d.stopGuideRecording = [this] {
                listening = false;
                busy = true;
            };
        }
        d.recordingNow = [this] { return listening; };
        d.dictationBusy = [this] { return busy; };
        d.firstUtteranceFailureObservation = [this] { return problem; };
        d.lastTextLanded = [this] { return landed; };
        d.modelStatusCheck = [this] { return models(); };
        d.skipsPolishModelDownloadCheck = [] { return true; };
        d.quitApp = [this] { ++quits; };
        d.screenRecordingGrantedAtLaunch = env.grantedAtLaunch;
        d.desktopShortcut = shortcut;
        d.shortcutReadsBack = shortcutReadsBack;
        d.typing = typing;
        d.screenshot = screenshot;
        return OnboardingFlow::make(std::move(d));
    }

    // Grants the microphone and accessibility only. Screen recording stays off, so a flow that
    // leaves the welcome page still stops at the screen step.
    void grantEverything() {
        env.microphone = MicrophonePermissionStatus::authorized;
        env.accessibility = true;
    }
    // Ends a dictation with this text. It leaves `landed` and `problem` alone, so a test that
    // wants a failed arrival sets those as well before it lets the clock run.
    void dictate(const std::string& text) {
        ++serial;
        lastText = text;
        busy = false;
        listening = false;
    }
};

// Covers the choice of step made while the flow is built, with no button pressed. The first
// requirement that is not met wins, in the order of the guide, and a later stored flag does not
// hide an earlier gap.
TEST(OnboardingFlowTest, InitialStepResumesAtTheFirstUnmetRequirement) {
    struct Case {
        const char* name;
        std::vector<const char*> stored;
        bool microphone, accessibility, screen;
        std::int64_t bytes;
        Step expected;
    };
    // Welcome is passed once any of several flags shows that the guide was under way: "prompted
    // accessibility" and "model present" get past it without hasLeftWelcome, while "fresh home,
    // all granted" stays there because nothing is stored. In "model deleted after the test", 10 of
    // 1000 bytes sends the user back to the models step although the speech test is recorded as
    // done.
    const std::vector<Case> cases = {
        {"fresh home", {}, false, false, false, 0, Step::welcome},
        {"fresh home, all granted", {}, true, true, true, 1000, Step::welcome},
        {"left welcome", {"shell.onboarding.hasLeftWelcome"}, false, false, false, 0, Step::microphone},
        {"prompted accessibility", {"shell.hasPromptedForAccessibility"}, true, false, false, 0, Step::accessibility},
        {"screen undecided", {"shell.onboarding.hasLeftWelcome"}, true, true, false, 0, Step::screenRecording},
        {"screen consent given", {"shell.onboarding.hasLeftWelcome"}, true, true, true, 0, Step::models},
        {"screen declined",
         {"shell.onboarding.hasLeftWelcome", "shell.onboarding.hasDecidedScreenRecording"},
         true,
         true,
         false,
         0,
         Step::models},
        {"model present",
         {"shell.onboarding.hasPromptedScreenRecording", "shell.onboarding.hasDecidedScreenRecording"},
         true,
         true,
         false,
         1000,
         Step::firstUtterance},
        {"model deleted after the test",
         {"shell.onboarding.hasLeftWelcome", "shell.onboarding.hasDecidedScreenRecording",
          "shell.onboarding.hasFinishedSpeechTest"},
         true,
         true,
         false,
         10,
         Step::models},
        {"test done",
         {"shell.onboarding.hasLeftWelcome", "shell.onboarding.hasDecidedScreenRecording",
          "shell.onboarding.hasFinishedSpeechTest"},
         true,
         true,
         false,
         1000,
         Step::updateConsent},
        {"completed", {"shell.hasCompletedOnboarding"}, false, false, false, 0, Step::finished},
    };
    for (const auto& c : cases) {
        Harness h;
        // Has to come before make(), which picks the step from the stored keys.
        for (const char* key : c.stored) h.defaults.set(key, true);
        // A false here means refused, not undecided, so the table does not touch the handling of a
        // microphone that was never asked for.
        h.env.microphone = c.microphone ? MicrophonePermissionStatus::authorized : MicrophonePermissionStatus::denied;
        h.env.accessibility = c.accessibility;
        h.env.screenRecording = c.screen;
        h.bytesPresent = c.bytes;
        auto flow = h.make();
        EXPECT_EQ(flow->step(), c.expected) << c.name;
        EXPECT_EQ(flow->state().isComplete, c.expected == Step::finished) << c.name;
    }
}

// A stored "prompted" flag contradicts a system that says it was never asked, so the flow clears
// both the key and its own copy. The flag still counts as a sign that the guide had begun: the
// step is the microphone and not the welcome page.
TEST(OnboardingFlowTest, StaleMicrophoneFlagIsDroppedButStillResumes) {
    Harness h;
    h.defaults.set(orvel::preferences::SettingsKeys::kHasPromptedMicrophone.name, true);
    h.env.microphone = MicrophonePermissionStatus::notDetermined;
    auto flow = h.make();
    EXPECT_EQ(flow->step(), Step::microphone);
    EXPECT_FALSE(flow->state().hasPromptedMicrophone);
    EXPECT_FALSE(h.defaults.hasStoredValue(orvel::preferences::SettingsKeys::kHasPromptedMicrophone.name));
}

// After a request the flow looks at the permission again 600 ms, 2 s and 6 s later. Each case
// grants between two of these looks and checks that the step moves at the next one and not a
// millisecond earlier.
TEST(OnboardingFlowTest, ARequestIsFollowedByRefreshesAtTheScheduledTimes) {
    // Granted this long after the request -> first seen by the refresh at this time.
    const std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> cases = {
        {0ms, 600ms}, {700ms, 2000ms}, {2500ms, 6000ms}};
    for (const auto& [grantAfter, seenAt] : cases) {
        Harness h;
        h.env.microphone = MicrophonePermissionStatus::notDetermined;
        auto flow = h.make();
        flow->advanceFromWelcome();
        ASSERT_EQ(flow->step(), Step::microphone);
        flow->requestMicrophoneAccess();
        EXPECT_EQ(h.env.microphoneRequests, 1);
        EXPECT_TRUE(h.defaults.boolOr(orvel::preferences::SettingsKeys::kHasPromptedMicrophone.name, false));
        // Passes the looks that come before the grant. In the second case 700 ms go by, so the one
        // at 600 ms still finds the microphone undecided.
        h.main.advance(grantAfter);
        h.env.microphone = MicrophonePermissionStatus::authorized;
        // Stops one millisecond short of the expected look. For the second case that is 2000 - 700
        // - 1 = 1299 ms, which puts the clock at 1999 ms; the last millisecond below then sets off
        // the refresh at 2000 ms.
        h.main.advance(seenAt - grantAfter - 1ms);
        EXPECT_EQ(flow->step(), Step::microphone) << seenAt.count();
        h.main.advance(1ms);
        EXPECT_EQ(flow->step(), Step::accessibility) << seenAt.count();
    }
    // A grant after the last refresh waits for the next refresh (the application becoming active).
    Harness h;
    h.env.microphone = MicrophonePermissionStatus::notDetermined;
    auto flow = h.make();
    flow->advanceFromWelcome();
    flow->requestMicrophoneAccess();
    // Half a second past the last scheduled look at 6 s. The flow was never started, so no poll
    // runs either, and the 60 s that follow change nothing until refresh() is called.
    h.main.advance(6500ms);
    h.env.microphone = MicrophonePermissionStatus::authorized;
    h.main.advance(60s);
    EXPECT_EQ(flow->step(), Step::microphone);
    flow->refresh();
    EXPECT_EQ(flow->step(), Step::accessibility);
}

// The whole first run in one walk. The microphone is already allowed, so its page is passed by,
// and the model is absent at first so that the models step shows.
TEST(OnboardingFlowTest, FirstRunWalksThroughEveryStepAndStoresAsItGoes) {
    Harness h;
    h.env.microphone = MicrophonePermissionStatus::authorized;
    // The grant takes effect inside the request, yet the flow notices it only at its next refresh,
    // 600 ms later.
    h.env.onRequestAccessibility = [&] { h.env.accessibility = true; };
    h.env.onRequestScreenRecording = [&] { h.env.screenRecording = true; };
    h.bytesPresent = 0;
    auto flow = h.make();
    EXPECT_EQ(flow->stepNumber(), 1);
    flow->advanceFromWelcome();
    EXPECT_EQ(flow->step(), Step::accessibility);
    flow->requestAccessibilityAccess();
    flow->requestAccessibilityAccess();  // the second press does not ask again
    EXPECT_EQ(h.env.accessibilityRequests, 1);
    h.main.advance(600ms);
    EXPECT_EQ(flow->step(), Step::screenRecording);
    EXPECT_EQ(flow->stepNumber(), 2);

    // Entering the screen step asks nothing: the consent is given only by the button.
    EXPECT_EQ(h.env.screenRecordingRequests, 0);
    EXPECT_FALSE(h.env.screenRecording);
    EXPECT_TRUE(flow->state().hasPromptedScreenRecording);
    flow->requestScreenRecordingAccess();
    EXPECT_EQ(h.env.screenRecordingRequests, 1);
    EXPECT_TRUE(h.env.screenRecording);
    // Long enough to pass all three looks that follow a request, at 0.6, 2 and 6 s, so none of
    // them may move the step on.
    h.main.advance(10s);
    EXPECT_EQ(flow->step(), Step::screenRecording) << "a grant during the run never skips the step";
    flow->continuePastScreenRecording();
    EXPECT_EQ(flow->step(), Step::models);
    // The models page has no number of its own: the screen step is 2 and the speech test after it
    // is 3.
    EXPECT_EQ(flow->stepNumber(), std::nullopt);

    // The model is installed outside the guide (a package): the step looks again and moves on.
    h.bytesPresent = 1000;
    flow->refresh();
    EXPECT_EQ(flow->step(), Step::firstUtterance);
    EXPECT_EQ(flow->stepNumber(), 3);

    flow->startFirstUtteranceRecording();
    EXPECT_TRUE(flow->state().firstUtteranceRecording);
    flow->stopFirstUtteranceRecording();
    // The recording is over but no text has come yet; the harness stays busy until dictate() is
    // called.
    EXPECT_TRUE(flow->state().firstUtteranceProcessing);
    h.dictate("héllo world");
    h.main.advance(1s);  // not polled until the window starts the timer
    EXPECT_FALSE(flow->state().firstUtteranceInsertedCharacters);
    flow->start();
    // One poll of the started timer is enough to pick up the dictation made before it was started.
    h.main.advance(1s);
    ASSERT_TRUE(flow->state().firstUtteranceInsertedCharacters);
    EXPECT_FALSE(flow->state().firstUtteranceProcessing);
    EXPECT_EQ(flow->step(), Step::firstUtterance) << "the guide waits for Continue";
    flow->leaveSpeechTest();
    EXPECT_EQ(flow->step(), Step::updateConsent);

    // Up to the last answer the run does not count as completed, so leaving here would bring the
    // guide back at the next launch.
    EXPECT_FALSE(h.defaults.hasStoredValue(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name));
    flow->answerUpdateConsent(true);
    EXPECT_EQ(flow->step(), Step::finished);
    // The answer and the closing are separate: answering reaches the last page, and only finish()
    // sets isComplete, which the window needs in order to keep that page up.
    EXPECT_FALSE(flow->state().isComplete) << "the sheet stays until \"Let's go\"";
    flow->finish();
    EXPECT_TRUE(flow->state().isComplete);
    // The names are written out instead of taken from SettingsKeys, so renaming a key fails here.
    // A renamed key would no longer find what earlier runs stored, and those users would meet the
    // steps again.
    for (const char* key : {"shell.onboarding.hasLeftWelcome", "shell.hasPromptedForAccessibility",
                            "shell.onboarding.hasPromptedScreenRecording", "shell.onboarding.hasDecidedScreenRecording",
                            "shell.onboarding.hasFinishedSpeechTest", "shell.hasCompletedOnboarding",
                            "shell.updateChecksAllowed", "shell.onboarding.hasAnsweredUpdateConsent"})
        EXPECT_TRUE(h.defaults.boolOr(key, false)) << key;
    EXPECT_TRUE(h.defaults.hasStoredValue(updates::UpdateCheckPolicy::kRevisionKey));
}

// With the guide in front, a dictation whose end did not reach the cursor was reported as arrived.
// Now its problem shows with Try Again, and the next dictation that lands is the arrival.
TEST(OnboardingFlowTest, ADictationThatDidNotLandIsTheFailureItsProblemNames) {
    Harness h;
    h.grantEverything();
    // These two flags, together with the granted permissions and the installed model, let the flow
    // open directly on the speech test.
    h.defaults.set(orvel::preferences::SettingsKeys::kHasLeftWelcome.name, true);
    h.defaults.set(orvel::preferences::SettingsKeys::kHasDecidedScreenRecording.name, true);
    auto flow = h.make();
    ASSERT_EQ(flow->step(), Step::firstUtterance);
    flow->start();
    using Phase = OnboardingSteps::SpeechPhase;

    flow->startFirstUtteranceRecording();
    flow->stopFirstUtteranceRecording();
    // The outcome, the problem and the text all change before the clock moves, so a single poll
    // sees them together.
    h.landed = false;
    h.problem = "The end of the dictation didn't reach the cursor";
    h.dictate("hello world");
    h.main.advance(1s);
    EXPECT_EQ(OnboardingSteps::speechPhase(flow->state()), Phase::failed);
    // The state holds its own copy of the reason. That is what lets the page keep it after the
    // harness's problem is cleared below.
    EXPECT_EQ(flow->state().firstUtteranceFailure, h.problem);
    EXPECT_FALSE(flow->state().firstUtteranceInsertedCharacters);

    h.problem.reset();  // the indicator's problem times out: the page keeps its reason
    h.main.advance(1s);
    EXPECT_EQ(OnboardingSteps::speechPhase(flow->state()), Phase::failed);

    flow->startFirstUtteranceRecording();  // Try Again
    EXPECT_EQ(OnboardingSteps::speechPhase(flow->state()), Phase::recording);
    flow->stopFirstUtteranceRecording();
    // The earlier text is still the latest one, with serial 1, and the harness is busy, so this
    // poll must find neither an arrival nor a failure.
    h.main.advance(1s);
    EXPECT_EQ(OnboardingSteps::speechPhase(flow->state()), Phase::transcribing) << "the failed text is not new";
    h.landed = true;
    // Serial 2 makes this a new text, and `landed` is true again, so the next poll counts it as
    // arrived and the earlier failure is gone.
    h.dictate("hello again");
    h.main.advance(1s);
    EXPECT_EQ(OnboardingSteps::speechPhase(flow->state()), Phase::arrived);
    EXPECT_TRUE(flow->state().firstUtteranceInsertedCharacters);
    EXPECT_FALSE(flow->state().firstUtteranceFailure);
}

// Covers Continue on the screen step without pressing its button, and Continue called while
// another step is showing, which has no effect.
TEST(OnboardingFlowTest, LaterLeavesScreenConsentOffAndContinueNeedsTheStepEntered) {
    Harness h;
    h.grantEverything();
    auto flow = h.make();
    flow->continuePastScreenRecording();  // not on the step: nothing
    EXPECT_EQ(flow->step(), Step::welcome);
    flow->advanceFromWelcome();
    ASSERT_EQ(flow->step(), Step::screenRecording);
    flow->continuePastScreenRecording();
    EXPECT_EQ(flow->step(), Step::firstUtterance) << "nothing missing: straight past the models step";
    EXPECT_FALSE(h.env.screenRecording);
    EXPECT_EQ(h.env.screenRecordingRequests, 0);
    // No request was made, so nothing records one. The full first run, which does press the
    // button, ends with this key stored.
    EXPECT_FALSE(h.defaults.hasStoredValue(orvel::preferences::SettingsKeys::kHasPromptedScreenRecording.name));
}

// With no recording button in the guide, the step watches for a dictation made in the usual way
// and leaves as soon as a new one appears, without waiting for Continue.
TEST(OnboardingFlowTest, SpeechTestLeavesByItselfWithoutAGuideRecording) {
    Harness h;
    h.grantEverything();
    h.hasGuideRecording = false;
    h.defaults.set(orvel::preferences::SettingsKeys::kHasLeftWelcome.name, true);
    h.defaults.set(orvel::preferences::SettingsKeys::kHasDecidedScreenRecording.name, true);
    // Spoken before the flow exists, so it becomes the text that later ones are compared with. Its
    // serial is 1; the same words below get serial 2 and therefore count.
    h.dictate("an earlier sentence");
    auto flow = h.make();
    ASSERT_EQ(flow->step(), Step::firstUtterance);
    flow->refresh();
    EXPECT_EQ(flow->step(), Step::firstUtterance) << "the text from before the step does not count";
    h.dictate("an earlier sentence");  // the same words again are a new dictation
    flow->refresh();
    EXPECT_EQ(flow->step(), Step::updateConsent);
}

// A build without a signing key installs no update: the last step offers no automatic updates, and
// its answer is no, so no automatic check is turned on and the launch does not ask again.
TEST(OnboardingFlowTest, ABuildThatCannotUpdateOffersNoAutomaticUpdatesAndAnswersNo) {
    struct KeylessChecker final : updates::UpdateChecking {
        bool automatic = false;
        bool automaticallyChecks() const override { return automatic; }
        void setAutomaticallyChecks(bool value) override { automatic = value; }
        std::optional<runtime::WallTime> lastCheckDate() const override { return std::nullopt; }
        void checkForUpdates() override {}
        bool isStarted() const override { return false; }
        void checkOnceNow() override {}
        bool canInstallUpdates() const override { return false; }
    } checker;
    Harness h;
    h.grantEverything();
    for (const auto& key : {orvel::preferences::SettingsKeys::kHasLeftWelcome.name,
                            orvel::preferences::SettingsKeys::kHasDecidedScreenRecording.name,
                            orvel::preferences::SettingsKeys::kHasFinishedSpeechTest.name})
        h.defaults.set(key, true);
    auto flow = h.make();
    ASSERT_EQ(flow->step(), Step::updateConsent);
    EXPECT_TRUE(flow->offersUpdates()) << "no checker: nothing says the build cannot update";
    // Set after the flow is built, so offersUpdates() has to look at the checker on each call: it
    // answers true before this line and false after it.
    flow->updateChecker = &checker;
    EXPECT_FALSE(flow->offersUpdates());
    // The yes is deliberate: even then the stored answer, the state and the checker must all end
    // up at no.
    flow->answerUpdateConsent(true);
    EXPECT_EQ(flow->step(), Step::finished);
    EXPECT_FALSE(flow->state().allowsUpdateChecks);
    EXPECT_FALSE(checker.automatic);
    // The fallback is true, so this passes only if a no was really stored; a key that was never
    // written would fail it.
    EXPECT_FALSE(h.defaults.boolOr(updates::UpdateCheckPolicy::kChecksAllowedKey, true));
    EXPECT_EQ(updates::UpdateCheckPolicy::consentStanding(h.defaults),
              updates::UpdateCheckPolicy::ConsentStanding::settled);
    EXPECT_TRUE(h.defaults.boolOr(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name, false));
}

// A replay shows each page even where its requirement is met, and leaves the settings exactly as
// they were, whatever is pressed.
TEST(OnboardingFlowTest, ReplayWaitsOnEveryStepAndWritesNoKey) {
    Harness h;
    h.grantEverything();
    h.env.screenRecording = true;
    h.env.grantedAtLaunch = true;
    h.defaults.set(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name, true);
    // The stored answer is no, while the replay below answers yes. If a replay wrote its answer,
    // the comparison at the end would see the difference.
    updates::UpdateCheckPolicy::recordAnswer(false, h.defaults);
    // Text from before the replay lets the speech page say that dictation already works, so
    // Continue is enough there.
    h.dictate("it already works");
    auto flow = h.make();
    ASSERT_TRUE(flow->state().isComplete);
    // Taken after make(), so only what the replay itself writes can make a difference.
    const auto before = h.defaults.storedValues();

    flow->resetToStart();
    EXPECT_TRUE(flow->state().isReplay);
    EXPECT_FALSE(flow->state().isComplete);
    EXPECT_EQ(flow->step(), Step::welcome);
    flow->advanceFromWelcome();
    // Both permissions are granted, and a first run would pass these pages by. Neither the passing
    // time nor a refresh may move a replay on; only Continue does.
    for (Step waiting : {Step::microphone, Step::accessibility}) {
        EXPECT_EQ(flow->step(), waiting);
        h.main.advance(10s);
        flow->refresh();
        EXPECT_EQ(flow->step(), waiting) << "a satisfied step waits for Continue in a replay";
        flow->continueFromCompletedStep();
    }
    EXPECT_EQ(flow->step(), Step::screenRecording) << "shown whatever the grant";
    EXPECT_TRUE(flow->state().hasPromptedScreenRecording);
    flow->requestScreenRecordingAccess();
    flow->continuePastScreenRecording();
    EXPECT_EQ(flow->step(), Step::models);
    flow->continueFromCompletedStep();
    EXPECT_EQ(flow->step(), Step::firstUtterance);
    EXPECT_TRUE(flow->state().firstUtteranceAlreadyWorks);
    flow->continueFromCompletedStep();
    EXPECT_EQ(flow->step(), Step::updateConsent);
    flow->answerUpdateConsent(true);
    // Here the answer itself closes the guide, without the finish() that a first run needs, and
    // ends the replay as well.
    EXPECT_TRUE(flow->state().isComplete);
    EXPECT_FALSE(flow->state().isReplay);
    EXPECT_EQ(h.defaults.storedValues(), before);
}

TEST(OnboardingFlowTest, DownloadEstimateWaitsFiveSecondsAndIsNeverNegative) {
    struct Case {
        std::chrono::milliseconds after;
        std::int64_t bytesThen;
        std::optional<double> expected;
    };
    // The rate is the bytes gained since the first sample divided by the time since then, and the
    // estimate is what is left divided by that rate. In the last case 1200 of 1000 bytes would
    // give -200 left, hence the zero.
    const std::vector<Case> cases = {
        {4900ms, 400, std::nullopt},  // too early
        {10s, 0, std::nullopt},       // nothing arrived
        {5s, 500, 5.0},               // 100 B/s, 500 left
        {10s, 250, 30.0},             // 25 B/s, 750 left
        {5s, 1200, 0.0},              // more than required: zero, never negative
    };
    for (const auto& c : cases) {
        Harness h;
        h.grantEverything();
        h.defaults.set(orvel::preferences::SettingsKeys::kHasLeftWelcome.name, true);
        h.defaults.set(orvel::preferences::SettingsKeys::kHasDecidedScreenRecording.name, true);
        h.bytesPresent = 0;
        // Keeps the flow on the models step in the last case too; with 1200 bytes the model would
        // otherwise count as installed and the step would be left.
        h.stillMissing = true;
        auto flow = h.make();
        ASSERT_EQ(flow->step(), Step::models);
        // Starts the measurement. The five seconds are counted from this sample, so the case at
        // 4.9 s has no estimate although 400 bytes have arrived.
        flow->refresh();  // the first sample, at 0 bytes
        h.main.advance(c.after);
        h.bytesPresent = c.bytesThen;
        flow->refresh();
        // Presence is compared first, and a mismatch ends the test, so the value below is read
        // only when there is one.
        ASSERT_EQ(flow->state().modelTimeRemaining.has_value(), c.expected.has_value()) << c.after.count();
        if (c.expected) {
            EXPECT_NEAR(*flow->state().modelTimeRemaining, *c.expected, 1e-9);
        }
    }
}

TEST(OnboardingFlowTest, StepNumberHidesOnARestrictedMicrophoneAndStartReplacesTheTimer) {
    Harness h;
    h.env.microphone = MicrophonePermissionStatus::restricted;
    h.defaults.set(orvel::preferences::SettingsKeys::kHasLeftWelcome.name, true);
    auto flow = h.make();
    ASSERT_EQ(flow->step(), Step::microphone);
    // A restricted microphone cannot be allowed by the user, so the page stands outside the
    // numbering. Once the state is merely denied, the number 1 comes back.
    EXPECT_EQ(flow->stepNumber(), std::nullopt);
    h.env.microphone = MicrophonePermissionStatus::denied;
    flow->refresh();
    EXPECT_EQ(flow->stepNumber(), 1);
    flow->requestMicrophoneAccess();  // only from notDetermined
    EXPECT_EQ(h.env.microphoneRequests, 0);

    // The poll refreshes only on the models and test steps; a second start does not double it.
    Harness m;
    m.grantEverything();
    m.defaults.set(orvel::preferences::SettingsKeys::kHasLeftWelcome.name, true);
    m.defaults.set(orvel::preferences::SettingsKeys::kHasDecidedScreenRecording.name, true);
    m.bytesPresent = 0;
    auto models = m.make();
    models->start();
    models->start();
    // Read after both starts, so looks made while building or starting the flow do not count.
    const int before = m.modelChecks;
    m.main.advance(3s);
    // One look a second. Two timers running side by side would give six in these three seconds.
    EXPECT_EQ(m.modelChecks - before, 3);
    models->stop();
    m.main.advance(3s);
    EXPECT_EQ(m.modelChecks - before, 3);
}

// Covers when the timer runs: start() only allows polling, and the step being shown decides
// whether it happens. The flow is started on the screen step, so the timer must come to life on
// the change to the models step.
TEST(OnboardingFlowTest, TheShownGuidePollsOnlyOnTheStepsThatChangeByThemselves) {
    Harness h;
    h.grantEverything();
    h.bytesPresent = 0;
    h.defaults.set(orvel::preferences::SettingsKeys::kHasLeftWelcome.name, true);
    auto flow = h.make();
    ASSERT_EQ(flow->step(), Step::screenRecording);
    flow->start();
    EXPECT_FALSE(flow->pollTimerRunning()) << "a step the user answers is read at activation, not polled";
    flow->continuePastScreenRecording();
    ASSERT_EQ(flow->step(), Step::models);
    EXPECT_TRUE(flow->pollTimerRunning()) << "the download is watched from the moment its step shows";
    const int before = h.modelChecks;
    h.main.advance(2s);
    EXPECT_EQ(h.modelChecks - before, 2);
    flow->stop();
    EXPECT_FALSE(flow->pollTimerRunning());
}

TEST(OnboardingFlowTest, QuitHidesTheSheetFirstAndQuitsOnTheNextTurn) {
    Harness h;
    auto flow = h.make();
    flow->prepareToQuit();
    EXPECT_TRUE(flow->state().isDismissedForQuit);
    EXPECT_EQ(h.quits, 0);
    // Does not move the clock; it only runs what is already due. The quit was handed to the
    // executor, which gives the window a turn to hide before the application goes.
    h.main.advance(0ms);
    EXPECT_EQ(h.quits, 1);
    // Quitting is not finishing: with the key absent, the next launch opens the guide again.
    EXPECT_FALSE(h.defaults.hasStoredValue(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name));
}

// No input source: the guide cannot give one, so the step lets the user go on without it, and a
// microphone plugged in while the step shows moves the guide on by itself.
TEST(OnboardingFlowTest, WithoutAMicrophoneTheUserGoesOnAndAPluggedInOneIsNoticed) {
    for (const bool replay : {false, true}) {
        SCOPED_TRACE(replay);
        Harness h;
        h.env.microphone = MicrophonePermissionStatus::denied;
        h.env.accessibility = true;
        h.defaults.set(orvel::preferences::SettingsKeys::kHasLeftWelcome.name, true);
        if (replay) h.defaults.set(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name, true);
        auto flow = h.make();
        if (replay) {
            flow->resetToStart();
            flow->advanceFromWelcome();
        }
        ASSERT_EQ(flow->step(), Step::microphone);
        flow->continueWithoutMicrophone();
        // Accessibility is already granted. A first run therefore passes it by and lands on the
        // screen step, while a replay stops there and waits.
        EXPECT_EQ(flow->step(), replay ? Step::accessibility : Step::screenRecording);
    }

    Harness h;
    h.env.microphone = MicrophonePermissionStatus::denied;
    h.defaults.set(orvel::preferences::SettingsKeys::kHasLeftWelcome.name, true);
    auto flow = h.make();
    flow->start();
    ASSERT_EQ(flow->step(), Step::microphone);
    EXPECT_TRUE(flow->pollTimerRunning()) << "the missing microphone is watched while its step shows";
    h.env.microphone = MicrophonePermissionStatus::authorized;
    // A single poll both notices the microphone and moves the step. Accessibility is not granted
    // in this part, so the guide stops there, and the timer ends because that step is not watched.
    h.main.advance(OnboardingFlow::kPollInterval);
    EXPECT_EQ(flow->step(), Step::accessibility);
    EXPECT_FALSE(flow->pollTimerRunning());
    flow->continueWithoutMicrophone();  // too late: nothing changes
    EXPECT_EQ(flow->step(), Step::accessibility);
}

// A Wayland session: after screen reading come the recording shortcut (the lines shown, checked
// against the desktop) and the desktop's typing permission; each is asked once, a refusal says which
// roads remain, and a second launch asks nothing.
TEST(OnboardingFlowTest, OnWaylandTheShortcutAndTypingStepsAreAskedOnceAndALaterLaunchAsksNothing) {
    Harness h;
    h.grantEverything();
    h.shortcut = std::make_shared<FakeDesktopShortcutBinding>();
    bool typingGranted = false;
    int typingAsked = 0;
    // The three parts are a check of whether typing is allowed, the request, which returns the
    // reason for a refusal, and the words on what the desktop shows. The check stays false for the
    // whole test, so the user's decision alone can get the guide past this step.
    h.typing = TypingConsent{[&] { return typingGranted; },
                             [&]() -> std::optional<std::string> {
                                 ++typingAsked;
                                 return std::string("refused");
                             },
                             "GNOME shows a dialog"};
    auto flow = h.make();
    flow->advanceFromWelcome();
    ASSERT_EQ(flow->step(), Step::screenRecording);
    flow->continuePastScreenRecording();
    ASSERT_EQ(flow->step(), Step::recordingShortcut);
    EXPECT_EQ(flow->stepNumber(), 3) << "after the screen step, its own number";
    // A reference to the flow's live state, so the checks further down see each change without
    // fetching it again.
    const auto& s = flow->state();
    EXPECT_EQ(s.shortcutDesktop, "sway");
    EXPECT_FALSE(s.shortcutCanWrite);
    EXPECT_NE(s.shortcutInstructions.find("bindsym"), std::string::npos);

    // Checked before the user added the lines: the desktop is read again and says no.
    const int readsBefore = h.shortcut->statesRead;
    flow->checkRecordingShortcut();
    EXPECT_GT(h.shortcut->statesRead, readsBefore);
    ASSERT_TRUE(s.shortcutProblem.has_value());
    EXPECT_NE(s.shortcutProblem->find("sway does not run the Orvel command"), std::string::npos);
    EXPECT_NE(flow->remainingRoadsNote().find("OrvelShell --dictation toggle"), std::string::npos);
    // The lines added: the binding is shown back, and the step waits for Continue.
    h.shortcut->current = {true, true, "Super+Alt+D", {}};
    // The fake now reports a key that is bound and supports holding. The check must clear the
    // earlier problem and take over what the desktop says.
    flow->checkRecordingShortcut();
    EXPECT_FALSE(s.shortcutProblem.has_value());
    EXPECT_TRUE(s.shortcutState.bound);
    EXPECT_TRUE(s.shortcutState.holdToTalk);
    EXPECT_EQ(flow->step(), Step::recordingShortcut);
    EXPECT_EQ(h.shortcut->writesAsked, 0) << "a road that cannot write is never asked to";
    flow->continuePastRecordingShortcut();
    ASSERT_EQ(flow->step(), Step::allowTyping);
    EXPECT_EQ(s.typingDesktopShows, "GNOME shows a dialog");

    // Refused: the step says so and what still works, and the guide goes on.
    flow->requestTyping();
    EXPECT_EQ(typingAsked, 1);
    EXPECT_EQ(s.typingRefusal, "refused");
    EXPECT_NE(flow->remainingRoadsNote().find("clipboard"), std::string::npos);
    flow->continuePastTyping();
    EXPECT_EQ(flow->step(), Step::firstUtterance);
    EXPECT_TRUE(h.defaults.boolOr("shell.onboarding.hasDecidedRecordingShortcut", false));
    EXPECT_TRUE(h.defaults.boolOr("shell.onboarding.hasDecidedTyping", false));

    // A later launch before the guide was finished resumes past both, though typing stays refused.
    h.shortcut->current = {};
    // The binding has been emptied and typing is still refused, so the stored decisions are all
    // that can carry this second flow past both steps.
    auto again = h.make();
    EXPECT_EQ(again->step(), Step::firstUtterance);
    EXPECT_EQ(typingAsked, 1);
}

// On a Wayland session the screen reading step asks the desktop's screenshot right then, while the
// guide is open, and keeps the answer as the setting a dictation reads: granted is remembered at the
// next launch, a refusal says which windows still give screen text.
TEST(OnboardingFlowTest, OnWaylandTheScreenStepAsksTheScreenshotOnceAndKeepsTheAnswer) {
    // Runs the same path with both answers. The refusal must not hold the user up: screen reading
    // is switched on in either case, and only the note on what still works differs.
    for (const bool allows : {true, false}) {
        SCOPED_TRACE(allows ? "allowed" : "refused");
        Harness h;
        h.grantEverything();
        h.env.onRequestScreenRecording = [&] { h.env.screenRecording = true; };
        int asked = 0;
        h.screenshot = ScreenshotConsent::asking("GNOME", [&] {
            ++asked;
            return allows;
        });
        auto flow = h.make();
        flow->advanceFromWelcome();
        ASSERT_EQ(flow->step(), Step::screenRecording);
        const auto& s = flow->state();
        EXPECT_TRUE(s.hasScreenshotStep);
        EXPECT_NE(s.screenshotDesktopShows.find("GNOME asks in a dialog, the first time"), std::string::npos);
        EXPECT_EQ(asked, 0) << "entering the step asks nothing";
        EXPECT_TRUE(flow->screenReadingAsks());
        flow->requestScreenRecordingAccess();
        EXPECT_EQ(asked, 1);
        // The fallback is the opposite of the expected answer, so a key that was never written
        // fails in both rounds. When refused, the fallback is true and only a stored no gives
        // false.
        EXPECT_EQ(h.defaults.boolOr("ScreenshotPortalConsentGranted", !allows), allows);
        EXPECT_TRUE(h.env.screenRecording);
        // Gives the refreshes after the request time to run; they must neither ask again nor undo
        // the answer.
        h.main.advance(10s);
        EXPECT_FALSE(flow->screenReadingAsks()) << "answered: the step offers Continue";
        EXPECT_EQ(s.screenshotRefused, !allows);
        // Compares two truth values: the sentence has to be in the note when the desktop refused,
        // and must be absent when it allowed.
        EXPECT_EQ(flow->remainingRoadsNote().find(
                      "read only from windows that give their text through accessibility") != std::string::npos,
                  !allows)
            << flow->remainingRoadsNote();
        // A later launch reads the kept answer and asks nothing by itself.
        auto again = h.make();
        EXPECT_EQ(again->state().screenshotAllowed, allows);
        EXPECT_EQ(asked, 1);
    }
    // An X11 session has no such ask: the button switches screen reading on alone.
    Harness x11;
    x11.grantEverything();
    auto flow = x11.make();
    flow->advanceFromWelcome();
    ASSERT_EQ(flow->step(), Step::screenRecording);
    EXPECT_FALSE(flow->state().hasScreenshotStep);
    // With no screenshot consent there is no answer to keep, so the key must stay unwritten
    // instead of being set to no.
    flow->requestScreenRecordingAccess();
    EXPECT_FALSE(x11.defaults.hasStoredValue("ScreenshotPortalConsentGranted"));
}

// Checks where the guide goes after the screen step when a requirement of the session is already
// met. A bound key or a granted typing permission is passed by without the user having decided
// anything in the guide.
TEST(OnboardingFlowTest, OnWaylandAStepAlreadyMetIsPassedByAndAnX11SessionHasNone) {
    struct Case {
        const char* name;
        bool wayland, bound, typingStep, typingGranted;
        Step afterScreen;
    };
    const std::vector<Case> cases = {
        {"X11", false, false, false, false, Step::firstUtterance},
        {"sway, not bound", true, false, false, false, Step::recordingShortcut},
        {"sway, bound already", true, true, false, false, Step::firstUtterance},
        {"GNOME, bound, typing to ask", true, true, true, false, Step::allowTyping},
        {"GNOME, bound, typing given", true, true, true, true, Step::firstUtterance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.grantEverything();
        if (c.wayland) {
            h.shortcut = std::make_shared<FakeDesktopShortcutBinding>();
            if (c.bound) h.shortcut->current = {true, false, "Super+O", {}};
        }
        // The request is left empty because this test only reads the step chosen at construction
        // and never presses the button.
        if (c.typingStep) h.typing = TypingConsent{[granted = c.typingGranted] { return granted; }, {}, "a dialog"};
        // With the welcome and screen steps already decided, the flow opens directly on the step
        // under test.
        h.defaults.set("shell.onboarding.hasLeftWelcome", true);
        h.defaults.set("shell.onboarding.hasDecidedScreenRecording", true);
        EXPECT_EQ(h.make()->step(), c.afterScreen);
    }
}

// The Wayland guide said "Step 2 of 3" on up to four pages. Each page the session shows now has its
// own number, the last page's is the count, and the count holds from the first page to the last.
TEST(OnboardingFlowTest, TheStepIndicatorCountsThePagesThisSessionShows) {
    struct Case {
        const char* name;
        bool wayland, bound, typingStep;
        int steps;
    };
    // Three pages show in each session here: welcome, the screen step and the speech test. An
    // unbound key adds one and a typing permission still to be given adds another, so the second
    // case has 3 + 1 + 1 = 5. The microphone, accessibility and model are in place and add no
    // page.
    const std::vector<Case> cases = {
        {"X11", false, false, false, 3},
        {"sway, not bound, typing to ask", true, false, true, 5},
        {"bound already, typing to ask", true, true, true, 4},
        {"not bound, no typing step", true, false, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.grantEverything();
        if (c.wayland) {
            h.shortcut = std::make_shared<FakeDesktopShortcutBinding>();
            if (c.bound) h.shortcut->current = {true, false, "Super+O", {}};
        }
        if (c.typingStep) h.typing = TypingConsent{[] { return false; }, {}, "a dialog"};
        auto flow = h.make();
        std::vector<int> numbers;
        // The limit of 8 is above the longest route of 5 pages, so a step that fails to move on
        // ends the loop and fails the comparison below instead of running forever.
        for (int page = 0; page < 8 && flow->step() != Step::updateConsent; ++page) {
            // Checked on each page: a step that has been dealt with must still be counted, or the
            // total would shrink as the user goes on.
            EXPECT_EQ(flow->stepCount(), c.steps) << "on page " << page;
            if (auto number = flow->stepNumber()) numbers.push_back(*number);
            switch (flow->step()) {
                case Step::welcome: flow->advanceFromWelcome(); break;
                case Step::screenRecording: flow->continuePastScreenRecording(); break;
                case Step::recordingShortcut: flow->continuePastRecordingShortcut(); break;
                case Step::allowTyping: flow->continuePastTyping(); break;
                case Step::firstUtterance: flow->skipSpeechTest(); break;
                default: FAIL() << "an unexpected step";
            }
        }
        // Builds 1 up to the count, such as 1, 2, 3 for X11. Comparing the whole list catches a
        // number that is repeated, skipped or absent on a page.
        std::vector<int> expected(static_cast<std::size_t>(c.steps));
        for (int i = 0; i < c.steps; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
        EXPECT_EQ(numbers, expected);
    }
}

// Covers a desktop that can store the binding itself. The first press fails and the second
// succeeds, so it also shows that a failure leaves the button usable.
TEST(OnboardingFlowTest, AWritableBindingIsWrittenOnlyOnTheButtonAndAFailureIsShown) {
    Harness h;
    h.grantEverything();
    h.shortcut = std::make_shared<FakeDesktopShortcutBinding>();
    h.shortcut->writes = true;
    // While this is set, the fake's write() returns it and binds nothing.
    h.shortcut->writeAnswer = "the desktop said no";
    h.defaults.set("shell.onboarding.hasLeftWelcome", true);
    h.defaults.set("shell.onboarding.hasDecidedScreenRecording", true);
    auto flow = h.make();
    ASSERT_EQ(flow->step(), Step::recordingShortcut);
    flow->refresh();
    EXPECT_EQ(h.shortcut->writesAsked, 0) << "nothing is written before the user agrees";
    flow->writeRecordingShortcut();
    EXPECT_EQ(flow->state().shortcutProblem, "the desktop said no");
    EXPECT_FALSE(flow->state().shortcutState.bound);
    // With no answer set, the next write succeeds and the fake reports the key as bound, so the
    // problem must go and the state must show the binding.
    h.shortcut->writeAnswer.reset();
    flow->writeRecordingShortcut();
    EXPECT_EQ(h.shortcut->writesAsked, 2);
    EXPECT_FALSE(flow->state().shortcutProblem.has_value());
    EXPECT_TRUE(flow->state().shortcutState.bound);
}

// Where nothing can be read back, the user's word that they bound the command is kept; Home's
// reminder opens the one step again after the guide is done, and leaving it closes the guide.
TEST(OnboardingFlowTest, ACommandBoundByHandIsKeptAndHomeRevisitsTheStepAlone) {
    Harness h;
    h.grantEverything();
    h.shortcut = std::make_shared<FakeDesktopShortcutBinding>();
    // Must be set before make(), which hands it to the flow. The flow then cannot learn from the
    // desktop whether the key is bound.
    h.shortcutReadsBack = false;
    h.defaults.set("shell.hasCompletedOnboarding", true);
    auto flow = h.make();
    ASSERT_TRUE(flow->state().isComplete);
    // Asking for a step this session does not have is ignored, and the finished guide stays
    // closed.
    flow->revisit(Step::allowTyping);  // no typing step on this desktop
    EXPECT_TRUE(flow->state().isComplete);
    flow->revisit(Step::recordingShortcut);
    ASSERT_EQ(flow->step(), Step::recordingShortcut);
    // Opening a single step makes the guide incomplete again in memory, so it can be shown.
    EXPECT_FALSE(flow->state().isComplete);
    EXPECT_FALSE(flow->state().shortcutReadsBack);
    // Stores the user's word and, since the step was opened alone, closes the guide at once
    // instead of going on to the speech test.
    flow->confirmRecordingShortcutBoundByHand();
    EXPECT_TRUE(h.defaults.boolOr("shell.onboarding.hasBoundRecordingShortcutByHand", false));
    EXPECT_TRUE(flow->state().isComplete);
    EXPECT_FALSE(flow->state().isReplay);
}

}  // namespace
}  // namespace orvel::onboarding
