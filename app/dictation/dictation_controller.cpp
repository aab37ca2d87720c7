// The controller's state, launch check, press, capture events and the commands outside a dictation.
#include "app/dictation/dictation_controller.h"

#include <cmath>

#include "app/dictation/internal/dictation_notices.h"
#include "app/history/audio_recording_store.h"
#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::dictation {

namespace {

// The key check stands for XTest on the display: without it no dictation can reach a field.
constexpr const char* kAccessibilityProblem =
    N_("This display has no XTest extension — Orvel can't type the dictation into a field");
// The device change observer recognises this message and kMicrophoneDenied by their translated
// text. Another problem that reused either wording would be taken for a missing microphone and
// could clear by itself.
constexpr const char* kMicrophoneJustAsked =
    N_("Orvel is still asking the sound server for a microphone — try again in a moment");
// Never reported on Linux (no permission policy); kept translated like the rest of the states.
constexpr const char* kMicrophoneRestricted = N_("Microphone access is blocked by a system policy");
constexpr const char* kMicrophoneDenied =
    N_("No microphone — connect one or choose an input in the sound settings, then try again");
constexpr const char* kEngineNotAnswering = N_("The engine isn't answering — quit and reopen Orvel");
constexpr const char* kAnswerTheQuestionFirst = N_("Answer Orvel's question first");
// pressCameToNothing() searches the pending notice for this sentence, so it has to be stored there
// unaltered for a repeat to be noticed.
constexpr const char* kPressBeforeTextIn =
    N_("Your press came before the last dictation's text was in, so nothing was recorded — press again");
constexpr const char* kRouteDied = N_("Orvel lost the microphone mid-dictation — nothing was captured. Try again.");

}  // namespace

// setStage() compares these words to decide whether a stage really changed, so two kinds that
// shared a word would be logged and timed as one.
const char* DictationController::Stage::logWord() const {
    switch (kind) {
        case Kind::problem: return "problem";
        case Kind::idle: return "idle";
        case Kind::starting: return "starting";
        case Kind::listening: return "listening";
        case Kind::transcribing: return "transcribing";
        case Kind::polishing: return "polishing";
    }
    return "idle";
}

std::string DictationController::Stage::description() const {
    if (kind == Kind::problem) return "problem(" + message + ")";
    return logWord();
}

// Idle and problem give no text: there is no phase to name, and a problem carries its own message.
std::optional<std::string> DictationController::Stage::menuBarPhaseText() const {
    switch (kind) {
        case Kind::starting: return text::tx("Starting…");
        case Kind::listening: return text::tx("Listening…");
        case Kind::transcribing: return text::tx("Transcribing…");
        case Kind::polishing: return text::tx("Polishing…");
        default: return std::nullopt;
    }
}

// The pill uses the menu bar's words for the other phases and shows no label while listening.
std::optional<std::string> DictationController::Stage::pillPhaseLabel() const {
    if (kind == Kind::listening) return std::nullopt;
    return menuBarPhaseText();
}

std::shared_ptr<DictationController> DictationController::make(Collaborators collaborators, Environment environment,
                                                               runtime::Executor& main) {
    return std::shared_ptr<DictationController>(
        new DictationController(std::move(collaborators), std::move(environment), main));
}

DictationController::DictationController(Collaborators collaborators, Environment environment, runtime::Executor& main)
    : c_(std::move(collaborators)), env_(std::move(environment)), main_(main) {}

// Without a settings store the mode is hybrid.
RecordingHotkeyMode DictationController::recordingMode() const {
    return env_.defaults ? RecordingHotkeySettings::recordingMode(*env_.defaults) : RecordingHotkeyMode::hybrid;
}

// Observers and timers live outside the controller, so they are taken back here. Closures already
// posted need no such care: they hold weak references and find nothing to lock.
DictationController::~DictationController() {
    if (env_.notifications)
        for (auto token : deviceLossObservers_) env_.notifications->removeObserver(token);
    escapeDisarmTask_.cancel();
    transientProblemTask_.cancel();
}

// Reads the executor's clock, so the start passed in has to be a steady time from that same clock.
double DictationController::secondsSince(runtime::SteadyTime start) const {
    return std::chrono::duration<double>(main_.clock().steadyNow() - start).count();
}

void DictationController::logSystem(runtime::LogLevel level, const std::string& line) const {
    logger_.log(level, line);
}

// Stage and flag observers draw their tokens from one counter, so a token is unique across both
// maps, but it must be given back to the remove method of its own kind.
std::uint64_t DictationController::addStageObserver(std::function<void(const Stage&, const Stage&)> observer) {
    auto token = nextObserverToken_++;
    stageObservers_[token] = std::move(observer);
    return token;
}

void DictationController::removeStageObserver(std::uint64_t token) { stageObservers_.erase(token); }

std::uint64_t DictationController::addFlagObserver(std::function<void()> observer) {
    auto token = nextObserverToken_++;
    flagObservers_[token] = std::move(observer);
    return token;
}

void DictationController::removeFlagObserver(std::uint64_t token) { flagObservers_.erase(token); }

void DictationController::notifyFlagObservers() {
    // The round runs over a copy, so an observer may add or remove observers while it is called.
    // One removed during the round is still called in it, and one added waits for the next.
    auto observers = flagObservers_;
    for (auto& [token, observer] : observers) observer();
}

void DictationController::setProblemBubbleDismissed(bool dismissed) {
    // Flag observers carry no value and simply look again, so they are called on a real change and
    // not on a repeated setting.
    if (problemBubbleDismissed_ == dismissed) return;
    problemBubbleDismissed_ = dismissed;
    notifyFlagObservers();
}

void DictationController::setEscapeArmed(bool armed) {
    if (isEscapeArmed_ == armed) return;
    isEscapeArmed_ = armed;
    notifyFlagObservers();
}

