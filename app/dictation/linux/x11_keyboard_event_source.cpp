#include "app/dictation/linux/x11_keyboard_event_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <set>

#include "app/dictation/recording_hotkey_settings.h"
#include "app/runtime/linux/own_synthetic_keys.h"
#include "app/runtime/linux/x11_connection.h"

namespace orvel::dictation {

namespace {

struct ModifierKey {
    KeySym sym;
    std::uint16_t code;
    std::uint64_t mask;
};

// X key symbols of the modifier keys, in the key codes and bits the shortcut watchers use. Right
// Option is AltGr on most Linux layouts, so both of its symbols count.
constexpr ModifierKey kModifiers[] = {
    {XK_Shift_R, 60, ModifierKeyCodes::kRightShift},
    {XK_Alt_R, 61, ModifierKeyCodes::kRightOption},
    {XK_ISO_Level3_Shift, 61, ModifierKeyCodes::kRightOption},
    {XK_Control_R, 62, ModifierKeyCodes::kRightControl},
    {XK_Super_R, 54, ModifierKeyCodes::kRightCommand},
    {XK_Shift_L, ModifierKeyCodes::kLeftShiftCode, ModifierKeyCodes::kLeftShift},
    {XK_Control_L, ModifierKeyCodes::kLeftControlCode, ModifierKeyCodes::kLeftControl},
    {XK_Alt_L, ModifierKeyCodes::kLeftOptionCode, ModifierKeyCodes::kLeftOption},
    {XK_Super_L, ModifierKeyCodes::kLeftCommandCode, ModifierKeyCodes::kLeftCommand},
};

}  // namespace

struct X11KeyboardEventSource::State {
    Display* events = nullptr;   // read by the reader thread only
    Display* queries = nullptr;  // guarded by queryMutex
    mutable std::mutex queryMutex;
    int xiOpcode = 0;
    std::set<int> xtestDevices;
    std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys;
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
    std::lock_guard lock(state_->queryMutex);
    char keys[32] = {};
    XQueryKeymap(state_->queries, keys);
    for (const auto& modifier : kModifiers) {
        if (modifier.code != keyCode) continue;
        KeyCode x = XKeysymToKeycode(state_->queries, modifier.sym);
        if (x != 0 && (keys[x / 8] & (1 << (x % 8)))) return true;
    }
    if (keyCode == ModifierKeyCodes::kEscape) {
        KeyCode x = XKeysymToKeycode(state_->queries, XK_Escape);
        return x != 0 && (keys[x / 8] & (1 << (x % 8)));
    }
    if (keyCode >= kOtherKeyOffset && keyCode - kOtherKeyOffset < 256) {
        int x = keyCode - kOtherKeyOffset;
        return keys[x / 8] & (1 << (x % 8));
    }
    return false;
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
        KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(xcode), 0, 0);
        const ModifierKey* modifier = nullptr;
        for (const auto& candidate : kModifiers)
            if (candidate.sym == sym) modifier = &candidate;
        // AltGr often sits on a key whose level-one symbol is Alt_R or ISO_Level3_Shift; both map above.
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
