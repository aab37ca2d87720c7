// A keyboard in use for one test: what the right-hand keys do, set for the test's scope and the
// previous one put back after it.
#pragma once

#include "app/preferences/recording_keyboard.h"

namespace orvel::testsupport {

class RecordingKeyboardScope {
public:
    using Use = preferences::RecordingKeyboard::Use;
    explicit RecordingKeyboardScope(Use rightAlt) : previous_(preferences::RecordingKeyboard::current()) {
        preferences::RecordingKeyboard keyboard;
        keyboard.rightAlt = rightAlt;
        preferences::RecordingKeyboard::setCurrent(keyboard);
    }
    ~RecordingKeyboardScope() { preferences::RecordingKeyboard::setCurrent(previous_); }
    RecordingKeyboardScope(const RecordingKeyboardScope&) = delete;
    RecordingKeyboardScope& operator=(const RecordingKeyboardScope&) = delete;

private:
    preferences::RecordingKeyboard previous_;
};

}  // namespace orvel::testsupport