// The stage is changed here for the whole controller: flags and clocks that belong to the old
// stage are dropped first, then the keys are told, then the observers, and last a waiting press
// gets its chance. Observers therefore find flags and clocks that already fit the new stage.
void DictationController::setStage(Stage stage) {
    Stage old = stage_;
    stage_ = std::move(stage);
    // A new problem brings its bubble back even if the last one was dismissed, while setting an
    // equal stage again leaves a dismissed bubble hidden.
    if (!(old == stage_)) problemBubbleDismissed_ = false;
    // The text went in during the stage it was posted in; any later stage is another moment.
    if (old.kind != stage_.kind) textDelivered_ = false;
    // Goes by the word and not the whole stage: one problem replacing another changes the message
    // but not the word, so it is not logged as a new stage and leaves the clocks alone.
    if (std::string(old.logWord()) != stage_.logWord()) {
        logEvent(std::string("pill stage: ") + stage_.logWord());
        switch (stage_.kind) {
            // The progress timeline has to last through transcribing and into polishing, so this
            // stage must not fall into the default branch that clears it.
            case Stage::Kind::transcribing: break;
            case Stage::Kind::polishing:
                polishingShownSince_ = now();
                polishingWasSkipped_ = false;
                // The first polishing start is kept; coming back to this stage in the same run
                // does not move it.
                if (progressTimeline_ && !progressTimeline_->polishStartedAt)
                    progressTimeline_->polishStartedAt = polishingShownSince_;
                break;
            default:
                polishingShownSince_.reset();
                progressTimeline_.reset();
                break;
        }
    }
    // From the press to the end of listening the recording key stays the one that started it.
    const auto running = [](const Stage& s) { return s.is(Stage::Kind::starting) || s.is(Stage::Kind::listening); };
    // Starting and listening count as one run, so going from one to the other tells the keys
    // nothing; they hear of its beginning and its end.
    if (running(old) != running(stage_))
        for (const auto& key : {c_.hotkey, c_.feedbackHotkey})
            if (key) key->dictationRunning(running(stage_));
    // As with the flags, a copy is walked so that observers may come and go during the round.
    auto observers = stageObservers_;
    for (auto& [token, observer] : observers) observer(old, stage_);
    // This only posts an offer. The press is looked at again in a later turn, when the caller of
    // setStage() has finished its own work.
    if (waitingPress_ && isFreeStage()) offerWaitingPress();
}

// A new text counts as not landed until something says otherwise, and the serial moves on so that
// this dictation can be told from the one before.
void DictationController::setLastText(std::string text) {
    lastText_ = std::move(text);
    lastTextLanded_ = false;
    ++dictationSerial_;
}

void DictationController::setLastDictation(LastDictation last) {
    // Copied before the move: afterwards the text inside the parameter could no longer be relied
    // on.
    lastDeliveredText_ = last.deliveredText;
    lastDictation_ = std::move(last);
}

// Starting counts as free although a microphone may be opening, because the launch check shows the
// same stage. A second press during that opening is stopped by capturePending_, not by this test.
bool DictationController::isFreeStage() const {
    return stage_.is(Stage::Kind::idle) || stage_.is(Stage::Kind::starting) || stage_.is(Stage::Kind::problem);
}

bool DictationController::isBusyStage() const { return !isFreeStage(); }

// Typing access is judged before the microphone, so with both missing the display is named. A
// check that was not supplied counts as passed.
std::optional<std::string> DictationController::permissionProblem() const {
    if (env_.isAccessibilityTrusted && !env_.isAccessibilityTrusted()) return text::tx(kAccessibilityProblem);
    auto status = env_.microphoneStatus ? env_.microphoneStatus() : MicrophonePermissionStatus::authorized;
    switch (status) {
        case MicrophonePermissionStatus::notDetermined: return text::tx(kMicrophoneJustAsked);
        case MicrophonePermissionStatus::restricted: return text::tx(kMicrophoneRestricted);
        case MicrophonePermissionStatus::authorized: return std::nullopt;
        case MicrophonePermissionStatus::denied: return text::tx(kMicrophoneDenied);
    }
    // Reached only by a value outside the enumeration, which is treated as no microphone.
    return text::tx(kMicrophoneDenied);
}

// Handlers are put in place before a key source is started, so its first event already has
// somewhere to go. The main key is required, while the feedback key and the paster may be absent.
void DictationController::start() {
    auto w = weak();
    wireRecordingHotkey(*c_.hotkey, RecordingDestination::cursor, DiscardReason::hotkey);
    observeInputDeviceLoss();
    if (c_.feedbackHotkey) {
        wireRecordingHotkey(*c_.feedbackHotkey, RecordingDestination::feedbackInbox, DiscardReason::feedbackHotkey);
        c_.feedbackHotkey->start();
    }
    // Looks again at what is missing, but only while a problem is shown: a running dictation or an
    // idle stage is left alone. With one obstacle gone the next one may be named instead.
    c_.hotkey->onTrustGained = [w] {
        auto self = w.lock();
        if (!self || !self->stage_.is(Stage::Kind::problem)) return;
        auto problem = self->permissionProblem();
        self->setStage(problem ? Stage::problem(*problem) : Stage::idle());
    };
    c_.hotkey->start();
    if (c_.paster) {
        runtime::Executor* main = &main_;
        // The observer itself only posts, so textPosted() runs on the main executor whichever
        // thread reports the paste.
        c_.paster->setPostedObserver([w, main] {
            main->post([w] {
                if (auto self = w.lock()) self->textPosted();
            });
        });
    }
    c_.recorder->onLevel = [w](double level) {
        if (auto self = w.lock()) self->level_ = level;
    };
    auto problem = permissionProblem();
    // A problem found now is shown at once; otherwise the stage stays at starting until the engine
    // has answered below.
    setStage(problem ? Stage::problem(*problem) : Stage::starting());
    c_.engine->isAvailable([w](bool available) {
        auto self = w.lock();
        if (!self) return;
        // A refusal shown meanwhile stands in for "starting": it lapses to idle, or gives way to
        // the engine's failure.
        const bool refusalShown = self->stage_.is(Stage::Kind::problem) && self->transientProblemMessage_ &&
                                  self->stage_.message == *self->transientProblemMessage_;
        // With a capture pending, starting belongs to the press that is opening the microphone,
        // and the engine's answer must not end it.
        if ((self->stage_.is(Stage::Kind::starting) || (refusalShown && !available)) && !self->capturePending_)
            self->setStage(available ? Stage::idle() : Stage::problem(text::tx(kEngineNotAnswering)));
        // Set before the waiters run, so a waiter that calls whenStartupChecked() again has its
        // body run at once. The list is moved out first because a body may change it.
        self->startupChecked_ = true;
        auto waiters = std::move(self->startupWaiters_);
        for (auto& waiter : waiters) waiter();
    });
}

