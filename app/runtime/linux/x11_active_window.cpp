/*
 * Finds a client window by starting from the root's active window property or the input focus and
 * climbing the window tree, then answers questions about a given window with fresh requests on
 * each call, keeping nothing in between. Process and title are read through listProperty and
 * textProperty, so a missing or mistyped property arrives as empty or none. Class and placement
 * come straight from Xlib calls, whose zero status becomes an empty result.
 */
#include "app/runtime/linux/x11_active_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "app/runtime/linux/x11_window_property.h"

namespace orvel::runtime::x11 {

namespace {

// False creates a name the server has not seen yet, so the read that follows finds no property
// instead of failing on a missing atom.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

bool isClientWindow(Display* display, Window window) {
    if (windowProcess(display, window)) return true;
    const Atom wmState = atom(display, "WM_STATE");
    // WM_STATE is both the property's name and its type, hence the same atom twice; one item is
    // enough to prove it exists.
    if (!listProperty(display, window, wmState, wmState, 1).empty()) return true;
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

Window clientWindowOf(Display* display, Window start) {
    const Window root = DefaultRootWindow(display);
    // If focus sits in a bare child whose parent has _NET_WM_PID, the first turn moves to the
    // parent and the second returns it. Stopping at the root keeps the whole desktop from being
    // taken for a client.
    for (Window w = start; w != 0 && w != root;) {
        if (isClientWindow(display, w)) return w;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, w, &rootReturn, &parent, &children, &count)) break;
        // Only the parent is wanted, but Xlib allocates the child list on every step, and it would
        // leak if not freed.
        if (children) XFree(children);
        w = parent;
    }
    return start;
}

std::optional<Window> activeClientWindow(Display* display) {
    const Window root = DefaultRootWindow(display);
    const auto active = listProperty(display, root, atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
    // A zero entry means no window is active, so it falls through to the focus like a missing
    // property.
    if (!active.empty() && active.front() != 0) return clientWindowOf(display, static_cast<Window>(active.front()));
    // No window manager keeps _NET_ACTIVE_WINDOW: the keyboard focus names the window.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot is a focus mode, not a window id, and must not reach the tree walk.
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return clientWindowOf(display, focus);
}

std::optional<std::int32_t> windowProcess(Display* display, Window window) {
    const auto values = listProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 1);
    if (values.empty()) return std::nullopt;
    return static_cast<std::int32_t>(values.front());
}

std::optional<std::string> windowTitle(Display* display, Window window) {
    auto title = textProperty(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"));
    // An empty _NET_WM_NAME is still a value and stops this fallback.
    if (!title) title = textProperty(display, window, XA_WM_NAME, XA_STRING);
    return title;
}

WindowClass windowClass(Display* display, Window window) {
    WindowClass found;
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return found;
    if (hint.res_name) {
        found.instance = std::string(hint.res_name);
        XFree(hint.res_name);
    }
    if (hint.res_class) {
        found.name = std::string(hint.res_class);
        XFree(hint.res_class);
    }
    return found;
}

std::optional<WindowPlacement> windowPlacement(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    WindowPlacement placement;
    Window child = 0;
    // The attributes' own x and y are relative to the parent, often a window manager's frame.
    // Translating the window's origin gives root coordinates: a borderless client at (4, 28) in a
    // frame at (100, 50) yields (104, 78).
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &placement.x, &placement.y, &child);
    placement.width = attributes.width;
    placement.height = attributes.height;
    placement.viewable = attributes.map_state == IsViewable;
    placement.overrideRedirect = attributes.override_redirect;
    return placement;
}

}  // namespace orvel::runtime::x11
