#include "app/dictation/linux/x11_keyboard_event_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "app/dictation/recording_hotkey_settings.h"
#include "app/preferences/recording_keyboard.h"
#include "app/runtime/linux/own_synthetic_keys.h"
#include "app/runtime/linux/x11_connection.h"

namespace orvel::dictation {

// A physical modifier key as the shortcut watchers know it.
struct X11ModifierKey {
    std::uint16_t code;
    std::uint64_t mask;
};

namespace {

// The physical modifier keys by their XKB key names, in the key codes and bits the shortcut
// watchers use. A key counts by where it sits, not by the symbol the layout gives it: Caps Lock
// made a third-level key (lv3:caps_switch) is no Right Alt, and Right Alt made a compose key is
// no modifier at all.
struct NamedModifier {
    const char* name;
    int evdevCode;  // where the server has no key names
    X11ModifierKey key;
    preferences::RecordingKeyboard::Use preferences::RecordingKeyboard::*use;
};

constexpr NamedModifier kNamedModifiers[] = {
    {"RTSH", 62, {60, ModifierKeyCodes::kRightShift}, &preferences::RecordingKeyboard::rightShift},
    {"RALT", 108, {61, ModifierKeyCodes::kRightOption}, &preferences::RecordingKeyboard::rightAlt},
    {"RCTL", 105, {62, ModifierKeyCodes::kRightControl}, &preferences::RecordingKeyboard::rightControl},
    {"RWIN", 134, {54, ModifierKeyCodes::kRightCommand}, &preferences::RecordingKeyboard::rightSuper},
    {"LFSH", 50, {ModifierKeyCodes::kLeftShiftCode, ModifierKeyCodes::kLeftShift}, nullptr},
    {"LCTL", 37, {ModifierKeyCodes::kLeftControlCode, ModifierKeyCodes::kLeftControl}, nullptr},
    {"LALT", 64, {ModifierKeyCodes::kLeftOptionCode, ModifierKeyCodes::kLeftOption}, nullptr},
    {"LWIN", 133, {ModifierKeyCodes::kLeftCommandCode, ModifierKeyCodes::kLeftCommand}, nullptr},
};

using Use = preferences::RecordingKeyboard::Use;

// What the key's first symbol makes of a key of this kind: its own modifier, AltGr (an Alt key
// that picks the third level), or something else.
Use useOf(std::uint64_t mask, KeySym sym) {
    switch (mask) {
        case ModifierKeyCodes::kRightShift:
        case ModifierKeyCodes::kLeftShift: return sym == XK_Shift_R || sym == XK_Shift_L ? Use::modifier : Use::other;
        case ModifierKeyCodes::kRightControl:
        case ModifierKeyCodes::kLeftControl:
            return sym == XK_Control_R || sym == XK_Control_L ? Use::modifier : Use::other;
        case ModifierKeyCodes::kRightOption:
        case ModifierKeyCodes::kLeftOption:
            if (sym == XK_Alt_R || sym == XK_Alt_L || sym == XK_Meta_R || sym == XK_Meta_L) return Use::modifier;
            return sym == XK_ISO_Level3_Shift ? Use::altGr : Use::other;
        default:
            return sym == XK_Super_R || sym == XK_Super_L || sym == XK_Hyper_R || sym == XK_Hyper_L ? Use::modifier
                                                                                                    : Use::other;
    }
}

}  // namespace

// The modifier keys of the keymap in force, in the active layout group: which physical key codes
// are which shortcut key, and what the right-hand keys do.
struct X11KeyboardEventSource::KeyTable {
    std::map<int, X11ModifierKey> modifiers;  // by X key code
    preferences::RecordingKeyboard keyboard;
    int group = 0;

    static KeyTable read(Display* display) {
        KeyTable table;
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) table.group = state.group;
        XkbDescPtr desc = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
        if (desc) XkbGetNames(display, XkbKeyNamesMask, desc);
        for (const auto& named : kNamedModifiers) {
            int code = 0;
            if (desc && desc->names && desc->names->keys) {
                for (int k = desc->min_key_code; k <= desc->max_key_code; ++k)
                    if (std::strncmp(desc->names->keys[k].name, named.name, XkbKeyNameLength) == 0) code = k;
            } else {
                code = named.evdevCode;
            }
            const int groups = code && desc ? XkbKeyNumGroups(desc, code) : 0;
            // A key with fewer groups than the keyboard gives its first one in the others.
            const auto symIn = [&](int group) {
                return groups > 0 ? XkbKeySymEntry(desc, code, 0, group < groups ? group : 0) : NoSymbol;
            };
            const KeySym sym = symIn(table.group);
            // A left-hand key only has to be some modifier: it makes a chord whichever it is.
            Use use = code ? useOf(named.key.mask, sym) : Use::other;
            if (!named.use && code && IsModifierKey(sym)) use = Use::modifier;
            // AltGr in any group is AltGr in all of them: a user who switches layouts types @ and €
            // with it, and the recording key must not change with the layout.
            if (use == Use::modifier && named.key.mask == ModifierKeyCodes::kRightOption) {
                for (int group = 0; group < groups; ++group)
                    if (useOf(named.key.mask, symIn(group)) == Use::altGr) use = Use::altGr;
            }
            if (named.use) table.keyboard.*named.use = use;
            if (use != Use::other) table.modifiers[code] = named.key;
        }
        if (desc) XkbFreeKeyboard(desc, 0, True);
        return table;
    }
};