bool DictationController::noteTypedBeforeTheEndOfTheRelease() {
    // Released, its tail still being typed: the recording staged at the release is what the next
    // launch files, and the field holds only the start of it.
    std::error_code ec;
    // All three must hold: a dictation is still finishing, a recording was staged at its release,
    // and that file is still on disk. A file already filed and deleted has nothing left to
    // annotate.
    if (!isBusyStage() || !stagedAtRelease_ || !std::filesystem::exists(*stagedAtRelease_, ec)) return false;
    const std::string typed = c_.liveDelivery ? c_.liveDelivery->typedSoFar() : std::string();
    if (typed.empty() || !history::AudioRecordingStore::noteTypedBeforeTheEnd(*stagedAtRelease_, typed)) return false;
    logEvent("capture: ending while the tail was typed, " + std::to_string(text::graphemeCount(typed)) +
             " characters were typed before the end");
    return true;
}

// The body may run inside this call or much later, so callers cannot count on either order.
void DictationController::whenStartupChecked(std::function<void()> body) {
    if (startupChecked_)
        body();
    else
        startupWaiters_.push_back(std::move(body));
}

// Called before the application ends. True means that the recording was staged or, with the
// microphone already released, that the typed beginning was noted beside the copy staged earlier.
// Feedback recordings are not kept this way.
bool DictationController::stageHeardSoFarBeforeQuit() {
    if (!c_.history || destination_ != RecordingDestination::cursor) return false;
    const auto wav = c_.recorder->heardSoFar();
    // An empty recording means the recorder has nothing to stage; a dictation past its release may
    // still be typing, so that case is tried instead.
    if (wav.empty()) return noteTypedBeforeTheEndOfTheRelease();
    const auto staged = c_.history->stageUnfinishedAudio(wav);
    logEvent(staged ? "capture: ending mid-dictation, staged " + std::to_string(wav.size()) +
                          " bytes heard so far as an unfinished recording"
                    : std::string("capture: ending mid-dictation, the recording so far could not be staged"));
    // Typing had begun: the field holds its start, and the next launch says where the rest is.
    const std::string typed = c_.liveDelivery ? c_.liveDelivery->typedSoFar() : std::string();
    // The note belongs to the staged file, so it is written only if staging succeeded and some
    // text had reached the field.
    if (staged && !typed.empty() && history::AudioRecordingStore::noteTypedBeforeTheEnd(*staged, typed))
        logEvent("capture: " + std::to_string(text::graphemeCount(typed)) + " characters were typed before the end");
    return staged.has_value();
}

// --- The press -----------------------------------------------------------------------------------

void DictationController::launchQuestionOpened() { ++openLaunchQuestions_; }

void DictationController::launchQuestionClosed() {
    // A close without a matching open leaves the count at zero, so it cannot cancel out a question
    // opened later.
    if (openLaunchQuestions_ > 0) --openLaunchQuestions_;
}

// Runs in a fixed order: refusals, clearing what the last dictation left, the microphone check,
// wiring the recorder, then its start. The refusals come before pressSerial_ moves, so a refused
// press does not take the place of the dictation still finishing.
void DictationController::beginRecording(RecordingDestination destination, bool keyHeld) {
    // The microphone is already opening for an earlier press; this one is dropped without a word.
    if (capturePending_) return;
    // The question's window holds the focus: a recording now would type into it, or be kept and
    // run minutes later into whatever is in front then. It is refused, visibly, and dropped.
    if (isLaunchQuestionOpen()) {
        logEvent("dictation refused: a launch question is open");
        showTransientProblem(text::tx(kAnswerTheQuestionFirst), std::nullopt, false);
        return;
    }
    setProblemBubbleDismissed(false);
    // Cleared before the recorder starts, because the start itself may raise a new device notice
    // through the fallback handlers, and that one has to survive.
    pendingDeviceNotice_.reset();
    pendingDeviceNoticeLogLine_.reset();
    if (!pressMayRecord()) return pressCameTooEarly(destination, keyHeld);
    if (!isFreeStage() && (finishPolishHoldsPill_ || textDelivered_))
        logEvent("press: the last dictation's text is in (stage=" + stage_.description() +
                 ") — it finishes beside the new recording");
    else if (!isFreeStage())
        logEvent("press: the last dictation is still " + stage_.description() +
                 " but off the microphone — the new recording starts now and its text follows");
    // These marks belong to the dictation now left behind. Kept, they would let the next press
    // through on the strength of an older text.
    finishPolishHoldsPill_ = false;
    textDelivered_ = false;
    waitingPress_.reset();
    // From here on this press is the newest. If a paste was noted for press 7 and this makes it 8,
    // textPosted() no longer matches and ignores the older text's arrival.
    ++pressSerial_;
    pendingCaptureEndNotice_.reset();
    pendingCaptureGapNotice_.reset();
    captureEndedItselfAwaitingRelease_ = false;

    auto status = env_.microphoneStatus ? env_.microphoneStatus() : MicrophonePermissionStatus::authorized;
    // Without an input source a recording would hear nothing: the press shows why instead.
    if (status != MicrophonePermissionStatus::authorized) {
        // Asking does not resume this press: the stage says that the request is under way, and the
        // user presses again.
        if (status == MicrophonePermissionStatus::notDetermined) c_.recorder->requestMicrophoneAccess();
        // The status is read a second time here, so a microphone that became available in between
        // leads to idle and not to an empty problem.
        auto problem = permissionProblem();
        setStage(problem ? Stage::problem(*problem) : Stage::idle());
        return;
    }
    // Set before the recorder runs, since the keys' isRecordingNow and the way the recording ends
    // both depend on it.
    destination_ = destination;
    c_.bias->beginContextCapture();
    (void)c_.bias->composeBiasPrompt();

    auto w = weak();
    auto& recorder = *c_.recorder;
    // The handlers are replaced for this recording before start(), so whatever the recorder
    // reports while starting reaches them.
    recorder.onAutoFinish = [w](const audio::CaptureAutoEnd& end) {
        if (auto self = w.lock()) self->captureEndedItself(end);
    };
    auto keySource = destination == RecordingDestination::feedbackInbox ? c_.feedbackHotkey : c_.hotkey;
    // A recording without a held key must not end at once for a key that is not down.
    std::optional<HotkeySource::Witness> witness = keySource && keyHeld ? keySource->heldKeyWitness() : std::nullopt;
    // Assigned even when there is no witness, so one left from the previous recording cannot end
    // this one.
    recorder.heldKeyWitness = witness ? *witness : HotkeySource::Witness();
    runtime::Executor* main = &main_;
    // The recorder's report only posts; the abort itself runs in a later turn on the main
    // executor.
    recorder.onRouteDead = [w, main] {
        main->post([w] {
            if (auto self = w.lock()) self->captureRouteDied();
        });
    };
    recorder.onInputDeviceFallback = [w](audio::AudioDeviceID device) {
        if (auto self = w.lock()) self->inputDeviceCouldNotStart(device);
    };
    // Cleared first, so a feedback recording, or a session that gives no feeder, does not send its
    // audio to the last dictation's feeder.
    recorder.onAudioChunk = nullptr;
    if (destination == RecordingDestination::cursor && c_.liveDelivery) {
        auto feeder = c_.liveDelivery->prepare([w](LiveDeliverySession::PromptCompletion completion) {
            auto self = w.lock();
            // The session waits for an answer to its prompt request, so it gets an empty one even
            // when the controller is gone.
            if (!self) return completion(std::nullopt);
            self->c_.bias->composeFreshWordsAwaitingContext(std::move(completion));
        });
        if (feeder) recorder.onAudioChunk = *feeder;
    }
    // A recorder may report its start later. One with this interface stays at starting until
    // onCaptureBegan comes; one without it is recording as soon as start() returns without an
    // error.
    auto* deferred = dynamic_cast<audio::DeferredStartReporting*>(&recorder);
    if (deferred) {
        deferred->onStartFailure = [w](const audio::CaptureCouldNotStart& hiccup) {
            if (auto self = w.lock()) self->deferredStartFailed(hiccup);
        };
        deferred->onInputDeviceTooSlow = [w](audio::AudioDeviceID device) {
            if (auto self = w.lock()) self->inputDeviceTooSlowToStart(device);
        };
    }
    // A failure known at once ends the press here, with a problem that stays on the stage.
    // Failures that come later go through deferredStartFailed().
    if (auto error = recorder.start()) {
        capturePending_ = false;
        report(env_.defaults ? describe(*error, *env_.defaults) : text::tx(kMicrophoneDenied));
        return;
    }
    // Has to be set before captureBegan(), which returns at once without it.
    capturePending_ = true;
    if (deferred) {
        setStage(Stage::starting());
        deferred->onCaptureBegan = [w] {
            if (auto self = w.lock()) self->captureBegan();
        };
    } else {
        captureBegan();
    }
}

