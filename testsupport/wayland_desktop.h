// What the Wayland desktop tests ask of the session: the clipboard as another application uses it
// (data-control through wl-clipboard), the window sway has focused, and the GNOME Shell's Eval.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "testsupport/eventually.h"
#include "testsupport/shell_command.h"

namespace orvel::testsupport {

// A copy made by the user: wl-copy stays behind to serve the text, and gets none of this process's
// descriptors (the desktop's test lock among them, which the next test waits for).
inline void copyOnWayland(const std::string& text) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close_range(3, ~0U, 0);
        ::execlp("sh", "sh", "-c", "printf '%s' \"$0\" | wl-copy >/dev/null 2>&1", text.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
}

// A copy of a file's bytes offered as `type` (a picture, rich text), as an application copies it.
inline void copyFileOnWayland(const std::string& path, const std::string& type) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close_range(3, ~0U, 0);
        ::execlp("sh", "sh", "-c", "wl-copy --type \"$1\" <\"$0\" >/dev/null 2>&1", path.c_str(), type.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
}

// The types the Wayland clipboard offers, one a line, and the checksum of one type's bytes.
inline std::string waylandClipboardTypes() { return commandOutput("timeout 5 wl-paste --list-types 2>/dev/null"); }
inline std::string waylandClipboardSum(const std::string& type) {
    return commandOutput("timeout 5 wl-paste --no-newline --type " + shellQuoted(type) + " 2>/dev/null | sha256sum");
}

// Bounded: an owner that does not answer is a clipboard lost, not a test hung.
inline std::string waylandClipboard() { return commandOutput("timeout 5 wl-paste --no-newline 2>/dev/null"); }

// Whether X11 sees an application's window in front (one with a class). While a Wayland window has
// the focus, GNOME 48 names its own focus holder, a bare 1x1 window, where GNOME 43 and the others
// name none.
inline bool x11WindowInFront() {
    return commandOutput(
               "w=$(xdotool getactivewindow 2>/dev/null) && "
               "xprop -id \"$w\" WM_CLASS 2>/dev/null | grep -q = && echo yes")
               .find("yes") != std::string::npos;
}

// The name of the window sway has focused; empty when none is.
inline std::string swayFocusedName() {
    const auto tree = nlohmann::json::parse(commandOutput("swaymsg -t get_tree 2>/dev/null"), nullptr, false);
    std::function<std::string(const nlohmann::json&)> find = [&](const nlohmann::json& node) -> std::string {
        if (node.value("focused", false) && node.contains("name") && node["name"].is_string())
            return node["name"].get<std::string>();
        for (const char* list : {"nodes", "floating_nodes"})
            if (node.contains(list))
                for (const auto& child : node[list])
                    if (auto name = find(child); !name.empty()) return name;
        return {};
    };
    return tree.is_discarded() ? std::string() : find(tree);
}

// XWayland takes on the keymap of the keyboard that typed last, and a virtual keyboard's (wtype's) holds
// only the keys it typed: the tests after one that typed into a native window get the usual one back
// for their X11 windows (on a user's desktop the next key pressed does that).
inline void giveXWaylandTheUsualKeymap() { sh("setxkbmap us >/dev/null 2>&1"); }

// A keyboard on sway's seat for as long as it lives (wtype asleep), as a user's desktop always has.
// The seat's keyboard is the one that typed last; once a typist that typed into a native window is
// gone the seat has none, and a window then given the focus gets no keymap (Chromium crashes).
class SeatKeyboard {
public:
    SeatKeyboard() {
        const int before = keyboards();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close_range(3, ~0U, 0);
            ::execlp("wtype", "wtype", "-s", "3600000", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        eventually([&] { return keyboards() > before; }, std::chrono::seconds(5), std::chrono::milliseconds(50));
    }
    ~SeatKeyboard() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    SeatKeyboard(const SeatKeyboard&) = delete;
    SeatKeyboard& operator=(const SeatKeyboard&) = delete;

private:
    static int keyboards() {
        const auto inputs = nlohmann::json::parse(commandOutput("swaymsg -t get_inputs 2>/dev/null"), nullptr, false);
        int n = 0;
        if (inputs.is_array())
            for (const auto& input : inputs) n += input.value("type", "") == "keyboard";
        return n;
    }
    pid_t pid_ = -1;
};

// The Shell's answer to `script` (its Eval, in --unsafe-mode): "(true, '...')".
inline std::string gnomeShellEval(const std::string& script) {
    return commandOutput(
        "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method "
        "org.gnome.Shell.Eval " +
        shellQuoted(script) + " 2>&1");
}

}  // namespace orvel::testsupport