struct X11KeyboardEventSource::State {
    Display* events = nullptr;   // read by the reader thread only
    Display* queries = nullptr;  // guarded by queryMutex
    mutable std::mutex queryMutex;
    int xiOpcode = 0;
    std::set<int> xtestDevices;
    std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys;
    int xkbEvent = 0;
    // Read by the reader thread and isKeyDown, rebuilt by the reader at every keymap change and
    // layout switch, unless kept (then rebuilt when let go).
    mutable std::mutex tableMutex;
    KeyTable table;
    int keepers = 0;
    bool rereadWhenLetGo = false;
    // Wakes the reader to stop: it sleeps until a key event or this, never on a timer.
    int wake = -1;
    ~State() {
        if (wake >= 0) ::close(wake);
        if (events) XCloseDisplay(events);
        if (queries) XCloseDisplay(queries);
    }
};

std::shared_ptr<X11KeyboardEventSource> X11KeyboardEventSource::open(runtime::Executor& main,
                                                                     std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys,
                                                                     const char* displayName) {
    auto state = std::make_unique<State>();
    state->ownKeys = std::move(ownKeys);
    state->events = runtime::x11::openDisplay(displayName);
    state->queries = runtime::x11::openDisplay(displayName);
    if (!state->events || !state->queries) return nullptr;
    state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake < 0) return nullptr;
    int event = 0, error = 0;
    if (!XQueryExtension(state->events, "XInputExtension", &state->xiOpcode, &event, &error)) return nullptr;
    int major = 2, minor = 0;
    if (XIQueryVersion(state->events, &major, &minor) != Success) return nullptr;
    int count = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(state->events, XIAllDevices, &count)) {
        for (int i = 0; i < count; ++i)
            if (devices[i].name && std::strstr(devices[i].name, "XTEST"))
                state->xtestDevices.insert(devices[i].deviceid);
        XIFreeDeviceInfo(devices);
    }
    int xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion, xkbOpcode = 0;
    if (!XkbQueryExtension(state->events, &xkbOpcode, &state->xkbEvent, &xkbError, &xkbMajor, &xkbMinor))
        return nullptr;
    XkbSelectEvents(state->events, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    // A layout switch changes what the keys give without a new keymap.
    XkbSelectEventDetails(state->events, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    state->table = KeyTable::read(state->queries);
    preferences::RecordingKeyboard::setCurrent(state->table.keyboard);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISelectEvents(state->events, DefaultRootWindow(state->events), &mask, 1);
    XFlush(state->events);
    auto source = std::shared_ptr<X11KeyboardEventSource>(new X11KeyboardEventSource(main, std::move(state)));
    source->reader_ = std::thread([raw = source.get()] { raw->readLoop(); });
    return source;
}

X11KeyboardEventSource::X11KeyboardEventSource(runtime::Executor& main, std::unique_ptr<State> state)
    : main_(main), state_(std::move(state)) {}

X11KeyboardEventSource::~X11KeyboardEventSource() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->wake, &one, sizeof one);
    if (reader_.joinable()) reader_.join();
}

std::uint64_t X11KeyboardEventSource::addWatcher(KeyboardWatcher watcher) {
    std::lock_guard lock(mutex_);
    auto token = nextToken_++;
    watchers_[token] = std::move(watcher);
    return token;
}

void X11KeyboardEventSource::removeWatcher(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    watchers_.erase(token);
}

bool X11KeyboardEventSource::isKeyDown(std::uint16_t keyCode) const {
    std::vector<int> physical;
    {
        std::lock_guard lock(state_->tableMutex);
        for (const auto& [x, modifier] : state_->table.modifiers)
            if (modifier.code == keyCode) physical.push_back(x);
    }
    std::lock_guard lock(state_->queryMutex);
    char keys[32] = {};
    XQueryKeymap(state_->queries, keys);
    const auto held = [&](int x) { return x > 0 && x < 256 && (keys[x / 8] & (1 << (x % 8))); };
    for (int x : physical)
        if (held(x)) return true;
    if (keyCode == ModifierKeyCodes::kEscape) return held(XKeysymToKeycode(state_->queries, XK_Escape));
    if (keyCode >= kOtherKeyOffset && keyCode - kOtherKeyOffset < 256) return held(keyCode - kOtherKeyOffset);
    return false;
}