// A press may record when the stage is free, when the last text is already in, or when the last
// dictation is finishing without the microphone. For that last case the finish must belong to the
// newest press and be transcribing or polishing.
bool DictationController::pressMayRecord() const {
    if (isFreeStage() || finishPolishHoldsPill_ || textDelivered_) return true;
    return offMicrophoneFinish_ == pressSerial_ &&
           (stage_.is(Stage::Kind::transcribing) || stage_.is(Stage::Kind::polishing));
}

// A press whose key can be watched is kept until the last text is in. One that cannot be watched
// is answered with a notice, since nobody could tell later whether the user still wanted it.
void DictationController::pressCameTooEarly(RecordingDestination destination, bool keyHeld) {
    // A second key, or the same one again, while a recording runs is no new dictation.
    if (stage_.is(Stage::Kind::listening)) return;
    auto keySource = destination == RecordingDestination::feedbackInbox ? c_.feedbackHotkey : c_.hotkey;
    std::optional<HotkeySource::Witness> witness = keySource && keyHeld ? keySource->heldKeyWitness() : std::nullopt;
    if (!witness) {
        logEvent("press refused: the last dictation is still " + stage_.description() + ", its text not yet in");
        pressCameToNothing();
        return;
    }
    logEvent("press waits: the last dictation is still " + stage_.description() +
             ", its text not yet in — the recording starts then if the key is still held");
    // There is room for one waiting press, so a newer one replaces it.
    waitingPress_ = WaitingPress{destination, *witness};
}

void DictationController::textPosted() {
    // Only a paste noted for the newest press counts; the text of a dictation already overtaken
    // must not open the way for another press.
    if (!pastingForPress_ || *pastingForPress_ != pressSerial_) return;
    pastingForPress_.reset();
    if (!stage_.is(Stage::Kind::transcribing) && !stage_.is(Stage::Kind::polishing)) return;
    // Marks the text as in while its stage is still shown, so that pressMayRecord() lets the next
    // press through without waiting for the stage to end.
    textDelivered_ = true;
    offerWaitingPress();
}

// Posted because this is reached from inside setStage(): starting a recording there would change
// the stage again while the first change was still being handled.
void DictationController::offerWaitingPress() {
    auto w = weak();
    main_.post([w] {
        if (auto self = w.lock()) self->startWaitingPress();
    });
}

void DictationController::startWaitingPress() {
    // Things may have moved on between the offer and this turn, and several offers can be queued.
    // The first one served clears the press, and the rest find nothing to do.
    if (!waitingPress_ || !pressMayRecord()) return;
    auto press = std::move(*waitingPress_);
    waitingPress_.reset();
    // A key that cannot be read was not seen let go either: the release would have dropped the press.
    if (press.witness && press.witness() == std::optional<bool>(false)) {
        logEvent("press dropped: the key was let go before the last dictation's text was in");
        return;
    }
    logEvent("press: the key held since the last dictation records now");
    beginRecording(press.destination, true);
}

// Both cues need a player to be supplied. Without a settings store the start sounds as tink and
// the stop as pop.
void DictationController::playStartCue() {
    auto sound =
        env_.defaults ? audio::DictationSoundSettings::startSound(*env_.defaults) : audio::DictationSound::tink;
    if (env_.playSound) env_.playSound(sound);
}

void DictationController::playStopCue() {
    auto sound = env_.defaults ? audio::DictationSoundSettings::stopSound(*env_.defaults) : audio::DictationSound::pop;
    if (env_.playSound) env_.playSound(sound);
}

void DictationController::captureBegan() {
    // Ignores a report that comes twice, or one that follows a start already given up as failed.
    if (!capturePending_) return;
    capturePending_ = false;
    setStage(Stage::listening());
    localComputeAudioSeconds_.reset();
    if (destination_ == RecordingDestination::cursor && c_.localCompute) c_.localCompute->dictationStarted();
    // The matching end() for a recording that is thrown away or fails is in abandon().
    if (c_.mediaQuiet) c_.mediaQuiet->begin();
    c_.warmUpEngine();
    c_.prepareToWatchApp();
    playStartCue();
}

void DictationController::pressCameToNothing() {
    // Said on the indicator once the last dictation's text is in: its stage is not replaced before.
    const std::string notice = text::tx(kPressBeforeTextIn);
    // Searched as a part, because the pending notice may hold other sentences too; several early
    // presses then add this one once.
    if (pendingFilingNotice_ && pendingFilingNotice_->find(notice) != std::string::npos) return;
    holdNoticeForTheNextEnd(notice);
}

