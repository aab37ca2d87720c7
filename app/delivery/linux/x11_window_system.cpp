#include "app/delivery/linux/x11_window_system.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/focused_text_field.h"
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
    // Spare key codes lent a chord's letter, and how often a chord took one: a give-back is skipped
    // when a later chord took the key since it was planned.
    std::vector<KeyCode> lent;
    std::uint64_t lentUses = 0;
    bool shiftLocked = false;

    // The keyboard's active group (layout); under the mutex.
    int group() const;
    // Whether the active window's program is Chromium or built on it (Electron); under the mutex.
    bool frontIsChromium();
    std::map<std::string, bool> chromiumByFolder;
    // Lends `code` the symbol (lower and upper case in the first group); under the mutex.
    KeyCode lend(KeyCode code, KeySym sym);
    void giveBack();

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
    // Well inside the server's key repeat delay, so that a chord let go by the watch was never repeated.
    unsigned delay = 0, interval = 0;
    if (impl_->display && XkbGetAutoRepeatRate(impl_->display, XkbUseCoreKbd, &delay, &interval) && delay > 0)
        keyboard.holdLimit = std::max(std::chrono::milliseconds(delay / 2), std::chrono::milliseconds(50));
    keyboard.log = [](const std::string& line) { CursorPaster::logger().error(line); };
    impl_->lift = std::make_unique<HeldModifierLift>(std::move(keyboard));
}

X11WindowSystem::~X11WindowSystem() {
    if (!impl_->display) return;
    if (impl_->shiftLocked) XkbLockModifiers(impl_->display, XkbUseCoreKbd, ShiftMask, 0);
    impl_->giveBack();
    XCloseDisplay(impl_->display);
}

bool X11WindowSystem::isAvailable() const { return impl_->display != nullptr; }
bool X11WindowSystem::hasXTest() const { return impl_->xtest; }

bool X11WindowSystem::keyboardGrabbedElsewhere() const {
    if (!impl_->display) return false;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    Display* d = impl_->display;
    const int answer = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (answer == GrabSuccess) {
        XUngrabKeyboard(d, CurrentTime);
        XFlush(d);
    }
    // Frozen: another client's synchronous grab holds the keyboard too.
    return answer == AlreadyGrabbed || answer == GrabFrozen;
}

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

namespace {

// The group a key types in while `group` is the keyboard's: a key with fewer groups wraps, clamps or
// redirects the active one, as the server does when the key is pressed.
int effectiveGroup(XkbDescPtr xkb, int code, int group) {
    const int groups = XkbKeyNumGroups(xkb, code);
    if (group < groups) return group;
    const unsigned char info = XkbKeyGroupInfo(xkb, code);
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: return groups - 1;
        case XkbRedirectIntoRange: {
            const int target = XkbOutOfRangeGroupNumber(info);
            return target < groups ? target : 0;
        }
        default: return group % groups;
    }
}

// The key whose first level types `sym` in `group`: what the application reads for that key while
// no modifier but Control is down. 0 when no key does.
KeyCode keyTyping(XkbDescPtr xkb, int group, KeySym sym) {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        if (XkbKeyNumGroups(xkb, code) == 0) continue;
        if (XkbKeySymEntry(xkb, code, 0, effectiveGroup(xkb, code, group)) == sym) return static_cast<KeyCode>(code);
    }
    return 0;
}

// The key whose first level types `sym` in a group other than `active`: under a second layout
// without Latin letters (US beside Russian) the toolkits read a Control chord on it as the letter
// it types in that group, with no key lent. 0 when no key does.
KeyCode keyTypingInAnotherGroup(XkbDescPtr xkb, int active, KeySym sym) {
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
        if (group == active) continue;
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            if (XkbKeyNumGroups(xkb, code) > group && XkbKeySymEntry(xkb, code, 0, group) == sym)
                return static_cast<KeyCode>(code);
        }
    }
    return 0;
}

// The physical key (by its XKB name, "AB04" for V) whatever it types: Chromium reads a Control
// chord by where the key sits when its symbol is no Latin letter.
KeyCode physicalKey(Display* display, XkbDescPtr xkb, const char* name) {
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) != Success || !xkb->names || !xkb->names->keys) return 0;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code)
        if (std::strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0) return static_cast<KeyCode>(code);
    return 0;
}

// A key code no key of the keymap uses, highest first: the one synthetic-key tools lend a symbol.
KeyCode spareKey(XkbDescPtr xkb) {
    for (int code = xkb->max_key_code; code >= xkb->min_key_code; --code) {
        if (XkbKeyNumGroups(xkb, code) == 0) return static_cast<KeyCode>(code);
    }
    return 0;
}

}  // namespace

bool X11WindowSystem::Impl::frontIsChromium() {
    const auto window = runtime::x11::activeClientWindow(display);
    if (!window) return false;
    const auto pid = runtime::x11::windowProcess(display, *window);
    if (!pid) return false;
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
    if (ec) return false;
    const std::string folder = program.parent_path().string();
    auto it = chromiumByFolder.find(folder);
    if (it == chromiumByFolder.end())
        it = chromiumByFolder.emplace(folder, FocusedTextField::isChromiumBased(folder)).first;
    return it->second;
}

