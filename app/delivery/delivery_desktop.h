// The desktop as text delivery sees it: the frontmost application, the accessibility tree of its
// focused field, window titles and the process's trust. The system form reads X11 (_NET_ACTIVE_WINDOW)
// and AT-SPI; tests hand in a fake. Role names are the accessibility role names the delivery rules
// are written in ("AXTextField", "AXButton", "AXWebArea", ...): the system layer maps AT-SPI roles to
// them, and converts AT-SPI character offsets to UTF-16 units, so all rules see one vocabulary.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/frontmost_application.h"
#include "app/delivery/wayland_clipboard.h"
#include "app/delivery/wayland_keyboard.h"
#include "app/runtime/clock.h"
#include "app/runtime/settings_store.h"

namespace orvel::runtime {
class Executor;
}

namespace orvel::delivery {

// Accessibility error numbers written into log lines (0 is success).
namespace AXError {
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = -25200;
inline constexpr int kCannotComplete = -25204;
inline constexpr int kAttributeUnsupported = -25205;
inline constexpr int kNoValue = -25212;
}  // namespace AXError

// The subrole of a field that masks what it holds.
inline constexpr const char* kSecureTextFieldSubrole = "AXSecureTextField";

// A range of a field's text in UTF-16 code units.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// An element's frame in screen coordinates, origin at the top left of the X screen.
struct ScreenFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenFrame&) const = default;
};

// A read that may fail with an accessibility error.
template <typename T>
struct AXResult {
    std::optional<T> value;
    int error = AXError::kSuccess;
};

class AccessibilityElement {
public:
    virtual ~AccessibilityElement() = default;
    virtual std::optional<std::int32_t> processIdentifier() const = 0;
    virtual std::optional<std::string> role() const = 0;
    // The finer kind within the role: "AXSecureTextField" for a field that masks what it holds (a
    // password entry). None where there is none or it cannot be read.
    virtual std::optional<std::string> subrole() const { return std::nullopt; }
    // The element's value when it is text.
    virtual std::optional<std::string> stringValue() const = 0;
    virtual std::optional<TextRange> selectedTextRange() const = 0;
    virtual std::optional<std::string> selectedText() const = 0;
    virtual std::optional<std::vector<std::string>> attributeNames() const = 0;
    // Whether the value may be set; none when the query itself fails.
    virtual std::optional<bool> isValueSettable() const = 0;
    virtual std::optional<ScreenFrame> frame() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual AXResult<std::shared_ptr<AccessibilityElement>> focusedUIElement() const = 0;
    virtual std::shared_ptr<AccessibilityElement> parent() const = 0;
    // A stable text naming the underlying object (equal texts: the same element).
    virtual std::string identityKey() const = 0;

    // Application elements: the switch that makes an application build its accessibility tree.
    virtual int setManualAccessibility(bool) { return AXError::kAttributeUnsupported; }
    virtual AXResult<bool> enhancedUserInterface() const { return {std::nullopt, AXError::kAttributeUnsupported}; }
    virtual int setEnhancedUserInterface(bool) { return AXError::kAttributeUnsupported; }
    virtual AXResult<std::shared_ptr<AccessibilityElement>> focusedWindow() const {
        return {std::nullopt, AXError::kAttributeUnsupported};
    }

    // Writes used by the in-place tail editor.
    virtual bool setSelectedTextRange(const TextRange&) { return false; }
    virtual bool setStringValue(const std::string&) { return false; }
    virtual bool isSelectedTextSettable() const { return false; }
    virtual bool setSelectedText(const std::string&) { return false; }
};

using ElementRef = std::shared_ptr<AccessibilityElement>;

