// Keys typed into a window the X11 keys cannot reach (a native Wayland window), by a road the
// compositor offers: a virtual keyboard (wlroots) or the remote desktop portal (KDE, GNOME).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel::delivery {

class WaylandKeyboard {
public:
    virtual ~WaylandKeyboard() = default;
    // The road's name in log lines ("virtual keyboard", "remote desktop portal").
    virtual std::string roadName() const = 0;
    // Whether the road can type now (the compositor offers it; consent given where it is asked).
    virtual bool available() = 0;
    // Whether typeText types any text (a keyboard with a keymap of its own), or only the characters
    // the active layout has a key for (a road through the session's keymap, which drops the rest unseen).
    virtual bool typesAnyText() const = 0;
    // Why typeText cannot type `text` whole into the window in front (a character the desktop's active
    // layout has no key for), for the log; nullopt when it can. Asked before a dictation's first key,
    // so a text is typed whole or not at all.
    virtual std::optional<std::string> cannotType(const std::string&) { return std::nullopt; }
    // Whether the paste chord, sent by the keys' places, is one every window in front takes: false
    // where the layout in front has no Latin V (a Russian layout alone), which some windows (foot)
    // then do not take for the chord, unseen.
    virtual bool pasteChordTaken() { return true; }
    // Types the text as characters; done(false) when it could not be sent.
    virtual void typeText(const std::string& text, std::function<void(bool sent)> done) = 0;
    // Presses and releases the paste chord (Ctrl+V); done(false) when it could not be sent.
    virtual void sendPasteChord(std::function<void(bool sent)> done) = 0;
    // Whether the last chord sent was the first keys of a keyboard session opened for it, which a
    // desktop may lose unseen before the session's keyboard is ready.
    virtual bool lastChordOpenedSession() const { return false; }
};

}  // namespace orvel::delivery
