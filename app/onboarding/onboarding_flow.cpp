/*
 * Leads a user through the setup guide, from the welcome page over the permissions, the desktop's
 * own steps, the model and a speech test to the update question. make() picks the starting step
 * from live checks and stored answers. After that, user actions and refresh() update state_,
 * setStep() changes the page, automaticAdvance() passes steps already met, and changed() tells the
 * observer. Polling runs only between start() and stop(). In a replay store() writes nothing, and
 * met steps wait until the user acknowledges them.
 */
#include "app/onboarding/onboarding_flow.h"

#include <algorithm>
#include <atomic>

#include "app/preferences/settings_keys.h"
#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::onboarding {

using Step = OnboardingFlow::Step;

// Stands in where typing cannot be requested: granted stays false, and request returns a sentence
// that requestTyping() shows as the refusal. The lambda copies desktop, because it can run long
// after the caller's string is gone.
TypingConsent TypingConsent::notAvailableYet(const std::string& desktop) {
    return asking(
        desktop, [] { return false; },
        [desktop]() -> std::optional<std::string> {
            // TRANSLATORS: {0} is the desktop's name ("GNOME", "KDE Plasma").
            return text::fill(text::tx("This version of Orvel cannot ask {0} for typing yet."), {desktop});
        });
}

// The request returns the refusal to show, or nothing when there is none to report; granted is
// asked again at each readWaylandRoads().
TypingConsent TypingConsent::asking(const std::string& desktop, std::function<bool()> granted,
                                    std::function<std::optional<std::string>()> request) {
    TypingConsent consent;
    consent.granted = std::move(granted);
    consent.request = std::move(request);
    // Only the exact name GNOME gets its own sentence; every other name is filled into the general
    // one.
    consent.desktopShows =
        desktop == "GNOME"
            ? text::tx(
                  "GNOME asks in a dialog whether to allow remote interaction, and shows a remote-session "
                  "indicator in the top bar while Orvel types.")
            : text::fill(text::tx("{0} may ask in a dialog whether Orvel may control the keyboard."), {desktop});
    return consent;
}

// Unlike typing, no check for an existing grant is taken here. The request returns whether
// screenshots are allowed, requestScreenRecordingAccess() stores that answer, and
// readWaylandRoads() reads it back.
ScreenshotConsent ScreenshotConsent::asking(const std::string& desktop, std::function<bool()> request) {
    ScreenshotConsent consent;
    consent.request = std::move(request);
    if (desktop == "GNOME")
        consent.desktopShows = text::tx(
            "GNOME asks in a dialog, the first time, whether Orvel may take screenshots; after that it asks "
            "nothing.");
    else if (desktop == "KDE Plasma" || desktop == "sway")
        // TRANSLATORS: {0} is the desktop's name ("KDE Plasma", "sway").
        consent.desktopShows =
            text::fill(text::tx("{0} shows nothing: it gives Orvel the screenshot without asking."), {desktop});
    else
        // TRANSLATORS: {0} is the desktop's name.
        consent.desktopShows =
            text::fill(text::tx("{0} may ask in a dialog whether Orvel may take screenshots."), {desktop});
    return consent;
}

std::shared_ptr<OnboardingFlow> OnboardingFlow::make(Dependencies dependencies) {
    // The flow has to be owned by a shared_ptr, because its timers hold weak_from_this(), which
    // stays empty without such an owner.
    std::shared_ptr<OnboardingFlow> flow(new OnboardingFlow(std::move(dependencies)));
    flow->initialise();
    return flow;
}

OnboardingFlow::OnboardingFlow(Dependencies dependencies) : d_(std::move(dependencies)) {}

// Cancels the pending poll. Its callback holds just a weak pointer, so one that still runs finds
// no flow and returns.
OnboardingFlow::~OnboardingFlow() { pollTask_.cancel(); }

// The observer runs at once, inside the call that changed the state, so callers finish their
// fields first. One refresh() can notify twice, from leaveSpeechTest() and at its own end, so an
// observer has to cope with repeats.
void OnboardingFlow::changed() {
    if (observer_) observer_();
}

// Answers are only ever stored as true, and a replay stores none, so looking through the guide
// again leaves the first run's record as it was. Values that must survive a replay are written to
// d_.defaults directly.
void OnboardingFlow::store(const char* key) {
    if (!state_.isReplay) d_.defaults->set(key, true);
}

void OnboardingFlow::readConsent() {
    state_.allowsUpdateChecks =
        preferences::SettingsKeys::boolValue(*d_.defaults, updates::UpdateCheckPolicy::kChecksAllowedKey);
    // Settled and reask are told apart here; with any other standing both flags are false and the
    // question appears as a first one.
    const auto standing = updates::UpdateCheckPolicy::consentStanding(*d_.defaults);
    state_.hasAnsweredUpdateConsent = standing == updates::UpdateCheckPolicy::ConsentStanding::settled;
    state_.updateQuestionIsReask = standing == updates::UpdateCheckPolicy::ConsentStanding::reask;
}

