/*
 * Grabs F6 on the X root window while at least one offer is alive, and runs the newest offer's
 * callback on a press. An offer is a shared pointer whose deleter takes its claim out of the one
 * shared holder: the first claim in starts the grab and the native event filter, the last one out
 * ends both. The two focus functions stand apart from the offers and share only the error guard
 * with the grab.
 */
#include "app/windowkit/qt/reach_key.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "app/windowkit/qt/x11_display.h"
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace orvel::windowkit {

namespace {

// A grab another client holds, or a window gone before the focus returns to it, is an X error
// that must not end the process: such requests are made under this handler and synced.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// X errors arrive late, so the first sync delivers those of earlier requests to the handler they
// belong to, and the second brings in those of these requests before that handler is put back.
template <typename Requests>
void withXErrorsIgnored(Display* display, Requests requests) {
    XSync(display, False);
    auto* before = XSetErrorHandler(ignoreXError);
    requests();
    XSync(display, False);
    XSetErrorHandler(before);
}

// X matches a grab's modifiers exactly, so each lock state needs its own grab; F6 with Shift or
// Ctrl stays with the focused application.
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};  // Caps and Num Lock

// Known by its address, since two std::function values cannot be compared.
struct Claim {
    std::function<void()> reach;
};

// The offers in the order they came, and the grab while there is one.
class ReachKeyHolder final : public QAbstractNativeEventFilter {
public:
    static ReachKeyHolder& shared() {
        static ReachKeyHolder holder;
        return holder;
    }

    void add(Claim* claim) {
        claims_.push_back(claim);
        if (claims_.size() == 1) hold(true);
    }
    void remove(Claim* claim) {
        claims_.erase(std::remove(claims_.begin(), claims_.end(), claim), claims_.end());
        if (claims_.empty()) hold(false);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (code_ == 0 || claims_.empty() || eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The mask drops the top bit, which marks an event sent by a client.
        if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
        if (static_cast<const xcb_key_press_event_t*>(message)->detail != code_) return false;
        // A copy: the reach may withdraw its own offer.
        const auto reach = claims_.back()->reach;
        if (reach) reach();
        // Stops Qt from handling the press further.
        return true;
    }

private:
    void hold(bool hold) {
        Display* display = x11Display();
        if (!display || !QCoreApplication::instance() || hold == (code_ != 0)) return;
        const Window root = DefaultRootWindow(display);
        if (hold) {
            const unsigned code = XKeysymToKeycode(display, XK_F6);
            if (code == 0) return;
            withXErrorsIgnored(display, [&] {
                for (unsigned mask : kLockMasks)
                    XGrabKey(display, code, mask, root, False, GrabModeAsync, GrabModeAsync);
            });
            code_ = code;
            QCoreApplication::instance()->installNativeEventFilter(this);
        } else {
            withXErrorsIgnored(display, [&] {
                for (unsigned mask : kLockMasks) XUngrabKey(display, code_, mask, root);
            });
            code_ = 0;
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }

    std::vector<Claim*> claims_;
    unsigned code_ = 0;  // the X key code held, 0 when none
};

}  // namespace

ReachKey::Offer ReachKey::offer(std::function<void()> reach) {
    auto* claim = new Claim{std::move(reach)};
    ReachKeyHolder::shared().add(claim);
    return std::shared_ptr<void>(claim, [](void* held) {
        auto* claim = static_cast<Claim*>(held);
        // Withdrawn before it is freed, so the holder keeps no dangling pointer.
        ReachKeyHolder::shared().remove(claim);
        delete claim;
    });
}

unsigned long takeInputFocus(QWidget& window) {
    Display* display = x11Display();
    if (!display) return 0;
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    const auto self = static_cast<Window>(window.winId());
    withXErrorsIgnored(display, [&] { XSetInputFocus(display, self, RevertToPointerRoot, CurrentTime); });
    return focused == self ? 0 : focused;
}

void giveInputFocusBack(QWidget& window, unsigned long before) {
    Display* display = x11Display();
    // winId() would create a native window for a widget that has none.
    if (!display || !window.testAttribute(Qt::WA_WState_Created)) return;
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    if (focused != static_cast<Window>(window.winId())) return;
    withXErrorsIgnored(display, [&] {
        // Both None (0) and PointerRoot (1) end as PointerRoot; a larger value is a real window.
        XSetInputFocus(display, before > PointerRoot ? before : PointerRoot, RevertToPointerRoot, CurrentTime);
    });
}

}  // namespace orvel::windowkit
