// What the right-hand modifier keys do on the keyboard in use, which decides the default recording
// key and how the keys are named: where Right Alt is AltGr (it types @, € and the like) it makes a
// poor recording key, and where it composes or switches the layout it cannot be one. Like the
// interface language it is one fact of the process: the X11 key source sets it when it reads the
// keymap, and every reader asks it at the moment it names or picks a key.
#pragma once

#include <string>
#include <string_view>

namespace orvel::preferences {

struct RecordingKeyboard {
    // modifier: the key is the modifier its name says; altGr: Right Alt chooses the third level of
    // the keys (only Right Alt can be this); other: it does something else (compose, layout switch).
    enum class Use { modifier, altGr, other };

    Use rightShift = Use::modifier;
    Use rightAlt = Use::modifier;
    Use rightControl = Use::modifier;
    Use rightSuper = Use::modifier;

    bool operator==(const RecordingKeyboard&) const = default;

    // By a key's stored raw value ("rightShift", "rightOption", "rightControl", "rightCommand").
    Use use(std::string_view rawKey) const;
    bool isAvailable(std::string_view rawKey) const { return use(rawKey) != Use::other; }
    // Right Alt while it is a plain Alt key, else the first of Right Control and Right Super that is
    // a modifier here.
    const char* defaultRecordingKey() const;

    static RecordingKeyboard current();
    static void setCurrent(const RecordingKeyboard& keyboard);
};

}  // namespace orvel::preferences