// Serves as the release of the key, the stop command and the end after a lost device. A press
// still waiting is dropped with a notice, as its key was let go too soon.
void DictationController::confirm() {
    if (waitingPress_) {
        waitingPress_.reset();
        logEvent("press dropped: the key was let go before the last dictation's text was in");
        pressCameToNothing();
    }
    auto w = weak();
    // A later turn, like the task the release starts; the finish road runs from there.
    main_.post([w] {
        if (auto self = w.lock()) self->finishRecording();
    });
}

std::optional<DictationController::Command> DictationController::commandNamed(std::string_view word) {
    // Goes through the names commandName() gives, so the words are written in one place. A new
    // command has to be added to this list as well, or its word will not be found. The match is
    // exact: \"Stop\" gives none.
    for (const Command command : {Command::start, Command::stop, Command::toggle, Command::cancel, Command::pasteLast})
        if (word == commandName(command)) return command;
    return std::nullopt;
}

const char* DictationController::commandName(Command command) {
    switch (command) {
        case Command::start: return "start";
        case Command::stop: return "stop";
        case Command::toggle: return "toggle";
        case Command::cancel: return "cancel";
        case Command::pasteLast: return "paste-last";
    }
    return "?";
}

// Commands act on recordings into the cursor, so stop and cancel leave a feedback recording
// running.
void DictationController::runCommand(Command command) {
    // A recording into the cursor runs (or its microphone is starting): a stop ends it as a release does.
    const bool recording =
        (stage_.is(Stage::Kind::listening) || capturePending_) && destination_ == RecordingDestination::cursor;
    logEvent(std::string("command: ") + commandName(command) + " (stage=" + stage_.description() + ")");
    switch (command) {
        case Command::start:
            // No key is held, so no witness is asked for, and the missing key cannot end the
            // recording.
            if (!recording) beginRecording(RecordingDestination::cursor, false);
            return;
        case Command::stop:
            if (recording) confirm();
            return;
        case Command::toggle:
            if (recording)
                confirm();
            else
                beginRecording(RecordingDestination::cursor, false);
            return;
        case Command::cancel:
            if (recording) discard(DiscardReason::command);
            return;
        case Command::pasteLast: pasteLastDictation(); return;
    }
}

// The teardown shared by the endings that yield no text. It leaves the stage alone, so the caller
// has to set one afterwards, and it puts the destination back to the cursor, so a caller that
// needs the old one must read it first.
void DictationController::abandon(bool cancelContextCapture) {
    disarmEscape();
    destination_ = RecordingDestination::cursor;
    c_.recorder->cancel();
    if (c_.liveDelivery) c_.liveDelivery->cancel();
    if (cancelContextCapture) c_.bias->cancelContextCapture();
    if (c_.mediaQuiet) c_.mediaQuiet->end();
    level_ = 0;
}

// Only a recording that is listening can be thrown away; once it is released the text is on its
// way and this does nothing.
void DictationController::discard(DiscardReason reason) {
    if (!stage_.is(Stage::Kind::listening)) return;
    const char* word = reason == DiscardReason::pill      ? "pill"
                       : reason == DiscardReason::escape  ? "escape"
                       : reason == DiscardReason::hotkey  ? "hotkey"
                       : reason == DiscardReason::command ? "command"
                                                          : "feedback-hotkey";
    logEvent(std::string("discard: reason=") + word);
    abandon(true);
    setStage(Stage::idle());
}

// For a microphone that died with nothing captured. A route lost after some audio was heard comes
// through captureEndedItself() instead and is still transcribed.
void DictationController::captureRouteDied() {
    if (!stage_.is(Stage::Kind::listening)) return;
    abandon(false);
    logSystem(runtime::LogLevel::error, "capture route dead — dictation aborted with nothing captured");
    setStage(Stage::problem(text::tx(kRouteDied)));
}

// The problem shown here has no timer, unlike showTransientProblem(): it stays until another stage
// replaces it or its bubble is dismissed.
void DictationController::report(const std::string& message) {
    abandon(false);
    logSystem(runtime::LogLevel::error, message);
    setStage(Stage::problem(message));
}

void DictationController::ignoreTooShortPress() {
    abandon(false);
    logSystem(runtime::LogLevel::notice, "short press ignored (not hold mode)");
    setStage(Stage::idle());
}

// The 90 seconds and 30 minutes are written here as text and not read from the recorder, so a
// change to its limits has to be repeated here.
std::string DictationController::captureEndNotice(audio::CaptureAutoEndReason reason) {
    switch (reason) {
        case audio::CaptureAutoEndReason::idle:
            return text::fill(text::tx("Recording ended by itself after {0} seconds without speech"), {"90"});
        case audio::CaptureAutoEndReason::maxLength:
            return text::fill(
                text::tx(
                    "Recording ended by itself at the {0}-minute limit — anything said after that was not recorded"),
                {"30"});
        case audio::CaptureAutoEndReason::keyRelease:
            return text::tx("Orvel didn't receive the key release, so the recording ended there");
        case audio::CaptureAutoEndReason::routeDead:
            return text::tx(
                "Orvel lost the microphone, so the recording ended there — the text is what it heard until then");
    }
    return {};
}

void DictationController::captureEndedItself(const audio::CaptureAutoEnd& end) {
    if (!stage_.is(Stage::Kind::listening)) return;
    // Held and not shown now, because the audio captured so far still goes through the normal
    // finish.
    pendingCaptureEndNotice_ = captureEndNotice(end.reason);
    // The user may still be holding the key, so its release is yet to come and belongs to this
    // recording. The next accepted press clears the mark.
    captureEndedItselfAwaitingRelease_ = true;
    logSystem(runtime::LogLevel::notice, std::string("capture ended itself: ") + rawValue(end.reason) + ", " +
                                             std::to_string(end.audioSeconds) + "s of audio");
    auto keySource =
        destination_ == RecordingDestination::feedbackInbox && c_.feedbackHotkey ? c_.feedbackHotkey : c_.hotkey;
    // The recording ended without a release from the key source, so the source is told to bring
    // its view of the key up to date.
    keySource->resyncPhysicalKey();
    auto w = weak();
    // Posted, so the recorder's own callback returns before the finish begins to work with it.
    main_.post([w] {
        if (auto self = w.lock()) self->finishRecording();
    });
}

