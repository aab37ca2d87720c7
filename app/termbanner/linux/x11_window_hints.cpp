/*
 * Sets the desktop property on the window directly, then asks the window manager through a
 * root-window message to add the above and sticky states. A null display makes it do nothing.
 */
#include "app/termbanner/linux/x11_window_hints.h"

#include <X11/Xatom.h>

namespace orvel::termbanner {

void keepAboveOnEveryDesktop(Display* display, Window window) {
    if (!display) return;
    // Xlib reads format-32 property data as an array of long, so this must be a long even where
    // that is 64 bits wide.
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
    event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_STICKY", False));
    event.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

}  // namespace orvel::termbanner
