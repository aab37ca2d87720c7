/*
 * Feeds modifier and key events from the keyboard source through a gesture state machine and
 * reports the outcome through the press, release and cancel hooks. Modifier events are debounced
 * first; other keys go straight to the gesture, where they can turn a press into a shortcut. In
 * hybrid mode a one-shot deadline can also decide a press, so the code recomputes it after changes
 * to the gesture. Starting registers the watcher and the settings observer, and stopping removes
 * them. Callbacks hold only weak references, so the object must be owned by a shared_ptr before it
 * is started.
 */
#include "app/dictation/right_shift_hotkey.h"

#include <cmath>

namespace orvel::dictation {

const char* roleName(RightShiftHotkey::Role role) {
    return role == RightShiftHotkey::Role::dictation ? "dictation" : "feedbackNote";
}

// The constructor is private, which std::make_shared can't reach, hence the explicit new. Going
// through here guarantees the shared ownership weak_from_this relies on.
std::shared_ptr<RightShiftHotkey> RightShiftHotkey::make(Role role, std::shared_ptr<KeyboardEventSource> keyboard,
                                                         runtime::SettingsStore& defaults, runtime::Executor& main,
                                                         std::function<void(const std::string&)> logEvent) {
    return std::shared_ptr<RightShiftHotkey>(
        new RightShiftHotkey(role, std::move(keyboard), defaults, main, std::move(logEvent)));
}

RightShiftHotkey::RightShiftHotkey(Role role, std::shared_ptr<KeyboardEventSource> keyboard,
                                   runtime::SettingsStore& defaults, runtime::Executor& main,
                                   std::function<void(const std::string&)> logEvent)
    : role_(role), keyboard_(std::move(keyboard)), defaults_(defaults), main_(main), logEvent_(std::move(logEvent)) {
    // A keyboard source that no longer exists reads as key up.
    std::weak_ptr<KeyboardEventSource> weakKeyboard = keyboard_;
    keyStateReader = [weakKeyboard](std::uint16_t code) {
        auto keyboard = weakKeyboard.lock();
        return keyboard && keyboard->isKeyDown(code);
    };
    runtime::Executor* executor = &main_;
    // Steady-clock seconds. Event timestamps are subtracted from this value, so they must use the
    // same time base.
    now = [executor] {
        return std::chrono::duration<double>(executor->clock().steadyNow().time_since_epoch()).count();
    };
    // The executor is captured by pointer and has to outlive this object and the closures made
    // here.
    scheduleHoldDeadline = [executor](double delay, std::function<void()> action) -> std::function<void()> {
        auto handle = executor->postAfter(runtime::Seconds(std::max(0.0, delay)), std::move(action));
        return [handle] { handle.cancel(); };
    };
}

RightShiftHotkey::~RightShiftHotkey() {
    // Undoes keepKeys directly, since dictationRunning(false) would also reload the settings
    // during destruction.
    if (keepingKeys_) keyboard_->keepKeys(false);
    if (watcherToken_) keyboard_->removeWatcher(*watcherToken_);
    if (settingsObserver_) defaults_.removeObserver(*settingsObserver_);
    trustTimer_.cancel();
    if (cancelHoldDeadline_) cancelHoldDeadline_();
}

// Stopping first makes a repeated start harmless: the old watcher, observer and timers go before
// new ones are registered. Settings are loaded before the watcher is added, so the first event is
// already matched against the configured key.
void RightShiftHotkey::start() {
    stop();
    reloadFromSettings(defaults_);
    wasTrusted_ = keyboard_->isTrusted();
    std::weak_ptr<RightShiftHotkey> weak = weak_from_this();
    // Only an untrusted keyboard is watched for trust: once trusted there is nothing left to learn.
    if (!wasTrusted_) scheduleTrustPoll();
    KeyboardWatcher watcher;
    watcher.onFlags = [weak](const ModifierFlagsEvent& event) {
        if (auto self = weak.lock()) self->handle(event);
    };
    watcher.onKeyDown = [weak](const KeyEvent& event) {
        if (auto self = weak.lock()) self->otherKeyDown(event.fromOwnProcess);
    };
    watcher.onKeyUp = [weak](const KeyEvent& event) {
        if (auto self = weak.lock()) self->otherKeyUp(event.fromOwnProcess);
    };
    // The default key follows the keyboard, which may change while running.
    watcher.onKeyboardChanged = [weak] {
        if (auto self = weak.lock()) self->reloadFromSettings(self->defaults_);
    };
    watcherToken_ = keyboard_->addWatcher(std::move(watcher));
    runtime::Executor* executor = &main_;
    // Any settings change lands here, whatever its argument says, and the early return in
    // reloadFromSettings filters out those that don't concern this key. The reload is posted to
    // the main executor instead of running inside the store's notification, and the weak reference
    // is checked when it runs.
    settingsObserver_ = defaults_.addObserver([weak, executor](const std::string&) {
        executor->post([weak] {
            if (auto self = weak.lock()) self->reloadFromSettings(self->defaults_);
        });
    });
    logger_.notice(std::string("hotkey armed key=") + rawValue(configuredKey_) + " mode=" + rawValue(gesture_.mode) +
                   " trusted=" + (wasTrusted_ ? "true" : "false"));
}

// Tokens and closures are cleared after use, so a second call does nothing. The keepKeys request
// is left in place, which lets a re-arm in the middle of a dictation keep it.
void RightShiftHotkey::stop() {
    if (watcherToken_) keyboard_->removeWatcher(*watcherToken_);
    watcherToken_.reset();
    if (cancelHoldDeadline_) cancelHoldDeadline_();
    cancelHoldDeadline_ = nullptr;
    trustTimer_.cancel();
    trustTimer_ = runtime::TaskHandle();
    if (settingsObserver_) defaults_.removeObserver(*settingsObserver_);
    settingsObserver_.reset();
}

// Each timer fires once, and pollTrust schedules the next one for as long as trust is missing.
void RightShiftHotkey::scheduleTrustPoll() {
    std::weak_ptr<RightShiftHotkey> weak = weak_from_this();
    trustTimer_ = main_.postAfter(kTrustPollInterval, [weak] {
        if (auto self = weak.lock()) self->pollTrust();
    });
}

void RightShiftHotkey::pollTrust() {
    if (!keyboard_->isTrusted()) return scheduleTrustPoll();
    logger_.notice("accessibility granted; re-arming (trusted=true)");
    // Re-arms before announcing trust, so the hook runs with the watcher already registered.
    start();
    onTrustGained();
}

// Applies the stored mode and key. The feedback role is disarmed when it has no effective key, and
// then configuredKey_ keeps its previous value.
void RightShiftHotkey::reloadFromSettings(const runtime::SettingsStore& defaults) {
    auto mode = RecordingHotkeySettings::recordingMode(defaults);
    RecordingHotkeyKey key = configuredKey_;
    bool armed = true;
    if (role_ == Role::dictation) {
        key = RecordingHotkeySettings::recordingKey(defaults);
    } else if (auto feedback = RecordingHotkeySettings::effectiveFeedbackKey(defaults)) {
        key = *feedback;
    } else {
        armed = false;
    }
    // Unrelated settings changes also arrive here, and resetting for them would lose a press in
    // progress.
    if (key == configuredKey_ && mode == gesture_.mode && armed == isArmed_) return;
    isArmed_ = armed;
    configuredKey_ = key;
    gesture_ = HotkeyGesture(mode);
    isDown_ = false;
    // Held-key witnesses made for the previous configuration see the new number and stop answering
    // for a key that may no longer be the right one.
    ++configurationEpoch_;
    rescheduleHoldDeadline();
}

void RightShiftHotkey::handle(const ModifierFlagsEvent& event) {
    auto transition = debouncedTransition(event.keyCode, event.flags, event.timestamp, event.fromOwnProcess);
    if (!transition) return;
    switch (*transition) {
        case HotkeyGesture::Transition::press: onPress(); break;
        case HotkeyGesture::Transition::release: onRelease(); break;
        case HotkeyGesture::Transition::cancel: onCancel(); break;
        case HotkeyGesture::Transition::unchanged: break;
    }
}

// Updates the gesture for one modifier event and returns what the caller should report. No value
// means the event was ignored or only noted; unchanged means the key really moved but decided
// nothing yet.
std::optional<HotkeyGesture::Transition> RightShiftHotkey::debouncedTransition(std::uint16_t keyCode,
                                                                               std::uint64_t flags,
                                                                               std::optional<double> timestamp,
                                                                               bool fromOwnProcess) {
    using T = HotkeyGesture::Transition;
    if (!isArmed_ || fromOwnProcess) return std::nullopt;
    if (keyCode != ModifierKeyCodes::keyCode(configuredKey_)) {
        // Another modifier matters only while this key is down, when it may turn the press into a
        // chord.
        if (!isDown_) return std::nullopt;
        auto result = gesture_.otherModifierChanged();
        rescheduleHoldDeadline();
        if (result == T::cancel) {
            // Marks the key as up although it is still physically held, so its later release is
            // dropped as a repeat.
            isDown_ = false;
            logger_.notice("hotkey push-to-talk cancelled: another modifier moved, so this was a shortcut");
            return T::cancel;
        }
        return std::nullopt;
    }
    bool down = (flags & ModifierKeyCodes::ownMask(configuredKey_)) != 0;
    // Modifier events report the whole flag state, so the same state can arrive more than once.
    // Only a real edge goes further.
    if (down == isDown_) return std::nullopt;
    isDown_ = down;
    if (down) noteKeyDown(timestamp);
    bool recordingNow = isRecordingNow();
    double t = timestamp ? *timestamp : now();

    // Hold mode needs no timing: key down is the press and key up is the release.
    if (gesture_.mode == RecordingHotkeyMode::hold) {
        if (down != gesture_.isRecording) {
            gesture_.isRecording = down;
            if (down) {
                logPressDecided("key-down");
                rescheduleHoldDeadline();
                return T::press;
            }
            rescheduleHoldDeadline();
            return T::release;
        }
        rescheduleHoldDeadline();
        return T::unchanged;
    }

    if (down) {
        bool spoiled = (flags & ModifierKeyCodes::otherModifiersMask(configuredKey_)) != 0;
        // Key down decides nothing in toggle and hybrid mode. It records when the key went down,
        // whether this press would start or end a recording, and whether another modifier was
        // already held, which spoils it from the outset.
        gesture_.phase = HotkeyGesture::Undecided{t, !recordingNow, spoiled};
        rescheduleHoldDeadline();
        return T::unchanged;
    }

    // The phase is copied before the reset, because the checks below still need the old one.
    auto previous = gesture_.phase;
    gesture_.phase = HotkeyGesture::Idle{};
    if (std::holds_alternative<HotkeyGesture::PushToTalk>(previous)) {
        gesture_.isRecording = false;
        rescheduleHoldDeadline();
        return T::release;
    }
    if (auto* undecided = std::get_if<HotkeyGesture::Undecided>(&previous); undecided && !undecided->spoiled) {
        // The key went down during a recording, so letting go ends it, however long the key was
        // held.
        if (!undecided->startsRecording) {
            gesture_.isRecording = false;
            rescheduleHoldDeadline();
            return T::release;
        }
        // Toggle accepts a tap of any length. Hybrid accepts only one shorter than the 0.3 s
        // threshold: down at 10.0 and up at 10.2 starts a recording, while up at 10.5 doesn't,
        // since a hold that long belongs to the deadline.
        if (gesture_.mode == RecordingHotkeyMode::toggle ||
            t - undecided->downAt < HotkeyGesture::kHoldThresholdSeconds) {
            gesture_.isRecording = true;
            logPressDecided("release");
            rescheduleHoldDeadline();
            return T::press;
        }
    }
    rescheduleHoldDeadline();
    logger_.info(std::string("hotkey release decided nothing mode=") + rawValue(gesture_.mode) +
                 " (a chord, or a hybrid hold whose threshold never ran)");
    return T::unchanged;
}

void RightShiftHotkey::otherKeyDown(bool fromOwnProcess) {
    if (!isArmed_ || fromOwnProcess) return;
    auto result = gesture_.otherKeyPressed();
    rescheduleHoldDeadline();
    if (result == HotkeyGesture::Transition::cancel) {
        // The shortcut has used up this press, so the modifier's own release must not count as a
        // second edge.
        isDown_ = false;
        logger_.notice("hotkey hold cancelled: another key went down, so this was a shortcut");
        onCancel();
    }
}

// A key coming up while the press is undecided may have gone down before the modifier, as in fast
// typing, so the press is spoiled. Once push-to-talk has begun, a key coming up changes nothing.
void RightShiftHotkey::otherKeyUp(bool fromOwnProcess) {
    if (!isArmed_ || fromOwnProcess) return;
    if (gesture_.mode != RecordingHotkeyMode::hold)
        if (auto* undecided = std::get_if<HotkeyGesture::Undecided>(&gesture_.phase)) undecided->spoiled = true;
    rescheduleHoldDeadline();
}

// Cancels the old deadline and sets a new one only for an unspoiled hybrid press that would start
// a recording. Since it derives everything from the current gesture, it can be called after any
// change.
void RightShiftHotkey::rescheduleHoldDeadline() {
    if (cancelHoldDeadline_) cancelHoldDeadline_();
    cancelHoldDeadline_ = nullptr;
    if (!isArmed_ || gesture_.mode != RecordingHotkeyMode::hybrid) return;
    auto* undecided = std::get_if<HotkeyGesture::Undecided>(&gesture_.phase);
    if (!undecided || !undecided->startsRecording || undecided->spoiled) return;
    // Measured from the key's own timestamp, so delivery delay doesn't lengthen the hold. Down at
    // 10.00 and handled at 10.05 leaves 0.25 s; an event more than 0.3 s late gets a zero delay.
    double delay = std::max(0.0, undecided->downAt + HotkeyGesture::kHoldThresholdSeconds - now());
    std::weak_ptr<RightShiftHotkey> weak = weak_from_this();
    cancelHoldDeadline_ = scheduleHoldDeadline(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // This deadline has already fired, so its cancel closure is dropped before onPress can
        // lead to more changes.
        self->cancelHoldDeadline_ = nullptr;
        if (!self->isArmed_) return;
        if (self->gesture_.holdThresholdReached(self->now()) == HotkeyGesture::Transition::press) {
            self->logPressDecided("hold-threshold");
            self->onPress();
        }
    });
}