// The recording goes on with another microphone, so the notice is kept for later and the stage is
// not touched. A device without a known name gets a wording that needs none.
void DictationController::inputDeviceCouldNotStart(audio::AudioDeviceID device) {
    auto name = inputDeviceName(device);
    pendingDeviceNotice_ =
        name
            ? text::fill(
                  text::tx("“{0}” can't be used for dictation — recording with the system default microphone instead"),
                  {*name})
            : text::tx(
                  "That microphone can't be used for dictation — recording with the system default microphone instead");
    pendingDeviceNoticeLogLine_ = "device switch notice shown";
    logEvent("input device " + std::to_string(device) + " could not be started, recording on the system default");
}

void DictationController::inputDeviceTooSlowToStart(audio::AudioDeviceID device) {
    auto name = inputDeviceName(device);
    pendingDeviceNotice_ =
        name
            ? text::fill(
                  text::tx("“{0}” is starting too slowly — recording with the system default microphone instead"),
                  {*name})
            : text::tx("That microphone is starting too slowly — recording with the system default microphone instead");
    pendingDeviceNoticeLogLine_ = "device switch notice shown";
    logEvent("input device " + std::to_string(device) + " was too slow to start, recording on the system default");
}

void DictationController::deferredStartFailed(const audio::CaptureCouldNotStart& hiccup) {
    // A failure reported after the capture began, or after it was given up, says nothing about the
    // present stage and is only logged.
    if (!capturePending_) {
        logSystem(runtime::LogLevel::notice, "deferred start failure ignored: stage=" + stage_.description());
        return;
    }
    capturePending_ = false;
    reportStartHiccup(hiccup.description(), hiccup.logSummary());
}

void DictationController::reportStartHiccup(const std::string& description, const std::string& logSummary) {
    abandon(false);
    logSystem(runtime::LogLevel::error, logSummary);
    auto status = env_.microphoneStatus ? env_.microphoneStatus() : MicrophonePermissionStatus::authorized;
    // A missing microphone is a lasting state and stays on the stage; any other trouble with the
    // start is shown for a while, and the user can simply press again.
    if (status == MicrophonePermissionStatus::denied) {
        if (auto problem = permissionProblem()) {
            setStage(Stage::problem(*problem));
            return;
        }
    }
    showTransientProblem(description, logSummary, false);
}

// Shows a message that goes away by itself, or stays until dismissed if asked to. The log line,
// when given, replaces the message in the log and not on the screen.
void DictationController::showTransientProblem(const std::string& message, const std::optional<std::string>& logLine,
                                               bool holdUntilDismissed) {
    // The timer of an earlier message is stopped first, or it could take the new one away early
    // when both carry the same words.
    transientProblemTask_.cancel();
    const std::string& shown = logLine ? *logLine : message;
    // Behind a locked screen the message would lapse unseen, so it is held. This needs both
    // session hooks: without the unlock one it would never come back.
    if (!holdUntilDismissed && !stage_.is(Stage::Kind::listening) && env_.sessionLocked && env_.whenSessionUnlocked &&
        env_.sessionLocked()) {
        logSystem(runtime::LogLevel::notice, "problem held until the screen is back: " + shown);
        const bool first = !problemBehindLock_;
        // Held messages are joined as lines and compared as whole lines. Wrapping both sides in
        // line breaks keeps \"No microphone\" from being taken as already present inside \"No
        // microphone found\".
        if (!problemBehindLock_)
            problemBehindLock_ = message;
        else if (("\n" + *problemBehindLock_ + "\n").find("\n" + message + "\n") == std::string::npos)
            *problemBehindLock_ += "\n" + message;
        setStage(Stage::idle());
        // One unlock callback serves all the messages held meanwhile, so later ones only add their
        // line.
        if (!first) return;
        auto w = weak();
        env_.whenSessionUnlocked([w] {
            auto self = w.lock();
            if (!self || !self->problemBehindLock_) return;
            const std::string held = *self->problemBehindLock_;
            // Cleared before it is shown: if the screen is locked again by then, the message is
            // held anew and registers a callback of its own.
            self->problemBehindLock_.reset();
            // A dictation begun as the screen came back shows it at its own end.
            if (self->isFreeStage())
                self->showTransientProblem(held, std::nullopt, false);
            else
                self->holdNoticeForTheNextEnd(held);
        });
        return;
    }
    logSystem(runtime::LogLevel::notice, "problem shown: " + shown);
    // Stored before the stage changes, so code that runs on that change can already tell this
    // problem from a lasting one.
    transientProblemMessage_ = message;
    setStage(Stage::problem(message));
    if (holdUntilDismissed) {
        transientProblemTask_ = runtime::TaskHandle();
        return;
    }
    auto w = weak();
    transientProblemTask_ = main_.postAfter(runtime::Seconds(kTransientProblemSeconds), [w, message] {
        auto self = w.lock();
        // The timer ends only the message it was set for; a dictation or another problem that took
        // the stage meanwhile is left alone.
        if (self && self->stage_ == Stage::problem(message)) self->setStage(Stage::idle());
    });
}

// A passing message is gone once dismissed. A lasting problem stays on the stage, since its cause
// remains, and only its bubble is hidden.
void DictationController::dismissProblemBubble() {
    if (!stage_.is(Stage::Kind::problem)) return;
    if (transientProblemMessage_ && stage_.message == *transientProblemMessage_) {
        transientProblemTask_.cancel();
        setStage(Stage::idle());
        return;
    }
    setProblemBubbleDismissed(true);
}

// Whether a tail length is given picks the path, while its value is not used here. Polishing is
// expected only on the whole-file path, so a streamed dictation's estimate leaves it out.
void DictationController::beginProcessingClock(double audioSeconds, std::optional<double> tailSeconds) {
    auto path = tailSeconds ? DictationPath::streaming : DictationPath::wholeFile;
    bool willPolish = path == DictationPath::wholeFile && c_.polisher && c_.isPolishExpected();
    // A static empty list lets the reference bind to real samples or to none without copying, and
    // it outlives this call.
    static const std::vector<TimingSample> kNone;
    const auto& samples = c_.timings ? c_.timings->samples() : kNone;
    ProcessingProgress::Timeline timeline;
    timeline.releaseAt = now();
    timeline.expectation = ProcessingTimingEstimator::expectation(path, samples, audioSeconds, willPolish);
    progressTimeline_ = timeline;
}