void OnboardingFlow::initialise() {
    runtime::SettingsStore& defaults = *d_.defaults;
    state_.microphoneStatus = d_.microphoneStatusCheck();
    state_.microphoneGranted = state_.microphoneStatus == MicrophonePermissionStatus::authorized;
    state_.accessibilityGranted = d_.accessibilityCheck();
    state_.screenRecordingGranted = d_.screenRecordingCheck();

    // The stored value is kept in a local as well, because the flag in state_ may be cleared just
    // below. The step choice further down still needs to know that the user was once past the
    // welcome page, so the guide resumes at the microphone step.
    const bool storedPromptedMicrophone = preferences::SettingsKeys::kHasPromptedMicrophone.read(defaults);
    state_.hasPromptedMicrophone = storedPromptedMicrophone;
    // The system no longer remembers an answer, so the prompt may be asked again.
    if (state_.microphoneStatus == MicrophonePermissionStatus::notDetermined && storedPromptedMicrophone) {
        defaults.remove(preferences::SettingsKeys::kHasPromptedMicrophone.name);
        state_.hasPromptedMicrophone = false;
    }
    state_.hasPromptedAccessibility = preferences::SettingsKeys::kHasPromptedAccessibility.read(defaults);
    state_.hasPromptedScreenRecording = preferences::SettingsKeys::kHasPromptedScreenRecording.read(defaults);
    hasDecidedScreenRecording_ = preferences::SettingsKeys::kHasDecidedScreenRecording.read(defaults);
    hasFinishedSpeechTest_ = preferences::SettingsKeys::kHasFinishedSpeechTest.read(defaults);
    hasDecidedRecordingShortcut_ = preferences::SettingsKeys::kHasDecidedRecordingShortcut.read(defaults);
    hasDecidedTyping_ = preferences::SettingsKeys::kHasDecidedTyping.read(defaults);
    // This and readModelStatus() below have to come before the step is chosen:
    // firstUnmetAfterAccessibility() decides from the shortcut, typing and model values they fill
    // in.
    readWaylandRoads();
    state_.isComplete = preferences::SettingsKeys::kHasCompletedOnboarding.read(defaults);
    readModelStatus();
    state_.skipsPolishModelDownload = d_.skipsPolishModelDownloadCheck ? d_.skipsPolishModelDownloadCheck() : false;
    readConsent();

    if (state_.isComplete) {
        state_.step = Step::finished;
    } else if (storedPromptedMicrophone || state_.hasPromptedAccessibility || state_.hasPromptedScreenRecording ||
               preferences::SettingsKeys::kHasLeftWelcome.read(defaults)) {
        // A guide left halfway resumes at the first permission still missing. With the microphone
        // granted and accessibility not, it opens at accessibility; with both granted, a granted
        // or already decided screen recording is passed as well.
        if (!state_.microphoneGranted)
            state_.step = Step::microphone;
        else if (!state_.accessibilityGranted)
            state_.step = Step::accessibility;
        else
            state_.step = firstUnmetAfterAccessibility(state_.screenRecordingGranted || hasDecidedScreenRecording_);
    } else {
        state_.step = Step::welcome;
    }
    // The first step is assigned without setStep(), so the starting text and the password field
    // count are taken here. Without them, words dictated before the guide opened could pass for
    // the test's result.
    if (state_.step == Step::firstUtterance && d_.currentUtteranceText)
        utteranceTextAtEntry_ = d_.currentUtteranceText();
    if (state_.step == Step::firstUtterance) passwordFieldDictationsAtEntry_ = passwordFieldDictationsNow();
    screenRecordingEntryRequest();
}

// Walks the remaining steps in their fixed order and returns the first that is still open.
// nextAfter() answers models when no desktop step is left, so that value means to look further and
// not to stop there.
Step OnboardingFlow::firstUnmetAfterAccessibility(bool screenRecordingSatisfied) const {
    if (!screenRecordingSatisfied) return Step::screenRecording;
    if (const Step wayland = nextAfter(Step::screenRecording); wayland != Step::models) return wayland;
    if (modelMissing()) return Step::models;
    return hasFinishedSpeechTest_ ? Step::updateConsent : Step::firstUtterance;
}

// Each Wayland step is asked once (a replay shows it again); one already met is passed by.
Step OnboardingFlow::nextAfter(Step done) const {
    const bool replay = state_.isReplay;
    if (done == Step::screenRecording && state_.hasRecordingShortcutStep &&
        (replay || (!hasDecidedRecordingShortcut_ && !state_.shortcutState.bound)))
        return Step::recordingShortcut;
    // Comes after the shortcut step, or directly after screen recording when the shortcut is
    // already bound or was decided. Leaving out allowTyping as the step just done keeps a replay
    // from returning to the same page for good.
    if (done != Step::allowTyping && state_.hasTypingStep && (replay || (!hasDecidedTyping_ && !state_.typingGranted)))
        return Step::allowTyping;
    return Step::models;
}

