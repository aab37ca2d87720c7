/*
 * Answers which right-hand keys can serve for recording, from one keyboard description shared by
 * the process. That description is copied in and out whole under one mutex, so a reader never sees
 * it half changed.
 */
#include "app/preferences/recording_keyboard.h"

#include <mutex>

namespace orvel::preferences {

namespace {

std::mutex& keyboardMutex() {
    static std::mutex mutex;
    return mutex;
}

RecordingKeyboard& keyboardInUse() {
    static RecordingKeyboard keyboard;
    return keyboard;
}

}  // namespace

RecordingKeyboard::Use RecordingKeyboard::use(std::string_view rawKey) const {
    if (rawKey == "rightShift") return rightShift;
    if (rawKey == "rightControl") return rightControl;
    if (rawKey == "rightCommand") return rightSuper;
    // "rightOption" lands here, and so does any unknown name.
    return rightAlt;
}

const char* RecordingKeyboard::defaultRecordingKey() const {
    if (rightAlt == Use::modifier) return "rightOption";
    if (rightControl == Use::modifier) return "rightControl";
    if (rightSuper == Use::modifier) return "rightCommand";
    // Reached when none of the three is a plain modifier; callers still get a name, never null.
    return "rightOption";
}

RecordingKeyboard RecordingKeyboard::current() {
    std::lock_guard lock(keyboardMutex());
    return keyboardInUse();
}

void RecordingKeyboard::setCurrent(const RecordingKeyboard& keyboard) {
    std::lock_guard lock(keyboardMutex());
    keyboardInUse() = keyboard;
}

}  // namespace orvel::preferences