// Rounds to whole milliseconds, so 0.0426 s becomes "43". A negative span, as from a timestamp
// slightly ahead of the clock, becomes "0".
std::string RightShiftHotkey::milliseconds(double seconds) {
    double ms = std::max(0.0, seconds * 1000.0);
    return std::to_string(static_cast<long long>(std::llround(ms)));
}

// Remembers the event's own time, so the delay logged with the later decision includes delivery.
// Without a timestamp the current time stands in and the logged delay is 0.
void RightShiftHotkey::noteKeyDown(std::optional<double> eventTimestamp) {
    double current = now();
    double at = eventTimestamp.value_or(current);
    keyDownAt_ = at;
    logEvent(std::string("hotkey: key down role=") + roleName(role_) + " mode=" + rawValue(gesture_.mode) +
             " eventDelayMs=" + milliseconds(current - at));
}

void RightShiftHotkey::logPressDecided(const char* by) {
    std::string after = keyDownAt_ ? milliseconds(now() - *keyDownAt_) : "none";
    logEvent(std::string("hotkey: press decided by=") + by + " role=" + roleName(role_) + " afterKeyDownMs=" + after);
}

// Offers a witness only where the recording depends on the key staying down: hold mode, or a
// hybrid press that became push-to-talk. A recording started by a tap gets none, because there the
// key is expected to be up.
std::optional<HotkeySource::Witness> RightShiftHotkey::heldKeyWitness() {
    if (!isArmed_) return std::nullopt;
    bool held =
        gesture_.mode == RecordingHotkeyMode::hold || std::holds_alternative<HotkeyGesture::PushToTalk>(gesture_.phase);
    if (!held) return std::nullopt;
    std::weak_ptr<RightShiftHotkey> weak = weak_from_this();
    // The epoch and key code are copied now, as the witness runs on another thread and must not
    // read configuredKey_ there.
    int epoch = configurationEpoch_.load();
    auto code = ModifierKeyCodes::keyCode(configuredKey_);
    return Witness([weak, epoch, code]() -> std::optional<bool> {
        auto self = weak.lock();
        // No value means the witness can't tell, which differs from false, a key that is up.
        if (!self || self->configurationEpoch_ != epoch) return std::nullopt;
        return self->keyStateReader(code);
    });
}

void RightShiftHotkey::dictationRunning(bool running) {
    // A repeated value is ignored, so keepKeys is called once per change.
    if (running == keepingKeys_) return;
    keepingKeys_ = running;
    keyboard_->keepKeys(running);
    // A layout switched during the dictation may make the default key another one now.
    if (!running) reloadFromSettings(defaults_);
}

// Takes the key's real state as the new starting point without reporting a press or release. In
// hold mode a key still down counts as recording, so letting go later reports a release. In the
// other modes the phase is idle, and that later release decides nothing.
void RightShiftHotkey::resyncPhysicalKey() {
    if (!isArmed_) return;
    isDown_ = keyStateReader(ModifierKeyCodes::keyCode(configuredKey_));
    gesture_.isRecording = gesture_.mode == RecordingHotkeyMode::hold && isDown_;
    gesture_.phase = HotkeyGesture::Idle{};
    rescheduleHoldDeadline();
}

}  // namespace orvel::dictation