// Copies the desktop's present answers into state_, since the user may have changed them outside
// the guide. Where the desktop offers no shortcut, typing or screenshot road, the matching
// has-step flag turns false and the step drops out of the order.
void OnboardingFlow::readWaylandRoads() {
    state_.hasRecordingShortcutStep = d_.desktopShortcut != nullptr;
    if (d_.desktopShortcut) {
        state_.shortcutDesktop = d_.desktopShortcut->desktopName();
        state_.shortcutCanWrite = d_.desktopShortcut->canWrite();
        state_.shortcutReadsBack = d_.shortcutReadsBack;
        state_.shortcutState = d_.desktopShortcut->state();
        state_.shortcutInstructions = d_.desktopShortcut->instructions();
        state_.shortcutDesktopAsks = d_.desktopShortcut->desktopAsks();
    }
    state_.hasTypingStep = d_.typing.has_value();
    if (d_.typing) {
        // A consent without a granted function counts as not granted.
        state_.typingGranted = d_.typing->granted && d_.typing->granted();
        state_.typingDesktopShows = d_.typing->desktopShows;
    }
    state_.hasScreenshotStep = d_.screenshot.has_value();
    if (d_.screenshot) {
        state_.screenshotDesktopShows = d_.screenshot->desktopShows;
        state_.screenshotAllowed = preferences::SettingsKeys::kScreenshotPortalConsentGranted.read(*d_.defaults);
    }
}

// Welcome, microphone and accessibility share number 1, and the speech test always takes the last
// number. With both desktop steps counted the numbers run to 5; with typing alone, typing is 3 and
// the speech test 4. Models, the update question and the finished page have no number.
std::optional<int> OnboardingFlow::stepNumber() const {
    switch (state_.step) {
        case Step::welcome: return 1;
        case Step::microphone:
            // A restricted microphone takes the page out of the numbering.
            if (state_.microphoneStatus == MicrophonePermissionStatus::restricted) return std::nullopt;
            return 1;
        case Step::accessibility: return 1;
        case Step::screenRecording: return 2;
        case Step::recordingShortcut: return 3;
        case Step::allowTyping: return countsDesktopStep(Step::recordingShortcut) ? 4 : 3;
        case Step::firstUtterance: return stepCount();
        default: return std::nullopt;
    }
}

int OnboardingFlow::stepCount() const {
    return 3 + (countsDesktopStep(Step::recordingShortcut) ? 1 : 0) + (countsDesktopStep(Step::allowTyping) ? 1 : 0);
}

// A desktop step that was entered stays counted for the rest of the guide. Otherwise answering it
// would set its decided flag and the total would fall from 5 to 4 while the user is on the way.
bool OnboardingFlow::countsDesktopStep(Step step) const {
    if (state_.step == step || entered_.contains(step)) return true;
    const bool replay = state_.isReplay;
    if (step == Step::recordingShortcut)
        return state_.hasRecordingShortcutStep &&
               (replay || (!hasDecidedRecordingShortcut_ && !state_.shortcutState.bound));
    if (step == Step::allowTyping)
        return state_.hasTypingStep && (replay || (!hasDecidedTyping_ && !state_.typingGranted));
    return false;
}

// Later step changes all go through here, so the work of entering a page sits in one place. It
// does not notify; callers finish their own changes and then call changed().
void OnboardingFlow::setStep(Step next) {
    const Step previous = state_.step;
    state_.step = next;
    entered_.insert(next);
    // Setting the same step again must not take new baselines, or a dictation already under way
    // would be compared with itself.
    if (next == previous) return;
    if (next == Step::firstUtterance) {
        // The text present on entry is the baseline: firstUtteranceWatch() sees an arrival only
        // when the current text differs from it.
        utteranceTextAtEntry_ = d_.currentUtteranceText ? std::optional(d_.currentUtteranceText()) : std::nullopt;
        passwordFieldDictationsAtEntry_ = passwordFieldDictationsNow();
        // In a replay a speech test that already worked is shown as such, and
        // firstUtteranceWatch() then judges nothing until testAgain() clears the flag.
        state_.firstUtteranceAlreadyWorks = state_.isReplay && d_.firstUtteranceCheck && d_.firstUtteranceCheck();
    }
    // The download rate is measured from the moment this page opens, so a sample from an earlier
    // visit must not count.
    if (next == Step::models) downloadSample_.reset();
    updatePolling();
}

void OnboardingFlow::start() {
    shown_ = true;
    updatePolling();
}

void OnboardingFlow::stop() {
    shown_ = false;
    updatePolling();
}

// A granted microphone needs no watching, so even that page stops polling once the grant is seen.
bool OnboardingFlow::pollsThisStep() const {
    return state_.step == Step::models || state_.step == Step::firstUtterance ||
           (state_.step == Step::microphone && !state_.microphoneGranted);
}

// Only a microphone plugged in, the model and the speech test change without the user acting in the
// guide; the other steps re-read at each activation, so the guide sleeps there.
void OnboardingFlow::updatePolling() {
    // Without a main executor nothing is posted, and the state then moves only when someone calls
    // refresh().
    const bool wanted = shown_ && d_.main && pollsThisStep();
    const bool pending = pollTask_.valid() && !pollTask_.isCancelled();
    if (!wanted) {
        pollTask_.cancel();
        pollTask_ = runtime::TaskHandle();
        return;
    }
    // One timer at a time: a call made while a poll is pending neither adds a second one nor
    // pushes the first one back.
    if (pending) return;
    pollTask_ = d_.main->postAfter(kPollInterval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The handle is cleared before refresh(), since a step change in there calls
        // updatePolling() again. With the old handle still in place, the poll would look pending
        // and no new one would be posted.
        self->pollTask_ = runtime::TaskHandle();
        if (self->shown_ && self->pollsThisStep()) self->refresh();
        // Posts the next round, as each timer fires once. If refresh() has already posted one,
        // this call finds it pending and returns.
        self->updatePolling();
    });
}

