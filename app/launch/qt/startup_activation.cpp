#include "app/launch/qt/startup_activation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

#include "app/runtime/linux/x11_connection.h"

namespace orvel::launch {

namespace {

// The startup-notification message "remove: ID=…" ends the launcher's busy cursor: it goes to the
// root window in pieces of 20 bytes, the first of type _NET_STARTUP_INFO_BEGIN.
void sendStartupRemove(Display* display, const std::string& startupId) {
    std::string message = "remove: ID=";
    for (const char c : startupId) {
        if (c == ' ' || c == '"' || c == '\\') message += '\\';
        message += c;
    }
    message += '\0';
    const Window root = DefaultRootWindow(display);
    // A window of our own is the messages' sender, as the protocol asks.
    const Window sender = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    for (std::size_t at = 0; at < message.size(); at += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = sender;
        event.xclient.message_type = at == 0 ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, message.data() + at, std::min<std::size_t>(20, message.size() - at));
        XSendEvent(display, root, False, PropertyChangeMask, &event);
    }
    XDestroyWindow(display, sender);
}

}  // namespace

unsigned long startupIdTime(const std::string& startupId) {
    const auto at = startupId.rfind("_TIME");
    if (at == std::string::npos) return 0;
    unsigned long time = 0;
    for (std::size_t i = at + 5; i < startupId.size(); ++i) {
        const char c = startupId[i];
        if (c < '0' || c > '9' || time > 0xFFFFFFFFul / 10) return 0;
        time = time * 10 + static_cast<unsigned long>(c - '0');
    }
    return time;
}

void activateWithStartupId(QWidget& window, const std::string& startupId) {
    if (startupId.empty()) return;
    Display* display = runtime::x11::openDisplay();
    if (!display) return;
    const Window id = static_cast<Window>(window.winId());
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, id, XInternAtom(display, "_NET_STARTUP_ID", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(startupId.data()), static_cast<int>(startupId.size()));
    if (const unsigned long time = startupIdTime(startupId)) {
        // The launch's time stands for the user's last action in this window, and the activation
        // request carries it: the window manager sees a request the user made, not a stolen focus.
        const long userTime = static_cast<long>(time);
        XChangeProperty(display, id, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&userTime), 1);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // from an application
        event.xclient.data.l[1] = userTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }
    sendStartupRemove(display, startupId);
    XFlush(display);
    XCloseDisplay(display);
}

}  // namespace orvel::launch