int X11WindowSystem::Impl::group() const {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
}

KeyCode X11WindowSystem::Impl::lend(KeyCode code, KeySym sym) {
    int perKey = 0;
    if (KeySym* current = XGetKeyboardMapping(display, code, 1, &perKey)) XFree(current);
    if (perKey < 2) return 0;
    KeySym lower = sym, upper = sym;
    XConvertCase(sym, &lower, &upper);
    std::vector<KeySym> syms(static_cast<std::size_t>(perKey), NoSymbol);
    syms[0] = lower;
    syms[1] = upper;
    XChangeKeyboardMapping(display, code, perKey, syms.data(), 1);
    XSync(display, False);
    lent.push_back(code);
    return code;
}

void X11WindowSystem::Impl::giveBack() {
    for (const KeyCode code : lent) {
        int perKey = 0;
        if (KeySym* current = XGetKeyboardMapping(display, code, 1, &perKey)) XFree(current);
        if (perKey < 1) continue;
        std::vector<KeySym> none(static_cast<std::size_t>(perKey), NoSymbol);
        XChangeKeyboardMapping(display, code, perKey, none.data(), 1);
    }
    if (!lent.empty()) XSync(display, False);
    lent.clear();
}

std::optional<std::uint8_t> X11WindowSystem::keycodeFor(std::uint16_t virtualKey) const {
    if (!impl_->display) return std::nullopt;
    KeySym sym = NoSymbol;
    bool letter = false;
    const char* place = nullptr;  // the letter's key on a US keyboard
    switch (virtualKey) {
        case VirtualKey::kCommand: sym = XK_Control_L; break;
        case VirtualKey::kV:
            sym = XK_v;
            letter = true;
            place = "AB04";
            break;
        case VirtualKey::kA:
            sym = XK_a;
            letter = true;
            place = "AC01";
            break;
        case VirtualKey::kDelete: sym = XK_BackSpace; break;
        case VirtualKey::kShift: sym = XK_Shift_L; break;
        case VirtualKey::kInsert: sym = XK_Insert; break;
        default: return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(impl_->mutex);
    // Read fresh each time: the user may switch the layout (or the group) while the application runs,
    // and this connection reads no events that would refresh Xlib's copy.
    XkbDescPtr xkb = XkbGetMap(impl_->display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    KeyCode code = 0;
    if (xkb) {
        // The chord's letter as the active group types it: the first key carrying it in any group
        // would be another command under a second Latin layout (Ctrl+K for Ctrl+V under Dvorak).
        const int group = impl_->group();
        code = keyTyping(xkb, group, sym);
        // No key types the letter in this group (a layout without Latin letters): the key that types
        // it in another group; with none in any group, the letter's own key for Chromium and a spare
        // key code lent the letter (and given back afterwards) for the others. Chromium may read a
        // lent key before it has seen the loan, and drops the chord then.
        if (code == 0 && letter) code = keyTypingInAnotherGroup(xkb, group, sym);
        if (code == 0 && letter && impl_->frontIsChromium()) code = physicalKey(impl_->display, xkb, place);
        if (code == 0 && letter) {
            if (const KeyCode spare = spareKey(xkb)) code = impl_->lend(spare, sym);
        }
        XkbFreeKeyboard(xkb, 0, True);
    }
    if (code == 0 && !letter) code = XKeysymToKeycode(impl_->display, sym);
    if (code == 0) return std::nullopt;
    if (std::find(impl_->lent.begin(), impl_->lent.end(), code) != impl_->lent.end()) ++impl_->lentUses;
    return static_cast<std::uint8_t>(code);
}

std::uint64_t X11WindowSystem::lentKeyUses() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->lentUses;
}

void X11WindowSystem::giveBackLentKeys(std::optional<std::uint64_t> unlessUsedSince) {
    if (!impl_->display) return;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (unlessUsedSince && *unlessUsedSince != impl_->lentUses) return;
    impl_->giveBack();
}

std::optional<int> X11WindowSystem::keyboardGroup() const {
    if (!impl_->display) return std::nullopt;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->group();
}

void X11WindowSystem::setKeyboardGroup(int group) {
    if (!impl_->display) return;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    XkbLockGroup(impl_->display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XFlush(impl_->display);
}

bool X11WindowSystem::lockShift(bool locked) {
    if (!impl_->display) return false;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (locked) {
        XkbStateRec state{};
        XkbGetState(impl_->display, XkbUseCoreKbd, &state);
        // A Shift the user locked stays theirs.
        if (state.locked_mods & ShiftMask) return true;
        impl_->shiftLocked = true;
    } else {
        if (!impl_->shiftLocked) return true;
        impl_->shiftLocked = false;
    }
    const Bool ok = XkbLockModifiers(impl_->display, XkbUseCoreKbd, ShiftMask, locked ? ShiftMask : 0);
    XFlush(impl_->display);
    return ok;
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
    lockShift(false);
    giveBackLentKeys(std::nullopt);
}

}  // namespace orvel::delivery