// Looks again after several delays, so an answer given shortly after a request also appears on
// pages that are not polled, such as accessibility. stop() does not cancel these refreshes.
void OnboardingFlow::refreshSoon() {
    if (!d_.main) return;
    for (const auto delay : kRefreshDelays)
        d_.main->postAfter(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->refresh();
        });
}

void OnboardingFlow::refresh() {
    state_.microphoneStatus = d_.microphoneStatusCheck();
    state_.microphoneGranted = state_.microphoneStatus == MicrophonePermissionStatus::authorized;
    readModelStatus();
    state_.skipsPolishModelDownload = d_.skipsPolishModelDownloadCheck ? d_.skipsPolishModelDownloadCheck() : false;
    // Needs the byte counts that readModelStatus() has just read.
    if (state_.step == Step::models) sampleDownloadRate();
    state_.accessibilityGranted = d_.accessibilityCheck();
    state_.screenRecordingGranted = d_.screenRecordingCheck();
    // The desktop is asked again only where its answer shows (the page, or the step about to come).
    if (state_.step == Step::recordingShortcut || state_.step == Step::allowTyping ||
        state_.step == Step::screenRecording || state_.step == Step::accessibility)
        readWaylandRoads();
    // Judged before automaticAdvance(), on the values read above. It can leave the speech test by
    // itself, and the lines after it then work with the new step.
    if (!state_.isComplete && state_.step == Step::firstUtterance) firstUtteranceWatch();
    automaticAdvance();
    screenRecordingEntryRequest();
    changed();
}

// Estimates the time left from the average rate since the first sample on this page, not from the
// last two polls, which evens out short pauses. For example, 1000 bytes gained in 50 seconds with
// 3000 still to come is 20 per second, so 150 seconds remain.
void OnboardingFlow::sampleDownloadRate() {
    const runtime::WallTime now = d_.main ? d_.main->clock().now() : std::chrono::system_clock::now();
    const std::int64_t bytes = state_.modelStatus.bytesPresent;
    if (!downloadSample_) {
        downloadSample_ = std::make_pair(now, bytes);
        return;
    }
    const double elapsed = runtime::Seconds(now - downloadSample_->first).count();
    const std::int64_t gained = bytes - downloadSample_->second;
    // Too short a span gives a wild rate, and no gain would mean dividing by zero. In both cases
    // the previous estimate stays.
    if (elapsed < kEstimateWarmUpSeconds || gained < 1) return;
    // The clamp keeps the estimate at zero when more bytes are present than required.
    const double left = static_cast<double>(std::max<std::int64_t>(0, state_.modelStatus.bytesRequired - bytes));
    state_.modelTimeRemaining = left / (static_cast<double>(gained) / elapsed);
}

// Repeats until the step stays put, so one refresh can pass several met steps, such as microphone
// and then accessibility. It ends because each rule leads only to a later step. In a replay each
// of these steps also needs its acknowledgement, or the guide would run past every granted page
// before the user saw it.
void OnboardingFlow::automaticAdvance() {
    for (;;) {
        const Step before = state_.step;
        switch (state_.step) {
            case Step::microphone:
                if ((state_.microphoneGranted || wentOnWithoutMicrophone_) &&
                    (!state_.isReplay || replayAcknowledged_.count(Step::microphone)))
                    setStep(Step::accessibility);
                break;
            case Step::accessibility:
                if (state_.accessibilityGranted &&
                    (!state_.isReplay || replayAcknowledged_.count(Step::accessibility))) {
                    // The grant at launch counts here, not the current one, so a permission that
                    // arrives during this run still shows its page. A replay shows the page in any
                    // case.
                    const bool screenSatisfied =
                        !state_.isReplay && (hasDecidedScreenRecording_ || d_.screenRecordingGrantedAtLaunch);
                    setStep(firstUnmetAfterAccessibility(screenSatisfied));
                }
                break;
            case Step::models:
                if (!modelMissing() && (!state_.isReplay || replayAcknowledged_.count(Step::models)))
                    setStep(Step::firstUtterance);
                break;
            // The welcome page, screen recording, the desktop steps and the update question wait
            // for the user, and the speech test is left through leaveSpeechTest().
            default: break;
        }
        if (state_.step == before) return;
    }
}

void OnboardingFlow::screenRecordingEntryRequest() {
    // Entering the step makes Continue and Later available; only the step's button asks, since on
    // this desktop asking is the consent itself.
    if (state_.step != Step::screenRecording || state_.hasPromptedScreenRecording) return;
    // Set in memory only. The stored flag follows when the button is pressed, so a restart does
    // not take a page merely seen for a request made.
    state_.hasPromptedScreenRecording = true;
}

