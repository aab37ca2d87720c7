// The window the desktop calls active and what it says of it, read over an X11 connection the caller
// holds (and serialises): the one lookup from the frontmost window to its client window and on to
// its process, class, title and place, which delivery, screen reading and the recording indicator
// share.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orvel::runtime::x11 {

// Whether a window carries an application's properties: a process (_NET_WM_PID), a window-manager
// state (WM_STATE) or a class (WM_CLASS).
bool isClientWindow(Display* display, Window window);
// `start` when it is a client window, else its nearest ancestor that is; `start` when none is.
Window clientWindowOf(Display* display, Window start);
// The client window of the window _NET_ACTIVE_WINDOW names or, where no window manager keeps that, of
// the keyboard focus; none when nothing has the focus.
std::optional<Window> activeClientWindow(Display* display);

// The process that made the window (_NET_WM_PID).
std::optional<std::int32_t> windowProcess(Display* display, Window window);
// _NET_WM_NAME in UTF-8, else WM_NAME.
std::optional<std::string> windowTitle(Display* display, Window window);

struct WindowClass {
    std::optional<std::string> instance;  // WM_CLASS's first string ("gnome-terminal-server")
    std::optional<std::string> name;      // its second ("Gnome-terminal")
};
WindowClass windowClass(Display* display, Window window);

// A window's place on the screen in root coordinates, and how it is shown.
struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    bool overrideRedirect = false;  // menus and tooltips, which no window manager frames
};
// None when the server no longer knows the window.
std::optional<WindowPlacement> windowPlacement(Display* display, Window window);

}  // namespace orvel::runtime::x11
