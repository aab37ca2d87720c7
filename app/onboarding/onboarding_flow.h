// The first-run setup guide as a state machine: welcome, microphone, accessibility, screen reading,
// on a Wayland session the recording key the desktop binds and its typing permission, the speech
// model, a first spoken sentence and the update consent. It stores a few flags so a quit
// resumes at the first unmet requirement, and runs again as a replay that stores nothing. Views read
// `state()` and call the operations; every timer runs on the injected executor and its clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/audio/microphone_permission_status.h"
#include "app/dictation/desktop_shortcut_binding.h"
#include "app/engineclient/model_cache.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/updates/update_check_policy.h"

namespace orvel::onboarding {

using audio::MicrophonePermissionStatus;

// The desktop's permission to type keys into native Wayland windows (the RemoteDesktop portal on
// KDE Plasma and GNOME), asked once from the guide.
struct TypingConsent {
    std::function<bool()> granted;
    // Asks the desktop, which shows its own dialog: why it was not given, or none when it was.
    std::function<std::optional<std::string>()> request;
    // What the desktop shows when asked and while keys are typed.
    std::string desktopShows;

    // The form over a desktop's own consent: what its dialog shows described for `desktop`
    // ("GNOME", "KDE Plasma").
    static TypingConsent asking(const std::string& desktop, std::function<bool()> granted,
                                std::function<std::optional<std::string>()> request);
    // Where this build has no live form: asking says so, and nothing is granted.
    static TypingConsent notAvailableYet(const std::string& desktop);
};

// The desktop's Screenshot portal on a Wayland session: screen text of native windows that give none
// through accessibility. Asked once from the screen reading step, so that a dialog (GNOME's, the
// first time) shows while the guide is open and never in the middle of a dictation.
struct ScreenshotConsent {
    // Asks the desktop now (its dialog, where it shows one): whether it gave a screenshot.
    std::function<bool()> request;
    // What the desktop shows when asked.
    std::string desktopShows;
    // The form for `desktop` ("GNOME", "KDE Plasma", "sway", another desktop's name).
    static ScreenshotConsent asking(const std::string& desktop, std::function<bool()> request);
};

class OnboardingFlow : public std::enable_shared_from_this<OnboardingFlow> {
public:
    enum class Step {
        welcome,
        microphone,
        accessibility,
        screenRecording,
        recordingShortcut,
        allowTyping,
        models,
        firstUtterance,
        updateConsent,
        finished
    };

    static constexpr std::chrono::milliseconds kPollInterval{1000};
    static constexpr std::chrono::milliseconds kRefreshDelays[3] = {
        std::chrono::milliseconds(600), std::chrono::milliseconds(2000), std::chrono::milliseconds(6000)};
    static constexpr double kEstimateWarmUpSeconds = 5.0;