void OnboardingFlow::advanceFromWelcome() {
    if (state_.step != Step::welcome) return;
    // Stored before anything is granted, so the next launch resumes at the first missing
    // permission and not at the welcome page.
    store(preferences::SettingsKeys::kHasLeftWelcome.name);
    if (state_.isReplay)
        setStep(Step::microphone);
    else if (!state_.microphoneGranted)
        setStep(Step::microphone);
    else if (!state_.accessibilityGranted)
        setStep(Step::accessibility);
    else
        setStep(firstUnmetAfterAccessibility(hasDecidedScreenRecording_ || d_.screenRecordingGrantedAtLaunch));
    // setStep() does not prepare the screen recording page, so a path that may land there calls
    // this afterwards; without it Continue would do nothing.
    screenRecordingEntryRequest();
    changed();
}

void OnboardingFlow::requestMicrophoneAccess() {
    // Once the system holds an answer, a further request is ignored here; the flag set below does
    // not block one while the status is still undetermined.
    if (state_.step != Step::microphone || state_.microphoneStatus != MicrophonePermissionStatus::notDetermined) return;
    state_.hasPromptedMicrophone = true;
    store(preferences::SettingsKeys::kHasPromptedMicrophone.name);
    if (d_.requestMicrophone) d_.requestMicrophone();
    refreshSoon();
    changed();
}

void OnboardingFlow::requestAccessibilityAccess() {
    // Asks once: the flag is stored and read back at launch, so later presses do nothing until
    // resetToStart() clears it.
    if (state_.step != Step::accessibility || state_.hasPromptedAccessibility) return;
    state_.hasPromptedAccessibility = true;
    store(preferences::SettingsKeys::kHasPromptedAccessibility.name);
    if (d_.requestAccessibility) d_.requestAccessibility();
    refreshSoon();
    changed();
}

void OnboardingFlow::requestScreenRecordingAccess() {
    if (state_.step != Step::screenRecording) return;
    // Entering the step already marks it prompted without asking; the button always asks.
    state_.hasPromptedScreenRecording = true;
    store(preferences::SettingsKeys::kHasPromptedScreenRecording.name);
    if (d_.requestScreenRecording) d_.requestScreenRecording();
    if (d_.screenshot && d_.screenshot->request) {
        // Asked now, while the guide is open: a dictation never asks without this answer kept.
        const bool allowed = d_.screenshot->request();
        // Written directly and not through store(), so an answer given in a replay counts too, and
        // a refusal replaces an earlier consent.
        d_.defaults->set(preferences::SettingsKeys::kScreenshotPortalConsentGranted.name, allowed);
        state_.screenshotAllowed = allowed;
        // The refusal is kept in memory only. It makes screenReadingAsks() stop asking and lets
        // remainingRoadsNote() explain what is lost.
        state_.screenshotRefused = !allowed;
    }
    refreshSoon();
    changed();
}

// Tells whether a request is still outstanding: either the permission is missing, or the desktop
// has a screenshot question that was neither allowed nor refused in this run.
bool OnboardingFlow::screenReadingAsks() const {
    if (!state_.screenRecordingGranted) return true;
    return state_.hasScreenshotStep && !state_.screenshotAllowed && !state_.screenshotRefused;
}

void OnboardingFlow::continuePastScreenRecording() {
    if (state_.step != Step::screenRecording || !state_.hasPromptedScreenRecording) return;
    hasDecidedScreenRecording_ = true;
    store(preferences::SettingsKeys::kHasDecidedScreenRecording.name);
    // Read again before the next step is chosen, so a shortcut bound in the meantime is not asked
    // for.
    readWaylandRoads();
    setStep(nextAfter(Step::screenRecording));
    readModelStatus();
    automaticAdvance();
    changed();
}

void OnboardingFlow::writeRecordingShortcut() {
    if (state_.step != Step::recordingShortcut || !d_.desktopShortcut || !state_.shortcutCanWrite) return;
    // The result of write() replaces the problem shown before. The state is then read back, so
    // bound tells what the desktop reports and not what was attempted.
    state_.shortcutProblem = d_.desktopShortcut->write();
    readWaylandRoads();
    changed();
}

void OnboardingFlow::checkRecordingShortcut() {
    if (state_.step != Step::recordingShortcut || !d_.desktopShortcut) return;
    readWaylandRoads();
    // Cleared before the verdict, so a check that now succeeds also removes the message of the
    // last one.
    state_.shortcutProblem.reset();
    if (!state_.shortcutState.bound)
        // TRANSLATORS: {0} is the desktop's name ("sway").
        state_.shortcutProblem = text::fill(
            text::tx("{0} does not run the Orvel command on a key yet. Add the lines, reload, then check again."),
            {state_.shortcutDesktop});
    changed();
}

void OnboardingFlow::confirmRecordingShortcutBoundByHand() {
    if (state_.step != Step::recordingShortcut || !d_.desktopShortcut) return;
    // The user's word about their desktop, kept in a replay as well.
    d_.defaults->set(preferences::SettingsKeys::kHasBoundRecordingShortcutByHand.name, true);
    readWaylandRoads();
    // The next method does not test bound, so the user's word is enough to go on even when the
    // desktop reports nothing.
    continuePastRecordingShortcut();
}

