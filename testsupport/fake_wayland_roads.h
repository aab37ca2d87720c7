// Scripted forms of the compositor's roads to a native Wayland window: a keyboard that records
// what it typed (and may put it into a scripted field, as the compositor would), and a clipboard
// held in memory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/wayland_clipboard.h"
#include "app/delivery/wayland_keyboard.h"

namespace orvel::testsupport {

struct FakeWaylandKeyboard final : delivery::WaylandKeyboard {
    bool offered = true;    // available()
    bool ownKeymap = true;  // typesAnyText(): wtype's; false: the portal's, through the session's keymap
    bool sends = true;      // what done() hears
    std::vector<std::string> typed;
    int chords = 0;
    // What the window in front does with the keys typed (a field appends them), and with the
    // paste chord (a field takes the clipboard's text).
    std::function<void(const std::string&)> window;
    std::function<void()> chord;
    // Characters the keys cannot type (a portal's keys type ASCII only): a text with one is refused whole.
    std::string lacks;
    bool chordTaken = true;     // pasteChordTaken(): false under a layout without a Latin V
    bool freshSession = false;  // lastChordOpenedSession(): the chords go out in a session just opened

    std::string roadName() const override { return ownKeymap ? "virtual keyboard" : "remote desktop portal"; }
    bool typesAnyText() const override { return ownKeymap; }
    bool available() override { return offered; }
    std::optional<std::string> cannotType(const std::string& text) override {
        for (std::size_t at = 0; !lacks.empty() && at < text.size(); ++at)
            if (lacks.find(text[at]) != std::string::npos) return std::string("a character the layout lacks");
        return std::nullopt;
    }
    bool pasteChordTaken() override { return chordTaken; }
    void typeText(const std::string& text, std::function<void(bool sent)> done) override {
        typed.push_back(text);
        if (sends && window) window(text);
        done(sends);
    }
    void sendPasteChord(std::function<void(bool sent)> done) override {
        if (sends) {
            ++chords;
            if (chord) chord();
        }
        done(sends);
    }
    bool lastChordOpenedSession() const override { return freshSession; }
};

struct FakeWaylandClipboard final : delivery::WaylandClipboard {
    bool offered = true;
    bool accepts = true;
    bool keepable = true;  // keep(): false, a copy that cannot be kept whole (a picture beside its text)
    std::optional<std::string> text;
    int writes = 0;

    std::optional<Copy> keep() override {
        if (!keepable) return std::nullopt;
        return text ? Copy{"text/plain;charset=utf-8", *text, {}} : Copy{};
    }
    bool offerAgain(const Copy& copy) override {
        ++writes;
        if (!accepts) return false;
        text = copy.bytes;
        return true;
    }

    bool available() override { return offered; }
    std::optional<std::string> readText() override { return text; }
    bool writeText(const std::string& value) override {
        ++writes;
        if (!accepts) return false;
        text = value;
        return true;
    }
};

}  // namespace orvel::testsupport