    // What the views read.
    struct State {
        Step step = Step::welcome;
        bool firstUtteranceAlreadyWorks = false;
        std::optional<double> modelTimeRemaining;
        bool microphoneGranted = false;
        MicrophonePermissionStatus microphoneStatus = MicrophonePermissionStatus::notDetermined;
        bool accessibilityGranted = false;
        bool screenRecordingGranted = false;
        bool hasPromptedMicrophone = false;
        bool hasPromptedAccessibility = false;
        bool hasPromptedScreenRecording = false;
        bool isComplete = false;
        engineclient::ModelInventory::Status modelStatus;
        bool skipsPolishModelDownload = false;
        bool allowsUpdateChecks = false;
        bool hasAnsweredUpdateConsent = false;
        bool updateQuestionIsReask = false;
        std::optional<std::string> firstUtteranceFailure;
        bool firstUtteranceRecording = false;
        std::optional<int> firstUtteranceInsertedCharacters;
        // The words went into a password field: they arrived, and nothing of them was kept.
        bool firstUtteranceIntoPasswordField = false;
        bool firstUtteranceProcessing = false;
        bool isDismissedForQuit = false;
        bool isReplay = false;
        // How to install what the recogniser reads and is missing (a package, a server's address).
        std::string modelInstallHint;
        // On a Wayland session: the recording key the desktop binds (as read at the last refresh),
        // what the user does where the guide cannot bind it, and why writing it failed.
        bool hasRecordingShortcutStep = false;
        std::string shortcutDesktop;
        bool shortcutCanWrite = false;
        // Whether the binding is read back from the desktop; else the user says they made it.
        bool shortcutReadsBack = true;
        dictation::DesktopShortcutState shortcutState;
        std::string shortcutInstructions;
        // What the desktop's own window will ask when the guide binds the key; empty where it asks nothing.
        std::string shortcutDesktopAsks;
        std::optional<std::string> shortcutProblem;
        // On a Wayland session: the desktop's screenshot, what it shows when asked, whether the user
        // allowed it (kept in the settings) and whether the desktop refused it when asked.
        bool hasScreenshotStep = false;
        std::string screenshotDesktopShows;
        bool screenshotAllowed = false;
        bool screenshotRefused = false;
        // The desktop's typing permission, where the session needs one, and why it was not given.
        bool hasTypingStep = false;
        bool typingGranted = false;
        std::string typingDesktopShows;
        std::optional<std::string> typingRefusal;
    };

    struct Dependencies {
        runtime::SettingsStore* defaults = nullptr;
        runtime::Executor* main = nullptr;
        std::function<MicrophonePermissionStatus()> microphoneStatusCheck;
        std::function<void()> requestMicrophone;
        std::function<bool()> accessibilityCheck;
        std::function<void()> requestAccessibility;
        std::function<bool()> screenRecordingCheck;
        std::function<void()> requestScreenRecording;
        std::function<bool()> firstUtteranceCheck;
        std::function<std::string()> currentUtteranceText;
        std::function<void()> startGuideRecording;
        std::function<void()> stopGuideRecording;
        std::function<bool()> recordingNow;
        std::function<double()> recordingLevel;
        std::function<bool()> dictationBusy;
        std::function<std::optional<std::string>()> firstUtteranceFailureObservation;
        // Whether the newest text reached the cursor; absent, a new text counts as arrived.
        std::function<bool()> lastTextLanded;
        // How many dictations went into a password field (which leave no text to compare).
        std::function<int()> passwordFieldDictations;
        std::function<engineclient::ModelInventory::Status()> modelStatusCheck;
        std::function<bool()> skipsPolishModelDownloadCheck;
        // While the model is missing: how the user installs it.
        std::function<std::string()> modelInstallHint;
        std::function<void()> openMicrophoneSettings;
        std::function<void()> openAccessibilitySettings;
        std::function<void()> openScreenRecordingSettings;
        std::function<void()> quitApp;
        bool screenRecordingGrantedAtLaunch = false;
        // Set on a Wayland session only (an X11 session hears the key itself and types with XTest).
        std::shared_ptr<dictation::DesktopShortcutBinding> desktopShortcut;
        bool shortcutReadsBack = true;
        // Set where the desktop asks before an application types keys; unset: no such step.
        std::optional<TypingConsent> typing;
        // Set on a Wayland session: the screen reading step asks the desktop's screenshot too.
        std::optional<ScreenshotConsent> screenshot;
    };

    static std::shared_ptr<OnboardingFlow> make(Dependencies dependencies);
    ~OnboardingFlow();
    OnboardingFlow(const OnboardingFlow&) = delete;
    OnboardingFlow& operator=(const OnboardingFlow&) = delete;

    const State& state() const { return state_; }
    Step step() const { return state_.step; }
    // The step indicator's position; nil where the indicator is hidden.
    std::optional<int> stepNumber() const;
    // How many steps this session shows: three, and on Wayland each desktop step it asks.
    int stepCount() const;

    // Set after construction.
    updates::UpdateChecking* updateChecker = nullptr;
    // Whether the last step offers automatic updates: not on a build that cannot install one.
    bool offersUpdates() const { return !updateChecker || updateChecker->canInstallUpdates(); }