void OnboardingFlow::continuePastRecordingShortcut() {
    if (state_.step != Step::recordingShortcut) return;
    hasDecidedRecordingShortcut_ = true;
    store(preferences::SettingsKeys::kHasDecidedRecordingShortcut.name);
    state_.shortcutProblem.reset();
    // A page opened through revisit() stands alone: it goes straight to finished and ends the
    // replay, where closeReplay() notifies. In the normal order the guide continues with the
    // typing or model step.
    if (revisiting_) {
        revisiting_ = false;
        setStep(Step::finished);
        closeReplay();
        return;
    }
    setStep(nextAfter(Step::recordingShortcut));
    readModelStatus();
    automaticAdvance();
    changed();
}

// Reopens a single desktop step after the guide is complete, provided that the desktop offers it.
// It runs as a replay, so store() keeps the record unchanged, and revisiting_ tells the continue
// methods to close again afterwards.
void OnboardingFlow::revisit(Step step) {
    if (!state_.isComplete || (step != Step::recordingShortcut && step != Step::allowTyping)) return;
    if ((step == Step::recordingShortcut && !d_.desktopShortcut) || (step == Step::allowTyping && !d_.typing)) return;
    state_.isReplay = true;
    state_.isComplete = false;
    state_.isDismissedForQuit = false;
    state_.shortcutProblem.reset();
    state_.typingRefusal.reset();
    revisiting_ = true;
    readWaylandRoads();
    setStep(step);
    changed();
}

void OnboardingFlow::requestTyping() {
    if (state_.step != Step::allowTyping || !d_.typing) return;
    // An empty result also clears the refusal of an earlier attempt. Whether typing is granted is
    // then read from the desktop, not concluded from the missing refusal.
    state_.typingRefusal = d_.typing->request ? d_.typing->request() : std::nullopt;
    readWaylandRoads();
    changed();
}

// Needs no grant: going on without one counts as a decision, so the step is not asked again at the
// next launch.
void OnboardingFlow::continuePastTyping() {
    if (state_.step != Step::allowTyping) return;
    hasDecidedTyping_ = true;
    store(preferences::SettingsKeys::kHasDecidedTyping.name);
    if (revisiting_) {
        revisiting_ = false;
        setStep(Step::finished);
        closeReplay();
        return;
    }
    setStep(Step::models);
    readModelStatus();
    automaticAdvance();
    changed();
}

// Says what stays limited if the user goes on now, and is empty when nothing is lost on the
// current page. The first shortcut text is for desktops where Orvel cannot write the shortcut, so
// the second one is reached only where it can.
std::string OnboardingFlow::remainingRoadsNote() const {
    // Each page names what it asks for: the lines a user copies (sway), or the shortcut Orvel adds.
    if (state_.step == Step::recordingShortcut && !state_.shortcutState.bound && !state_.shortcutCanWrite)
        return text::tx(
            "Without these lines, the recording key works while an X11 (XWayland) window is in front, and the "
            "command \"OrvelShell --dictation toggle\" starts and ends a dictation from anywhere.");
    if (state_.step == Step::recordingShortcut && !state_.shortcutState.bound)
        return text::tx(
            "Without the shortcut, the recording key works while an X11 (XWayland) window is in front, and the "
            "command \"OrvelShell --dictation toggle\" starts and ends a dictation from anywhere.");
    if (state_.step == Step::screenRecording && state_.screenshotRefused)
        return text::tx(
            "The desktop gave Orvel no screenshot: screen text is read only from windows that give their text "
            "through accessibility.");
    if (state_.step == Step::allowTyping && !state_.typingGranted)
        return text::tx(
            "Without it, Orvel types into GTK, Qt and LibreOffice windows through accessibility, and puts the text "
            "on the clipboard for other windows, for you to paste.");
    return {};
}

void OnboardingFlow::readModelStatus() {
    state_.modelStatus = d_.modelStatusCheck();
    // The hint is asked for only while files are missing, and is empty otherwise.
    state_.modelInstallHint = !state_.modelStatus.missing.empty() && d_.modelInstallHint ? d_.modelInstallHint() : "";
}

void OnboardingFlow::continueWithoutModel() {
    if (state_.step != Step::models || !modelMissing()) return;
    wentOnWithoutModel_ = true;
    // In a replay automaticAdvance() also wants the acknowledgement, so it has to be entered
    // before that call.
    if (state_.isReplay) replayAcknowledged_.insert(Step::models);
    automaticAdvance();
    changed();
}

void OnboardingFlow::continueWithoutMicrophone() {
    if (state_.step != Step::microphone || state_.microphoneGranted) return;
    // Not stored, so the next launch stops at the microphone step again if access is still
    // missing.
    wentOnWithoutMicrophone_ = true;
    if (state_.isReplay) replayAcknowledged_.insert(Step::microphone);
    automaticAdvance();
    screenRecordingEntryRequest();
    changed();
}