// To be called right after the history was asked to file a dictation, since it goes by the last
// result. A row means the staged copy can go; a recording kept for later takes the copy over; in
// any other case the copy stays on disk.
void DictationController::settleStagedAudio(const std::optional<std::filesystem::path>& url,
                                            std::span<const std::uint8_t> wav) {
    if (!c_.history) return;
    if (c_.history->lastRecordedRowID()) {
        if (url) c_.deleteRecording(*url);
        // Filed without its recording (the archive refused it): the writer keeps it aside, and says so once.
        if (auto notice = c_.history->takeUnfiledNotice()) pendingFilingNotice_ = std::move(notice);
        return;
    }
    std::optional<std::filesystem::path> staged = url;
    // Nothing was staged at the release, so the audio still in memory is staged now, before
    // anything else is decided.
    if (!staged && !wav.empty()) staged = c_.history->stageUnfinishedAudio(wav);
    if (c_.history->lastRecordingKeptUnfiled()) {
        // The writer files it later in this run and then takes the staged copy back itself.
        if (staged) c_.history->entrustStagedAudio(*staged);
        if (auto notice = c_.history->takeUnfiledNotice()) pendingFilingNotice_ = std::move(notice);
    }
}

// Stops the timer along with the flag, or an old timer could disarm a later first press before its
// time.
void DictationController::disarmEscape() {
    escapeDisarmTask_.cancel();
    escapeDisarmTask_ = runtime::TaskHandle();
    setEscapeArmed(false);
}

// --- Device loss -----------------------------------------------------------------------------------

void DictationController::wireRecordingHotkey(HotkeySource& hotkey, RecordingDestination destination,
                                              DiscardReason cancelReason) {
    auto w = weak();
    hotkey.onPress = [w, destination] {
        if (auto self = w.lock()) self->beginRecording(destination);
    };
    hotkey.onRelease = [w] {
        if (auto self = w.lock()) self->confirm();
    };
    hotkey.onCancel = [w, cancelReason] {
        if (auto self = w.lock()) self->discard(cancelReason);
    };
    // Also checks the destination, so each key answers only for its own recording and not for one
    // the other key started.
    hotkey.isRecordingNow = [w, destination] {
        auto self = w.lock();
        return self && self->stage_.is(Stage::Kind::listening) && self->destination_ == destination;
    };
}

void DictationController::observeInputDeviceLoss() {
    if (!env_.notifications) return;
    auto w = weak();
    runtime::Executor* main = &main_;
    for (std::size_t i = 0; i < env_.inputDeviceLossNames.size(); ++i) {
        // The order of the names matters: the first is taken as the one that offers a replacement,
        // which changes the wording if the recording has to stop.
        bool announced = i == 0;
        deviceLossObservers_.push_back(env_.notifications->addObserver(
            env_.inputDeviceLossNames[i], [w, main, announced](const std::string&, const runtime::UserInfo& info) {
                std::optional<audio::AudioDeviceID> replacement;
                auto it = info.find("newDeviceID");
                if (it != info.end()) {
                    try {
                        std::size_t used = 0;
                        auto value = std::stoull(it->second, &used);
                        // The whole text must be a number that fits in 32 bits. \"42\" is
                        // accepted, but \"42x\" is not, since only two of its three characters are
                        // read. The sign is tested because stoull accepts a minus and wraps it:
                        // \"-18446744073709551615\" would come out as 1. Text it cannot read
                        // throws and leaves no replacement.
                        if (used == it->second.size() && value <= 0xFFFFFFFFull && it->second[0] != '-')
                            replacement = static_cast<audio::AudioDeviceID>(value);
                    } catch (const std::exception&) {}
                }
                main->post([w, replacement, announced] {
                    if (auto self = w.lock()) self->inputDeviceVanished(replacement, announced);
                });
            }));
    }
    // A microphone plugged in (or chosen) while the stage names the missing one clears that problem;
    // any other problem waits for the user as before.
    deviceLossObservers_.push_back(env_.notifications->addObserver(
        runtime::notifications::kAudioDeviceChanged, [w, main](const std::string&, const runtime::UserInfo&) {
            main->post([w] {
                auto self = w.lock();
                if (!self || !self->stage_.is(Stage::Kind::problem)) return;
                const std::string& shown = self->stage_.message;
                if (shown != text::tx(kMicrophoneDenied) && shown != text::tx(kMicrophoneJustAsked)) return;
                auto problem = self->permissionProblem();
                // The same problem still holds, so the stage is not set again and nothing is
                // logged.
                if (problem && *problem == shown) return;
                self->logSystem(runtime::LogLevel::notice, std::string("input devices changed: ") +
                                                               (problem ? "problem changed" : "microphone back"));
                // Before the engine has answered, the stage goes back to starting, from which the
                // launch check then moves it on.
                self->setStage(problem                 ? Stage::problem(*problem)
                               : self->startupChecked_ ? Stage::idle()
                                                       : Stage::starting());
            });
        }));
}

// Tries to go on with the replacement; if there is none, or the recorder refuses it, the recording
// is finished like a released one so that what was heard still becomes text.
void DictationController::inputDeviceVanished(std::optional<audio::AudioDeviceID> replacement,
                                              bool replacementAnnounced) {
    if (!stage_.is(Stage::Kind::listening)) return;
    if (replacement && c_.recorder->switchInputDevice(*replacement)) {
        auto name = inputDeviceName(*replacement);
        pendingDeviceNotice_ = name ? text::fill(text::tx("Switched to: {0}"), {*name})
                                    : text::tx("Switched to another microphone — the dictation continues.");
        pendingDeviceNoticeLogLine_ = "device switch notice shown";
        logEvent("input device vanished mid-dictation, switched to replacement " + std::to_string(*replacement));
        logSystem(runtime::LogLevel::notice,
                  "recording continues on the replacement input device " + std::to_string(*replacement));
        return;
    }
    logEvent(std::string("input device vanished mid-dictation, salvaging (replacement offered=") +
             (replacementAnnounced ? "true" : "false") + ")");
    logSystem(runtime::LogLevel::error,
              "the recording's input device disappeared; stopping here so what was captured is not lost");
    // An earlier switch in this same recording may have left its log line, which would not fit the
    // notice about stopping.
    pendingDeviceNoticeLogLine_.reset();
    pendingDeviceNotice_ = replacementAnnounced ? text::tx("Your microphone changed — the recording stopped there.")
                                                : text::tx("The microphone went away — the recording stopped there.");
    confirm();
}

std::string DictationController::unrecognizedKeptNotice(double seconds) {
    // Rounded to the nearest whole second, with halves going up: 2.4 is shown as 2 and 2.5 as 3.
    return text::fill(
        text::tx("No words were recognised in this {0}-second recording. It is saved in History, where you can "
                 "retranscribe it — if you were speaking, check your microphone."),
        {std::to_string(static_cast<long long>(std::llround(seconds)))});
}