class DeliveryDesktop {
public:
    virtual ~DeliveryDesktop() = default;
    // Whether this process acts on the desktop in front as the user's application (reads other
    // applications' fields, posts keys). Not (a test of the composition root beside the user's
    // session): every accessibility operation of delivery yields nothing.
    virtual bool actsOnDesktop() const = 0;
    // Whether this process may read other applications' fields and post synthetic keys.
    virtual bool isAccessibilityTrusted() const = 0;
    virtual std::int32_t ownProcessIdentifier() const = 0;
    // The application owning the active window; none when there is none.
    virtual std::optional<FrontmostApplication> frontmostApplication() const = 0;
    // Only the process of the frontmost application (asked before every paste: kept cheap).
    virtual std::optional<std::int32_t> frontmostProcessIdentifier() const {
        auto app = frontmostApplication();
        if (!app) return std::nullopt;
        return app->processIdentifier;
    }
    virtual std::optional<FrontmostApplication> runningApplication(std::int32_t pid) const = 0;
    virtual ElementRef applicationElement(std::int32_t pid) = 0;
    // The focused element anywhere on the desktop.
    virtual ElementRef systemWideFocusedElement() = 0;
    // Bounds every later accessibility call against a hung application.
    virtual void setMessagingTimeout(double seconds) = 0;
    // The title of the given application's focused (active) window.
    virtual std::optional<std::string> focusedWindowTitle(std::int32_t pid) const = 0;
    // The window that receives the keyboard now (the window system's id); none without a window
    // system or while no window has the keyboard.
    virtual std::optional<std::uint64_t> keyboardWindow() const { return std::nullopt; }
    // Whether the keys and the clipboard this process types by reach the window in front: not where
    // the window system sees no application window there (the bare desktop; under Wayland, a
    // native window XWayland cannot see), so that a paste would go nowhere.
    virtual bool reachesWindowInFront() const { return true; }
    // Whether the focus of this process's own window takes text (a field of its own): asked where
    // this process is the application in front, whose accessibility it cannot ask of itself (its
    // bridge answers on the thread that would wait). True where it cannot tell.
    virtual bool ownFocusTakesText() const { return true; }
    // Whether another program holds the keyboard (a screen locker, a menu, a password prompt), so
    // that keys sent now would reach it and not the window the user typed in.
    virtual bool keyboardHeldElsewhere() const { return false; }
    // Whether the user's session is locked (the desktop's screensaver says so): keys sent now would
    // reach the locker, and a notice shown now would be seen by no one.
    virtual bool sessionLocked() const { return false; }
    // Runs `then` once the screen is back; at once where it is not locked, or where this cannot tell.
    virtual void whenSessionUnlocked(std::function<void()> then) { then(); }
    // The focused element of the application whose frame is active, found through accessibility
    // alone: the field of a window the window system cannot see (a native Wayland window). None
    // where there is no such application or it has no focused element.
    virtual ElementRef activeFrameFocusedElement() { return nullptr; }
    // The process of the native Wayland window in front, which X11 does not see (sway's focused
    // window, KWin's active one): what the separator's memory of an unreadable field is kept for.
    // None where the compositor does not say.
    virtual std::optional<std::int32_t> nativeWindowProcessIdentifier() { return std::nullopt; }
    // Which native Wayland window has the keyboard, as a token that changes when another window
    // takes it (sway's focused window, KWin's active one, else the application accessibility sees
    // active); none where nothing can tell.
    virtual std::optional<std::string> nativeFocusToken() { return std::nullopt; }
};

// What delivery remembers from one delivery to the next, for as long as the context that carries
// it: the application's one context (and every copy of it) shares one memory, a new context starts
// with an empty one.
struct DeliveryMemory {
    // The last character delivered, to which application and when: the separator's stand-in for a
    // field it cannot read.
    struct Delivered {
        std::int32_t pid;
        std::string lastCharacter;
        double uptime;
    };
    std::optional<Delivered> lastDelivered;
    // The last "no readable field" probe line, written at most once per application in a while.
    struct BlindProbe {
        std::int32_t pid;
        runtime::WallTime at;
    };
    std::optional<BlindProbe> lastBlindProbe;
    // Whether an installation folder holds a Chromium runtime, by folder.
    std::map<std::string, bool> chromiumByFolder;
};

// What the field-side operations of delivery run with.
struct DeliveryContext {
    std::shared_ptr<DeliveryDesktop> desktop;
    runtime::Executor* executor = nullptr;  // the main executor: waits and hops; its clock gives time
    std::shared_ptr<runtime::SettingsStore> defaults;
    std::function<void(const std::string&)> log;  // one delivery-log line
    std::shared_ptr<DeliveryMemory> memory = std::make_shared<DeliveryMemory>();
    // The roads to a native Wayland window that X11's keys and clipboard cannot reach: the
    // compositor's keyboard and its clipboard. None outside a Wayland session.
    std::shared_ptr<WaylandKeyboard> waylandKeyboard;
    std::shared_ptr<WaylandClipboard> waylandClipboard;
    // The re-paste key the desktop binds over its native windows, as the user presses it
    // ("Super+Alt+V"); none where it binds none. Asked when a window that cannot be read first
    // takes a dictation.
    std::function<std::optional<std::string>()> rePasteKey;

    // System uptime in seconds (steady clock of the executor).
    double uptime() const;
    // Wall-clock time of the executor's clock.
    runtime::WallTime now() const;
    // Steady time of the executor's clock, for intervals and for the user's input.
    runtime::SteadyTime steadyNow() const;
    void sleep(double seconds, std::function<void()> then) const;
};

}  // namespace orvel::delivery