void OnboardingFlow::startFirstUtteranceRecording() {
    // A test that already has its result starts no new recording; testAgain() clears that result
    // first.
    if (state_.step != Step::firstUtterance || state_.firstUtteranceInsertedCharacters || !d_.startGuideRecording)
        return;
    state_.firstUtteranceFailure.reset();
    d_.startGuideRecording();
    // Starting can fail, so the recorder is asked where possible; without that check the recording
    // is taken as running.
    state_.firstUtteranceRecording = d_.recordingNow ? d_.recordingNow() : true;
    changed();
}

void OnboardingFlow::stopFirstUtteranceRecording() {
    if (state_.step != Step::firstUtterance || !state_.firstUtteranceRecording) return;
    if (d_.stopGuideRecording) d_.stopGuideRecording();
    state_.firstUtteranceRecording = d_.recordingNow ? d_.recordingNow() : false;
    // Processing is shown only when the recording has really ended and the dictation is still at
    // work.
    state_.firstUtteranceProcessing = !state_.firstUtteranceRecording && d_.dictationBusy && d_.dictationBusy();
    changed();
}

// Judges one dictation per poll, in a fixed order: a reported failure, a dictation still at work,
// words in a password field, then new text and whether it landed. Each case returns before the
// next, so a transcript is not called a success while it is still being worked on.
void OnboardingFlow::firstUtteranceWatch() {
    std::optional<std::string> observed;
    if (d_.firstUtteranceFailureObservation) observed = d_.firstUtteranceFailureObservation();
    if (observed) state_.firstUtteranceFailure = observed;
    // The test already has its outcome, so later dictations must not overwrite it.
    if (state_.firstUtteranceInsertedCharacters || state_.firstUtteranceAlreadyWorks) return;
    if (d_.recordingNow) state_.firstUtteranceRecording = d_.recordingNow();
    if (d_.dictationBusy && d_.dictationBusy()) {
        state_.firstUtteranceProcessing = !state_.firstUtteranceRecording;
        return;
    }
    state_.firstUtteranceProcessing = false;
    // A password field's words leave no text behind to compare: the count of them says they went in.
    if (const int intoPasswordFields = passwordFieldDictationsNow();
        intoPasswordFields > passwordFieldDictationsAtEntry_) {
        // Moving the count forward keeps the same dictation from being counted again at the next
        // poll.
        passwordFieldDictationsAtEntry_ = intoPasswordFields;
        state_.firstUtteranceFailure.reset();
        // Without a recorder in the guide there is no result to show on the page, so success leads
        // straight on.
        if (!d_.startGuideRecording) {
            leaveSpeechTest();
            return;
        }
        state_.firstUtteranceRecording = false;
        state_.firstUtteranceIntoPasswordField = true;
        // Zero still marks the test as passed, because it is the presence of a value that counts.
        state_.firstUtteranceInsertedCharacters = 0;
        return;
    }
    bool arrived = false;
    if (d_.currentUtteranceText && utteranceTextAtEntry_) {
        const std::string current = d_.currentUtteranceText();
        // Compared with the text at entry, so dictating exactly the same words again is not seen
        // as an arrival.
        arrived = !current.empty() && current != *utteranceTextAtEntry_;
    } else {
        arrived = d_.firstUtteranceCheck && d_.firstUtteranceCheck();
    }
    if (!arrived) return;
    // A transcript that did not reach the cursor is the failure its problem names, not an arrival;
    // the next dictation is judged afresh.
    if (d_.lastTextLanded && !d_.lastTextLanded()) {
        // The failed transcript becomes the new baseline; otherwise the next poll would find the
        // same text and report it again.
        if (d_.currentUtteranceText) utteranceTextAtEntry_ = d_.currentUtteranceText();
        state_.firstUtteranceRecording = false;
        state_.firstUtteranceFailure = observed ? *observed
                                                : text::tx(
                                                      "Orvel couldn't see the text arrive in the field. If it is "
                                                      "missing, copy it from History.");
        return;
    }
    state_.firstUtteranceFailure.reset();
    if (!d_.startGuideRecording) {
        leaveSpeechTest();
        return;
    }
    state_.firstUtteranceRecording = false;
    state_.firstUtteranceProcessing = false;
    state_.firstUtteranceIntoPasswordField = false;
    // Counted in graphemes, so a letter with a combining accent is one character. Without access
    // to the text the count is 0, which still means passed.
    state_.firstUtteranceInsertedCharacters =
        d_.currentUtteranceText ? static_cast<int>(text::graphemeCount(d_.currentUtteranceText())) : 0;
}

// Passing and skipping the test both end here. Storing the flag lets a later launch open at the
// update question, and in a replay nothing is stored.
void OnboardingFlow::leaveSpeechTest() {
    hasFinishedSpeechTest_ = true;
    store(preferences::SettingsKeys::kHasFinishedSpeechTest.name);
    setStep(Step::updateConsent);
    changed();
}

void OnboardingFlow::skipSpeechTest() {
    if (state_.step != Step::firstUtterance) return;
    // Cleared by hand, since the watch that would otherwise update these flags runs only on this
    // step.
    state_.firstUtteranceRecording = false;
    state_.firstUtteranceProcessing = false;
    leaveSpeechTest();
}

