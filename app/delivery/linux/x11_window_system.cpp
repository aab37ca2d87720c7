#include "app/delivery/linux/x11_window_system.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/held_modifier_lift.h"
#include "app/runtime/linux/own_synthetic_keys.h"
#include "app/runtime/linux/x11_active_window.h"
#include "app/runtime/linux/x11_connection.h"
#include "app/runtime/linux/x11_window_property.h"

namespace orvel::delivery {

struct X11WindowSystem::Impl {
    Display* display = nullptr;
    bool xtest = false;
    std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys;
    std::unique_ptr<HeldModifierLift> lift;
    mutable std::mutex mutex;  // Xlib calls of this connection are serialized

    X11WindowFacts facts(Window w) const {
        X11WindowFacts f;
        f.window = w;
        f.pid = runtime::x11::windowProcess(display, w);
        const runtime::x11::WindowClass windowClass = runtime::x11::windowClass(display, w);
        f.wmClassInstance = windowClass.instance;
        f.wmClassClass = windowClass.name;
        f.title = runtime::x11::windowTitle(display, w);
        return f;
    }

    std::vector<unsigned long> atomList(Window w, Atom property, Atom type) const {
        return runtime::x11::listProperty(display, w, property, type, 1024);
    }

    bool isAuxiliary(Window w) const {
        const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
        for (const unsigned long type : atomList(w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)) {
            for (const char* name :
                 {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                  "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_NOTIFICATION"}) {
                if (type == atom(name)) return true;
            }
        }
        for (const unsigned long state : atomList(w, atom("_NET_WM_STATE"), XA_ATOM)) {
            if (state == atom("_NET_WM_STATE_SKIP_TASKBAR")) return true;
        }
        return false;
    }
};

std::shared_ptr<X11WindowSystem> X11WindowSystem::open(std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys) {
    return std::shared_ptr<X11WindowSystem>(new X11WindowSystem(std::move(ownKeys)));
}

X11WindowSystem::X11WindowSystem(std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys) : impl_(std::make_unique<Impl>()) {
    impl_->ownKeys = std::move(ownKeys);
    impl_->display = runtime::x11::openDisplay();
    if (impl_->display) {
        int event = 0, error = 0, major = 0, minor = 0;
        impl_->xtest = XTestQueryExtension(impl_->display, &event, &error, &major, &minor);
    }
    HeldModifierLift::Keyboard keyboard;
    keyboard.heldModifiers = [this] { return heldModifierKeys(); };
    keyboard.post = [this](std::uint8_t code, bool press) { return fakeKey(code, press); };
    keyboard.userReleasedSince = [keys = impl_->ownKeys](std::uint8_t code, HeldModifierLift::TimePoint since) {
        return keys->userReleasedSince(code, since);
    };
    impl_->lift = std::make_unique<HeldModifierLift>(std::move(keyboard));
}

X11WindowSystem::~X11WindowSystem() {
    if (impl_->display) XCloseDisplay(impl_->display);
}

bool X11WindowSystem::isAvailable() const { return impl_->display != nullptr; }
bool X11WindowSystem::hasXTest() const { return impl_->xtest; }

std::optional<X11WindowFacts> X11WindowSystem::activeWindow() const {
    if (!impl_->display) return std::nullopt;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    const auto window = runtime::x11::activeClientWindow(impl_->display);
    if (!window) return std::nullopt;
    return impl_->facts(*window);
}

bool X11WindowSystem::hasClientWindowInFront() const {
    if (!impl_->display) return false;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    Display* d = impl_->display;
    const auto window = runtime::x11::activeClientWindow(d);
    if (!window) return false;
    // An application's window, or one its window manager manages; the window manager's own focus
    // holder (the bare desktop's) is neither.
    if (runtime::x11::windowProcess(d, *window)) return true;
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    return !runtime::x11::listProperty(d, *window, wmState, wmState, 1).empty();
}

std::vector<X11WindowFacts> X11WindowSystem::clientWindows() const {
    std::vector<X11WindowFacts> out;
    if (!impl_->display) return out;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    Display* d = impl_->display;
    for (const unsigned long w :
         impl_->atomList(DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW)) {
        X11WindowFacts f = impl_->facts(static_cast<Window>(w));
        f.isAuxiliary = impl_->isAuxiliary(static_cast<Window>(w));
        out.push_back(std::move(f));
    }
    return out;
}

std::optional<std::uint8_t> X11WindowSystem::keycodeFor(std::uint16_t virtualKey) const {
    if (!impl_->display) return std::nullopt;
    KeySym sym = NoSymbol;
    switch (virtualKey) {
        case VirtualKey::kCommand: sym = XK_Control_L; break;
        case VirtualKey::kV: sym = XK_v; break;
        case VirtualKey::kA: sym = XK_a; break;
        case VirtualKey::kDelete: sym = XK_BackSpace; break;
        case VirtualKey::kShift: sym = XK_Shift_L; break;
        default: return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(impl_->mutex);
    const KeyCode code = XKeysymToKeycode(impl_->display, sym);
    if (code == 0) return std::nullopt;
    return static_cast<std::uint8_t>(code);
}

bool X11WindowSystem::fakeKey(std::uint8_t keycode, bool down) const {
    if (!impl_->display || !impl_->xtest) return false;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    // Noted before it is posted, so the input watch never sees it as the user's.
    impl_->ownKeys->notePosted(keycode, down);
    const bool ok = XTestFakeKeyEvent(impl_->display, keycode, down ? True : False, CurrentTime);
    XFlush(impl_->display);
    return ok;
}

std::vector<std::uint8_t> X11WindowSystem::heldModifierKeys() const {
    std::vector<std::uint8_t> held;
    if (!impl_->display) return held;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    Display* d = impl_->display;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    // Lock keys (Caps Lock, Num Lock) are left alone: pressing one again would toggle it.
    static constexpr KeySym kLiftable[] = {XK_Shift_L, XK_Shift_R, XK_Control_L,        XK_Control_R,  XK_Alt_L,
                                           XK_Alt_R,   XK_Meta_L,  XK_Meta_R,           XK_Super_L,    XK_Super_R,
                                           XK_Hyper_L, XK_Hyper_R, XK_ISO_Level3_Shift, XK_Mode_switch};
    for (int code = 8; code < 256; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
        if (std::find(std::begin(kLiftable), std::end(kLiftable), sym) != std::end(kLiftable))
            held.push_back(static_cast<std::uint8_t>(code));
    }
    return held;
}

bool X11WindowSystem::chordKey(std::uint8_t keycode, bool down) {
    if (!impl_->display || !impl_->xtest) return false;
    return impl_->lift->post(keycode, down);
}

void X11WindowSystem::releaseOwnKeys() {
    if (impl_->lift) impl_->lift->releaseOwnKeys();
}

}  // namespace orvel::delivery