void X11KeyboardEventSource::keepKeys(bool keep) {
    {
        std::lock_guard lock(state_->tableMutex);
        if (keep) {
            ++state_->keepers;
            return;
        }
        if (state_->keepers == 0) return;
        if (--state_->keepers > 0 || !state_->rereadWhenLetGo) return;
    }
    reread();
}

void X11KeyboardEventSource::reread() {
    {
        std::lock_guard lock(state_->tableMutex);
        state_->rereadWhenLetGo = state_->keepers > 0;
        if (state_->rereadWhenLetGo) return;
    }
    KeyTable table;
    {
        std::lock_guard lock(state_->queryMutex);
        table = KeyTable::read(state_->queries);
    }
    bool changed = false;
    {
        std::lock_guard lock(state_->tableMutex);
        // Kept again while it was read: this reading waits for the next letting go.
        if (state_->keepers > 0) {
            state_->rereadWhenLetGo = true;
            return;
        }
        changed = !(table.keyboard == state_->table.keyboard);
        state_->table = table;
    }
    preferences::RecordingKeyboard::setCurrent(table.keyboard);
    if (changed) {
        dispatch([](const KeyboardWatcher& watcher) {
            if (watcher.onKeyboardChanged) watcher.onKeyboardChanged();
        });
    }
}

void X11KeyboardEventSource::dispatch(std::function<void(const KeyboardWatcher&)> call) {
    std::weak_ptr<X11KeyboardEventSource> weak = weak_from_this();
    main_.post([weak, call = std::move(call)] {
        auto self = weak.lock();
        if (!self) return;
        std::map<std::uint64_t, KeyboardWatcher> watchers;
        {
            std::lock_guard lock(self->mutex_);
            watchers = self->watchers_;
        }
        for (auto& [token, watcher] : watchers) call(watcher);
    });
}

void X11KeyboardEventSource::readLoop() {
    Display* display = state_->events;
    std::uint64_t flags = 0;
    // Physical modifier keys held, by X key code, so two keys of one bit (Alt_R and AltGr) agree.
    std::map<int, std::uint64_t> heldModifiers;
    runtime::OwnSyntheticKeys::Reader ownKeys(*state_->ownKeys);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {state_->wake, POLLIN, 0}};
    while (!stopping_) {
        if (!XPending(display)) {
            ::poll(fds, 2, -1);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == state_->xkbEvent) {
            auto* xkb = reinterpret_cast<XkbAnyEvent*>(&event);
            bool groupSwitched = false;
            if (xkb->xkb_type == XkbStateNotify) {
                std::lock_guard lock(state_->tableMutex);
                groupSwitched = reinterpret_cast<XkbStateNotifyEvent*>(&event)->group != state_->table.group;
            }
            if (xkb->xkb_type == XkbNewKeyboardNotify || xkb->xkb_type == XkbMapNotify || groupSwitched) reread();
            continue;
        }
        if (event.type != GenericEvent || event.xcookie.extension != state_->xiOpcode) continue;
        if (!XGetEventData(display, &event.xcookie)) continue;
        auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
        bool down = event.xcookie.evtype == XI_RawKeyPress;
        bool repeat = (raw->flags & XIKeyRepeat) != 0;
        int xcode = raw->detail;
        // Only the keys this process posted are its own: another tool's XTest keys count as the user's.
        bool own = state_->xtestDevices.count(raw->sourceid) && ownKeys.claim(static_cast<unsigned>(xcode), down);
        XFreeEventData(display, &event.xcookie);
        // Lets the paster know a key it lifted around its chord is no longer held by the user.
        if (!down && !own) state_->ownKeys->noteUserReleased(static_cast<unsigned>(xcode));
        if (repeat) continue;
        std::optional<X11ModifierKey> modifier;
        {
            std::lock_guard lock(state_->tableMutex);
            if (auto found = state_->table.modifiers.find(xcode); found != state_->table.modifiers.end())
                modifier = found->second;
        }
        double stamp = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (modifier) {
            if (down)
                heldModifiers[xcode] = modifier->mask;
            else
                heldModifiers.erase(xcode);
            flags = 0;
            for (const auto& [code, mask] : heldModifiers) flags |= mask;
            ModifierFlagsEvent flagsEvent{modifier->code, flags, stamp, own};
            dispatch([flagsEvent](const KeyboardWatcher& watcher) {
                if (watcher.onFlags) watcher.onFlags(flagsEvent);
            });
            continue;
        }
        const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(xcode), 0, 0);
        std::uint16_t code =
            sym == XK_Escape ? ModifierKeyCodes::kEscape : static_cast<std::uint16_t>(kOtherKeyOffset + (xcode & 0xFF));
        KeyEvent keyEvent{code, own};
        dispatch([keyEvent, down](const KeyboardWatcher& watcher) {
            auto& handler = down ? watcher.onKeyDown : watcher.onKeyUp;
            if (handler) handler(keyEvent);
        });
    }
}

}  // namespace orvel::dictation