void OnboardingFlow::testAgain() {
    if (state_.step != Step::firstUtterance) return;
    state_.firstUtteranceAlreadyWorks = false;
    state_.firstUtteranceInsertedCharacters.reset();
    state_.firstUtteranceIntoPasswordField = false;
    // Both baselines are taken afresh, or the previous dictation would count as the new test's
    // result at the next poll.
    utteranceTextAtEntry_ = d_.currentUtteranceText ? std::optional(d_.currentUtteranceText()) : std::nullopt;
    passwordFieldDictationsAtEntry_ = passwordFieldDictationsNow();
    changed();
}

// Serves the replay alone, where granted pages wait for the user. The acknowledgement lets
// automaticAdvance() leave this page, and it stops at the next one not yet acknowledged.
void OnboardingFlow::continueFromCompletedStep() {
    if (!state_.isReplay) return;
    const Step step = state_.step;
    const bool satisfied = (step == Step::microphone && state_.microphoneGranted) ||
                           (step == Step::accessibility && state_.accessibilityGranted) ||
                           (step == Step::models && !modelMissing());
    if (satisfied) {
        replayAcknowledged_.insert(step);
        automaticAdvance();
        screenRecordingEntryRequest();
        changed();
    } else if (step == Step::firstUtterance && state_.firstUtteranceAlreadyWorks) {
        leaveSpeechTest();
    }
}

void OnboardingFlow::answerUpdateConsent(bool allow) {
    if (state_.step != Step::updateConsent) return;
    // A replay ends here without touching the stored answer or the update checker.
    if (state_.isReplay) {
        closeReplay();
        return;
    }
    // A build that cannot update offered nothing: whatever the box says, the answer is no.
    if (!offersUpdates()) allow = false;
    state_.allowsUpdateChecks = allow;
    state_.hasAnsweredUpdateConsent = true;
    state_.updateQuestionIsReask = false;
    updates::UpdateCheckPolicy::recordAnswer(allow, *d_.defaults);
    // The answer is recorded even without a checker. With one, a no switches automatic checks off
    // only if they are on.
    if (updateChecker) {
        if (!allow && updateChecker->automaticallyChecks()) updateChecker->setAutomaticallyChecks(false);
        if (allow) updateChecker->setAutomaticallyChecks(true);
    }
    setStep(Step::finished);
    // Stored now and not in finish(), so quitting on the last page does not bring the guide back
    // at the next launch.
    d_.defaults->set(preferences::SettingsKeys::kHasCompletedOnboarding.name, true);
    // The guide's key step named the key this keyboard gives: nothing to tell after it.
    d_.defaults->set(preferences::SettingsKeys::kToldAltGrDefaultKey.name, true);
    changed();
}

void OnboardingFlow::finish() {
    if (state_.step != Step::finished) return;
    // Only the state in memory changes here; the stored completion was written with the update
    // answer.
    state_.isComplete = true;
    changed();
}

// Leaves the step as it is, so revisited pages set finished before they call this. The stored
// completion stayed true throughout the replay and needs no write.
void OnboardingFlow::closeReplay() {
    if (!state_.isReplay) return;
    state_.isReplay = false;
    state_.isComplete = true;
    changed();
}

void OnboardingFlow::resetToStart() {
    // Read first, because it decides whether the steps below store anything: a guide completed
    // before is replayed, and an unfinished one starts over as a real run.
    state_.isReplay = preferences::SettingsKeys::kHasCompletedOnboarding.read(*d_.defaults);
    state_.hasPromptedMicrophone = state_.hasPromptedAccessibility = state_.hasPromptedScreenRecording = false;
    hasDecidedScreenRecording_ = hasFinishedSpeechTest_ = false;
    hasDecidedRecordingShortcut_ = hasDecidedTyping_ = false;
    state_.shortcutProblem.reset();
    state_.typingRefusal.reset();
    state_.screenshotRefused = false;
    state_.firstUtteranceInsertedCharacters.reset();
    state_.firstUtteranceIntoPasswordField = false;
    state_.firstUtteranceProcessing = state_.firstUtteranceRecording = state_.firstUtteranceAlreadyWorks = false;
    replayAcknowledged_.clear();
    revisiting_ = false;
    state_.isComplete = false;
    state_.isDismissedForQuit = false;
    state_.firstUtteranceFailure.reset();
    readConsent();
    setStep(Step::welcome);
    // Reads the system afresh and notifies. automaticAdvance() has no rule for the welcome page,
    // so the guide stays there until the user goes on.
    refresh();
}

void OnboardingFlow::prepareToQuit() {
    state_.isDismissedForQuit = true;
    changed();
    if (!d_.main) {
        if (d_.quitApp) d_.quitApp();
        return;
    }
    // The quit is posted, so the current call and its observer return before the app closes. If
    // the flow is gone by then, quitApp is not called.
    d_.main->post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            if (self->d_.quitApp) self->d_.quitApp();
    });
}

double OnboardingFlow::recordingLevel() const { return d_.recordingLevel ? d_.recordingLevel() : 0.0; }

}  // namespace orvel::onboarding
