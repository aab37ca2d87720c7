/*
 * Turns a passed hold deadline or a foreign key into a transition, changing phase and isRecording
 * in the same call. The caller supplies the time and acts on the answer; no timer runs here.
 */
#include "app/dictation/hotkey_gesture.h"

namespace orvel::dictation {

HotkeyGesture::Transition HotkeyGesture::holdThresholdReached(double at) {
    if (mode != RecordingHotkeyMode::hybrid) return Transition::unchanged;
    auto* undecided = std::get_if<Undecided>(&phase);
    if (!undecided || !undecided->startsRecording || undecided->spoiled) return Transition::unchanged;
    // With downAt 10.0, a deadline at 10.295 counts (10.305 against 10.3), while one at 10.28 does
    // not.
    if (at + kDeadlineTolerance < undecided->downAt + kHoldThresholdSeconds) return Transition::unchanged;
    phase = PushToTalk{};
    isRecording = true;
    return Transition::press;
}

HotkeyGesture::Transition HotkeyGesture::otherKeyPressed() {
    // Hold mode goes by isRecording alone and leaves phase untouched.
    if (mode == RecordingHotkeyMode::hold) {
        if (!isRecording) return Transition::unchanged;
        isRecording = false;
        return Transition::cancel;
    }
    if (std::holds_alternative<PushToTalk>(phase)) {
        // Leaving PushToTalk makes a second foreign key return unchanged instead of cancelling
        // again.
        phase = Spent{};
        isRecording = false;
        return Transition::cancel;
    }
    // Nothing is cancelled yet; the mark makes holdThresholdReached refuse this press later.
    if (auto* undecided = std::get_if<Undecided>(&phase)) undecided->spoiled = true;
    return Transition::unchanged;
}

HotkeyGesture::Transition HotkeyGesture::otherModifierChanged() {
    if (mode == RecordingHotkeyMode::hold) return Transition::unchanged;
    return otherKeyPressed();
}

const char* describe(HotkeyGesture::Transition transition) {
    switch (transition) {
        case HotkeyGesture::Transition::press: return "press";
        case HotkeyGesture::Transition::release: return "release";
        case HotkeyGesture::Transition::unchanged: return "unchanged";
        case HotkeyGesture::Transition::cancel: return "cancel";
    }
    return "unchanged";
}

}  // namespace orvel::dictation
