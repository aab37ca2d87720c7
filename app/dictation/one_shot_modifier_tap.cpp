/*
 * Turns raw keyboard events into two kinds of callback: a double tap of one configured modifier
 * key, and a press of Escape. For the double tap, a watcher on the shared keyboard source feeds a
 * small timing state machine, which is rebuilt when the settings or the keyboard change the
 * effective key. Both monitors must be owned by a shared_ptr before `start()`, because their
 * watchers hold only weak references and do nothing once the owner is gone.
 */
#include "app/dictation/one_shot_modifier_tap.h"

namespace orvel::dictation {

// Returns true on the release that completes a double tap. `flags` is the modifier state after the
// event, so the key's own bit tells press from release.
bool ModifierTapDetector::handleFlags(std::uint16_t keyCode, std::uint64_t flags, double at) {
    auto own = ModifierKeyCodes::ownMask(key);
    if (keyCode == ModifierKeyCodes::keyCode(key)) {
        bool down = (flags & own) != 0;
        if (down) {
            if (!downAt) {
                downAt = at;
                // A modifier already held when the key goes down makes this press part of a chord,
                // not a tap.
                contaminated = (flags & ModifierKeyCodes::otherModifiersMask(key)) != 0;
            }
            return false;
        }
        // A release whose press was never seen, for instance because the detector was built while
        // the key was held, counts for nothing.
        if (!downAt) return false;
        double length = at - *downAt;
        bool clean = !contaminated && length <= kMaxTapSeconds;
        downAt.reset();
        contaminated = false;
        if (!clean) {
            firstCleanTapEndedAt.reset();
            return false;
        }
        // The gap runs from release to release, so it includes the second hold: taps at 10.0–10.1
        // and 10.3–10.4 give lengths of 0.1 and a gap of 0.3.
        if (firstCleanTapEndedAt && at - *firstCleanTapEndedAt <= kMaxGapSeconds) {
            // Forgetting the pair means a third quick tap starts a new one instead of firing
            // again.
            firstCleanTapEndedAt.reset();
            return true;
        }
        // Also reached when the gap was too long: the late tap becomes the first of a possible new
        // pair.
        firstCleanTapEndedAt = at;
        return false;
    }
    // Another modifier spoils only a press in progress; a finished first tap stays pending.
    if (downAt) contaminated = true;
    return false;
}

// Unlike another modifier, an ordinary key also drops a finished first tap, so typing between two
// taps prevents the double tap.
void ModifierTapDetector::otherKeyDown() {
    if (downAt) contaminated = true;
    firstCleanTapEndedAt.reset();
}

const char* roleName(OneShotModifierTap::Role role) {
    return role == OneShotModifierTap::Role::pasteLast ? "pasteLast" : "retranscribe";
}

std::shared_ptr<OneShotModifierTap> OneShotModifierTap::make(Role role, std::shared_ptr<KeyboardEventSource> keyboard,
                                                             runtime::SettingsStore& defaults, runtime::Executor& main,
                                                             std::function<void()> onFire) {
    return std::shared_ptr<OneShotModifierTap>(
        new OneShotModifierTap(role, std::move(keyboard), defaults, main, std::move(onFire)));
}

OneShotModifierTap::OneShotModifierTap(Role role, std::shared_ptr<KeyboardEventSource> keyboard,
                                       runtime::SettingsStore& defaults, runtime::Executor& main,
                                       std::function<void()> onFire)
    : role_(role), keyboard_(std::move(keyboard)), defaults_(defaults), main_(main), onFire_(std::move(onFire)) {}

OneShotModifierTap::~OneShotModifierTap() { stop(); }

double OneShotModifierTap::now() const {
    return std::chrono::duration<double>(main_.clock().steadyNow().time_since_epoch()).count();
}

void OneShotModifierTap::start() {
    // Drops an earlier registration first, so a repeated start cannot leave two watchers firing.
    stop();
    reloadFromSettings(defaults_);
    std::weak_ptr<OneShotModifierTap> weak = weak_from_this();
    KeyboardWatcher watcher;
    watcher.onFlags = [weak](const ModifierFlagsEvent& event) {
        if (auto self = weak.lock()) self->handleFlags(event);
    };
    watcher.onKeyDown = [weak](const KeyEvent& event) {
        if (auto self = weak.lock()) self->keyDown(event);
    };
    // The default key follows the keyboard, which may change while running.
    watcher.onKeyboardChanged = [weak] {
        if (auto self = weak.lock()) self->reloadFromSettings(self->defaults_);
    };
    watcherToken_ = keyboard_->addWatcher(std::move(watcher));
    runtime::Executor* executor = &main_;
    settingsObserver_ = defaults_.addObserver([weak, executor](const std::string&) {
        // The reload is posted to the main executor instead of running inside the settings
        // notification; the object is locked only there.
        executor->post([weak] {
            if (auto self = weak.lock()) self->reloadFromSettings(self->defaults_);
        });
    });
    if (detector_)
        logger_.notice(std::string("one-shot tap armed role=") + roleName(role_) + " key=" + rawValue(detector_->key));
}

void OneShotModifierTap::stop() {
    if (watcherToken_) keyboard_->removeWatcher(*watcherToken_);
    watcherToken_.reset();
    if (settingsObserver_) defaults_.removeObserver(*settingsObserver_);
    settingsObserver_.reset();
}

void OneShotModifierTap::reloadFromSettings(const runtime::SettingsStore& defaults) {
    auto key = role_ == Role::retranscribe ? RecordingHotkeySettings::effectiveRetryKey(defaults)
                                           : RecordingHotkeySettings::effectivePasteLastKey(defaults);
    if (!key) {
        detector_.reset();
        // Cleared together with the detector, so choosing the same key again later builds a new
        // one.
        configuredKey_.reset();
        return;
    }
    // An unrelated settings change must not discard a half-finished double tap.
    if (key == configuredKey_) return;
    detector_.emplace(*key);
    configuredKey_ = key;
}

void OneShotModifierTap::handleFlags(const ModifierFlagsEvent& event) {
    if (!detector_ || event.fromOwnProcess) return;
    // The event's own timestamp is preferred, so a delay in delivery does not stretch the measured
    // tap.
    if (detector_->handleFlags(event.keyCode, event.flags, event.timestamp.value_or(now()))) {
        logger_.notice(std::string("double tap fired role=") + roleName(role_));
        if (onFire_) onFire_();
    }
}

void OneShotModifierTap::keyDown(const KeyEvent& event) {
    if (!detector_ || event.fromOwnProcess) return;
    detector_->otherKeyDown();
}

std::shared_ptr<EscapeKeyMonitor> EscapeKeyMonitor::make(std::shared_ptr<KeyboardEventSource> keyboard,
                                                         std::function<void()> onEscape) {
    return std::shared_ptr<EscapeKeyMonitor>(new EscapeKeyMonitor(std::move(keyboard), std::move(onEscape)));
}

EscapeKeyMonitor::~EscapeKeyMonitor() { stop(); }

void EscapeKeyMonitor::start() {
    stop();
    std::weak_ptr<EscapeKeyMonitor> weak = weak_from_this();
    KeyboardWatcher watcher;
    watcher.onKeyDown = [weak](const KeyEvent& event) {
        auto self = weak.lock();
        if (self && event.keyCode == ModifierKeyCodes::kEscape && self->onEscape_) self->onEscape_();
    };
    watcherToken_ = keyboard_->addWatcher(std::move(watcher));
    logger_.notice(std::string("escape monitors installed (trusted=") + (keyboard_->isTrusted() ? "true" : "false") +
                   ", secure input held by " + describeSecureInputHolder() + ")");
}

// Clearing the token makes repeated calls harmless, as when the destructor follows an explicit
// stop.
void EscapeKeyMonitor::stop() {
    if (watcherToken_) keyboard_->removeWatcher(*watcherToken_);
    watcherToken_.reset();
}

}  // namespace orvel::dictation