// --- Escape, re-paste, retranscribe -------------------------------------------------------------

void DictationController::escapePressed() {
    if (!stage_.is(Stage::Kind::listening)) {
        logSystem(runtime::LogLevel::notice, "escape ignored: not listening (stage=" + stage_.description() + ")");
        return;
    }
    if (isEscapeArmed_) {
        logSystem(runtime::LogLevel::notice, "escape: second press, discarding");
        disarmEscape();
        discard(DiscardReason::escape);
        return;
    }
    logSystem(runtime::LogLevel::notice,
              "escape: armed, showing the hint for " + std::to_string(c_.escapeArmWindow) + "s");
    setEscapeArmed(true);
    escapeDisarmTask_.cancel();
    auto w = weak();
    escapeDisarmTask_ = main_.postAfter(runtime::Seconds(c_.escapeArmWindow), [w] {
        if (auto self = w.lock()) self->setEscapeArmed(false);
    });
}

void DictationController::pasteLastDictation() {
    // While a dictation is finishing, its own text is about to go in, and a second paste could
    // land among it.
    if (isBusyStage()) return;
    // A dictation the engine never transcribed leaves only its recording: nothing to paste.
    if (!lastDictation_ || lastDictation_->deliveredText.empty()) {
        showTransientProblem(text::tx("Nothing to re-paste yet — no finished dictation in this session"), std::nullopt,
                             false);
        return;
    }
    auto w = weak();
    // Taken now, so a dictation that ends before the posted turn does not change what is pasted.
    auto text = lastDictation_->deliveredText;
    main_.post([w, text] {
        auto self = w.lock();
        if (!self) return;
        self->c_.paster->paste(text, [w, text](PasteReport report) {
            auto self = w.lock();
            if (!self) return;
            // The log gets the length and the paster's report, not the text itself.
            self->logEvent("re-paste: chars=" + std::to_string(text::graphemeCount(text)) + " " + report.logFields());
            // The paster's own word (where the text is now) goes before the general one.
            if (!report.posted || report.landed == PasteReport::Landing::no)
                self->showTransientProblem(report.notice.value_or(unseenPasteNotice(self->env_.defaults)), std::nullopt,
                                           false);
        });
    });
}

// Runs the last recording through the engine again and puts the result in the clipboard, not in a
// field, since the user may be elsewhere by the time it is ready.
void DictationController::retryLastDictation() {
    if (isBusyStage() || isRetrying_) return;
    if (!lastDictation_ || !lastDictation_->audioURL) {
        showTransientProblem(text::tx("No retained recording to retranscribe yet"), std::nullopt, false);
        return;
    }
    auto prompt = c_.bias->composeBiasPrompt();
    // Set before the work is posted, so a second request is turned away. Each ending below has to
    // clear it, and a new early return must do so too, or no later retry would run.
    isRetrying_ = true;
    auto w = weak();
    auto url = *lastDictation_->audioURL;
    main_.post([w, url, prompt] {
        auto self = w.lock();
        if (!self) return;
        auto data = self->env_.readFile ? self->env_.readFile(url) : std::nullopt;
        if (!data || data->empty()) {
            // A dictation may have begun since the request, so the outcomes are announced only if
            // the stage is free.
            self->announceWhenFree(text::tx("The retained recording could not be read"));
            self->isRetrying_ = false;
            return;
        }
        self->c_.engine->transcribe(std::move(*data), prompt, [w](AsyncTranscriptionEngine::TranscriptResult result) {
            auto self = w.lock();
            if (!self) return;
            if (!result.ok()) {
                self->announceWhenFree(result.error().description());
                self->isRetrying_ = false;
                return;
            }
            auto trimmed = text::trim(result.value());
            if (trimmed.empty()) {
                self->announceWhenFree(text::tx("The retranscription came back empty"));
                self->isRetrying_ = false;
                return;
            }
            // The common last step with and without a polisher. A missing clipboard is announced
            // like a copy that failed.
            auto copy = [w](const std::string& finalText) {
                auto self = w.lock();
                if (!self) return;
                bool copied = self->c_.clipboard && self->c_.clipboard->copyDeliberately(finalText);
                self->announceWhenFree(copied ? text::tx("Retranscribed — the result is in your clipboard")
                                              : text::tx("Could not copy the retranscription to the clipboard"));
                self->isRetrying_ = false;
            };
            // The outcome's text is used whatever its kind, so a skipped polish also ends in a
            // copy.
            if (self->c_.polisher)
                self->c_.polisher->polish(trimmed, [copy](PolishOutcome outcome) { copy(outcome.text); });
            else
                copy(trimmed);
        });
    });
}

// With a dictation active the message goes to the log alone and is not kept for later, so its
// stage stays undisturbed.
void DictationController::announceWhenFree(const std::string& message) {
    if (isFreeStage()) {
        showTransientProblem(message, std::nullopt, false);
        return;
    }
    logSystem(runtime::LogLevel::notice, "retry settled while a dictation is active: " + message);
}

void DictationController::announceWhenFree(const std::string& message, std::string offered) {
    if (!isFreeStage()) {
        logSystem(runtime::LogLevel::notice, "retry settled while a dictation is active: " + message);
        return;
    }
    // Stored before the message is shown, so whoever reacts to the new stage already finds the
    // offer. It stays until dismissed, giving the user time to take the text.
    offeredCopy_.emplace(message, std::move(offered));
    showTransientProblem(message, std::nullopt, true);
}

// The offer counts only while its own message is on the stage. Once anything else is shown the
// stored text may still exist, but it is no longer given out.
std::optional<std::string> DictationController::offeredCopy() const {
    if (!offeredCopy_ || stage_ != Stage::problem(offeredCopy_->first)) return std::nullopt;
    return offeredCopy_->second;
}

void DictationController::copyOffered() {
    const auto offered = offeredCopy();
    if (!offered) return;
    // The offer can be taken once. The text copied below is this method's own copy, so clearing
    // the stored one first does not affect it.
    offeredCopy_.reset();
    const bool copied = c_.clipboard && c_.clipboard->copyDeliberately(*offered);
    logEvent(copied ? "notice: copied " + std::to_string(text::graphemeCount(*offered)) + " characters it offered"
                    : std::string("notice: could not copy what it offered"));
    showTransientProblem(copied ? text::tx("The end of the dictation is in your clipboard")
                                : text::tx("Could not copy the end of the dictation to the clipboard"),
                         std::nullopt, false);
}

}  // namespace orvel::dictation
