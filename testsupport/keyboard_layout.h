// The keyboard layout of a test's own desktop: `setxkbmap` for the life of a test, and the X
// keyboard's active group and keymap read (and the group set) on a connection of the test's own.
// Include it last: Xlib's macros clash with other headers' names.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "testsupport/shell_command.h"

namespace orvel::testsupport {

// The layout `setxkbmap ARGS` sets, for the life of this object; the earlier layout, variant and
// options are set again at its end.
class KeyboardLayout {
public:
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;
    explicit KeyboardLayout(const std::string& arguments) {
        const std::string query = commandOutput("setxkbmap -query");
        auto field = [&](const std::string& name) {
            const auto at = query.find(name + ":");
            if (at == std::string::npos) return std::string();
            const auto start = query.find_first_not_of(' ', at + name.size() + 1);
            return query.substr(start, query.find('\n', start) - start);
        };
        restore_ = "setxkbmap -layout '" + field("layout") + "' -variant '" + field("variant") + "' -option ''";
        if (const auto options = field("options"); !options.empty()) restore_ += " -option '" + options + "'";
        set_ = std::system(("setxkbmap -option '' " + arguments).c_str()) == 0;
    }
    ~KeyboardLayout() { std::system(restore_.c_str()); }
    bool set() const { return set_; }

private:
    std::string restore_;
    bool set_ = false;
};

class X11Keyboard {
public:
    X11Keyboard() : display_(XOpenDisplay(nullptr)) {}
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;
    ~X11Keyboard() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }
    int group() const {
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return state.group;
    }
    void lockGroup(int group) const {
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(group));
        XSync(display_, False);
    }
    // How many keys carry `sym` in any group or level, read fresh from the server.
    int keysWith(KeySym sym) const {
        XkbDescPtr xkb = XkbGetMap(display_, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
        if (!xkb) return -1;
        int count = 0;
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            const int n = XkbKeyNumSyms(xkb, code);
            const KeySym* syms = XkbKeySymsPtr(xkb, code);
            for (int i = 0; i < n; ++i) {
                if (syms[i] == sym) {
                    ++count;
                    break;
                }
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
        return count;
    }

private:
    Display* display_;
};

}  // namespace orvel::testsupport
