// What one press of the recording key means in hold, toggle and hybrid use: a pure state record
// fed with key and timing facts, answering what the dictation controller must do.
#pragma once

#include <variant>

#include "app/dictation/recording_hotkey_settings.h"

namespace orvel::dictation {

struct HotkeyGesture {
    // A hybrid press held this long is push-to-talk; a shorter one is a tap.
    static constexpr double kHoldThresholdSeconds = 0.3;
    // The hold deadline may fire this much early and still count.
    static constexpr double kDeadlineTolerance = 0.01;

    struct Undecided {
        double downAt = 0;             // seconds of system uptime
        bool startsRecording = false;  // no recording of this source ran at the key-down
        bool spoiled = false;          // the press turned out to be part of a shortcut
        bool operator==(const Undecided&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct PushToTalk {
        bool operator==(const PushToTalk&) const = default;
    };
    struct Spent {
        bool operator==(const Spent&) const = default;
    };
    using Phase = std::variant<Idle, Undecided, PushToTalk, Spent>;

    enum class Transition { press, release, unchanged, cancel };

    explicit HotkeyGesture(RecordingHotkeyMode mode = RecordingHotkeyMode::hybrid) : mode(mode) {}

    RecordingHotkeyMode mode;
    bool isRecording = false;
    Phase phase = Idle{};

    Transition holdThresholdReached(double at);
    Transition otherKeyPressed();
    Transition otherModifierChanged();
};

const char* describe(HotkeyGesture::Transition transition);

}  // namespace orvel::dictation
