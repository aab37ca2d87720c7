// Keys into a native Wayland window through the compositor's virtual keyboard
// (zwp_virtual_keyboard_v1, wlroots), typed by Debian's wtype: Unicode characters whatever the
// user's layout, since wtype sends a keymap of its own with the keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/delivery/wayland_keyboard.h"
#include "app/runtime/worker_threads.h"

namespace orvel::runtime {
class Executor;
}

namespace orvel::delivery {

class VirtualKeyboardTypist final : public WaylandKeyboard {
public:
    // `background` runs the typist's tool off the main executor, which hears each answer.
    // `windowHasKeyboard`, where the compositor can tell: whether a window has the keyboard focus
    // (on an empty desktop the keys would go nowhere and the text be lost).
    VirtualKeyboardTypist(runtime::Executor& mainExecutor, runtime::BackgroundRunner background,
                          std::string program = "wtype", std::function<bool()> windowHasKeyboard = {});

    std::string roadName() const override;
    // wtype sends a keymap of its own that holds every character it types.
    bool typesAnyText() const override { return true; }
    bool available() override;
    void typeText(const std::string& text, std::function<void(bool sent)> done) override;
    void sendPasteChord(std::function<void(bool sent)> done) override;

    // The tool's argument vector for typing (the text goes on its standard input, so no character
    // of it is read as an option) and for the paste chord.
    static std::vector<std::string> typingArguments(const std::string& program);
    static std::vector<std::string> chordArguments(const std::string& program);

private:
    void run(std::vector<std::string> argv, std::string input, std::function<void(bool)> done);
    runtime::Executor& main_;
    runtime::BackgroundRunner background_;
    std::string program_;
    std::function<bool()> windowHasKeyboard_;
};

// Whether sway has a window focused (not a bare workspace), asked over its IPC socket (swaymsg);
// true where it cannot tell.
bool swayHasFocusedWindow();
// The process of the window sway has focused; none without one, or where sway does not answer.
std::optional<std::int32_t> swayFocusedWindowProcess();
// sway's id of the window it has focused; none without one, or where sway does not answer.
std::optional<std::int64_t> swayFocusedWindowId();

}  // namespace orvel::delivery