    // Called after every change of the published state.
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

    void start();
    void stop();
    void refresh();
    void advanceFromWelcome();
    void requestMicrophoneAccess();
    void requestAccessibilityAccess();
    void requestScreenRecordingAccess();
    void continuePastScreenRecording();
    // The recording-shortcut step: write the binding (the user agreed by pressing the button), read it
    // again after the user added it, say it is bound where nothing can be read back, or go on.
    void writeRecordingShortcut();
    void checkRecordingShortcut();
    void confirmRecordingShortcutBoundByHand();
    void continuePastRecordingShortcut();
    // The typing step: ask the desktop, or go on without.
    void requestTyping();
    void continuePastTyping();
    // Opens one Wayland step again after the guide is done (Home's reminder), as a replay that
    // closes when the step is left; nothing while the guide still runs.
    void revisit(Step step);
    // Whether the screen reading step still asks: the setting is off, or on a Wayland session the
    // desktop's screenshot was neither allowed nor refused yet.
    bool screenReadingAsks() const;
    // The roads that work when a Wayland step was refused or skipped, said on its page.
    std::string remainingRoadsNote() const;
    // The user goes on without the speech model (the speech test will say what is wrong).
    void continueWithoutModel();
    // The user goes on without a microphone, which the guide cannot give them.
    void continueWithoutMicrophone();
    void startFirstUtteranceRecording();
    void stopFirstUtteranceRecording();
    void leaveSpeechTest();
    void skipSpeechTest();
    void testAgain();
    void continueFromCompletedStep();
    void answerUpdateConsent(bool allow);
    void finish();
    void closeReplay();
    void resetToStart();
    void prepareToQuit();
    double recordingLevel() const;
    // The settings the step views offer once asking has not helped.
    void openMicrophoneSettings() {
        if (d_.openMicrophoneSettings) d_.openMicrophoneSettings();
    }
    void openAccessibilitySettings() {
        if (d_.openAccessibilitySettings) d_.openAccessibilitySettings();
    }

    bool pollTimerRunning() const { return pollTask_.valid() && !pollTask_.isCancelled(); }

private:
    explicit OnboardingFlow(Dependencies dependencies);
    void initialise();
    void setStep(Step next);
    void automaticAdvance();
    void screenRecordingEntryRequest();
    void firstUtteranceWatch();
    void sampleDownloadRate();
    void readModelStatus();
    void readConsent();
    void refreshSoon();
    bool pollsThisStep() const;
    void updatePolling();
    bool modelMissing() const { return !state_.modelStatus.missing.empty() && !wentOnWithoutModel_; }
    Step firstUnmetAfterAccessibility(bool screenRecordingSatisfied) const;
    Step nextAfter(Step done) const;
    // Whether a desktop step counts: shown already, or still to be asked.
    bool countsDesktopStep(Step step) const;
    void readWaylandRoads();
    void store(const char* key);
    void changed();

    Dependencies d_;
    State state_;
    std::set<Step> replayAcknowledged_;
    std::set<Step> entered_;  // every step shown in this run
    std::optional<std::pair<runtime::WallTime, std::int64_t>> downloadSample_;
    bool hasDecidedScreenRecording_ = false;
    bool hasFinishedSpeechTest_ = false;
    bool hasDecidedRecordingShortcut_ = false;
    bool hasDecidedTyping_ = false;
    bool revisiting_ = false;
    bool wentOnWithoutModel_ = false;
    bool wentOnWithoutMicrophone_ = false;
    int passwordFieldDictationsNow() const { return d_.passwordFieldDictations ? d_.passwordFieldDictations() : 0; }
    std::optional<std::string> utteranceTextAtEntry_;
    int passwordFieldDictationsAtEntry_ = 0;
    // Whether the guide's window is on screen (between start and stop).
    bool shown_ = false;
    runtime::TaskHandle pollTask_;
    std::function<void()> observer_;
};

}  // namespace orvel::onboarding
