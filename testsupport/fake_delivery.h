// Fakes of the desktop, keyboard and clipboard for delivery tests, all on a manual clock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/clipboard_access.h"
#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/cursor_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel::testsupport {

inline constexpr const char* kSourceID = "com.orvelapp.orvel.shell";

// One executor, one board, one settings store, a recording keyboard and a captured log.
struct Rig {
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    runtime::ManualExecutor executor{clock};
    std::shared_ptr<delivery::InMemoryPasteboard> board = std::make_shared<delivery::InMemoryPasteboard>();
    std::shared_ptr<runtime::InMemorySettingsStore> defaults = std::make_shared<runtime::InMemorySettingsStore>();
    bool trusted = true;
    bool keyboardBroken = false;
    bool layoutTurnsQWERTY = false;
    bool scriptSucceeds = true;
    delivery::ClipboardAccess::Behavior behavior = delivery::ClipboardAccess::Behavior::allow;
    // The application's hand-backs not yet confirmed, shared by every hold this rig hands out.
    std::shared_ptr<delivery::ClipboardHandBackLedger> handBacks =
        std::make_shared<delivery::ClipboardHandBackLedger>();
    struct Posted {
        delivery::KeyEvent event;
        double at;  // seconds on the manual clock
    };
    std::vector<Posted> posted;
    std::vector<bool> scriptRuns;
    int trustQueries = 0;
    std::vector<std::string> log;

    Rig() { defaults->registerDefaults({{"restoreClipboardAfterPaste", true}, {"clipboardRestoreDelay", 2.0}}); }

    double seconds() const { return std::chrono::duration<double>(clock->steadyNow().time_since_epoch()).count(); }

    delivery::CursorPaster::Environment paster() {
        auto env = delivery::CursorPaster::Environment::onExecutor(executor);
        env.pasteboard = board;
        env.defaults = defaults;
        env.isAccessibilityTrusted = [this] {
            ++trustQueries;
            return trusted;
        };
        env.makeKeyEvent = [this](std::uint16_t code, bool down) -> std::optional<delivery::KeyEvent> {
            if (keyboardBroken) return std::nullopt;
            return delivery::KeyEvent{code, down, 0};
        };
        env.postKeyEvent = [this](const delivery::KeyEvent& e) { posted.push_back({e, seconds()}); };
        env.commandSwitchesLayoutToQWERTY = [this] { return layoutTurnsQWERTY; };
        env.runSystemEventsPaste = [this](bool useKeyCode) {
            scriptRuns.push_back(useKeyCode);
            return scriptSucceeds;
        };
        env.sourceID = kSourceID;
        return env;
    }

    delivery::StreamingClipboardHold::Environment hold() {
        delivery::StreamingClipboardHold::Environment env;
        env.paster = paster();
        env.behavior = [this](const delivery::Pasteboard&) { return behavior; };
        env.log = [this](const std::string& line) { log.push_back(line); };
        env.orvelSourceID = kSourceID;
        env.uptime = [this] { return seconds(); };
        env.handBacks = handBacks;
        return env;
    }

    // The user's own clipboard: rich text with a plain-text fallback.
    void userCopies(const std::string& text) {
        delivery::PasteboardItem item;
        item.entries.emplace_back("text/html", delivery::bytesOf("<b>" + text + "</b>"));
        item.entries.emplace_back(delivery::PasteboardType::kPlainText, delivery::bytesOf(text));
        board->simulateExternalWrite({item});
    }

    void run(double secondsToAdvance = 0) {
        executor.runUntilIdle();
        if (secondsToAdvance > 0) executor.advance(runtime::Seconds(secondsToAdvance));
    }

    bool logHas(const std::string& prefix) const {
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// A scripted accessibility element.
struct FakeElement final : delivery::AccessibilityElement {
    std::optional<std::int32_t> pid;
    std::optional<std::string> roleName;
    std::optional<std::string> subroleName;
    std::optional<std::string> value;
    std::optional<delivery::TextRange> selection;
    std::optional<std::string> selected;
    std::optional<std::vector<std::string>> names = std::vector<std::string>{};
    std::optional<bool> settable = false;
    std::optional<delivery::ScreenFrame> rect;
    std::optional<std::string> titleText;
    delivery::AXResult<delivery::ElementRef> focused{std::nullopt, delivery::AXError::kNoValue};
    delivery::ElementRef parentElement;
    int manualAccessibilityAnswer = delivery::AXError::kSuccess;
    delivery::AXResult<bool> enhanced{false, delivery::AXError::kSuccess};
    int enhancedSets = 0;
    delivery::AXResult<delivery::ElementRef> window{std::nullopt, delivery::AXError::kNoValue};

    std::optional<std::int32_t> processIdentifier() const override { return pid; }
    std::optional<std::string> role() const override { return roleName; }
    std::optional<std::string> subrole() const override { return subroleName; }
    std::optional<std::string> stringValue() const override { return value; }
    std::optional<delivery::TextRange> selectedTextRange() const override { return selection; }
    std::optional<std::string> selectedText() const override { return selected; }
    std::optional<std::vector<std::string>> attributeNames() const override { return names; }
    std::optional<bool> isValueSettable() const override { return settable; }
    std::optional<delivery::ScreenFrame> frame() const override { return rect; }
    std::optional<std::string> title() const override { return titleText; }
    delivery::AXResult<delivery::ElementRef> focusedUIElement() const override { return focused; }
    delivery::ElementRef parent() const override { return parentElement; }
    std::string identityKey() const override { return std::to_string(reinterpret_cast<std::uintptr_t>(this)); }
    int setManualAccessibility(bool) override { return manualAccessibilityAnswer; }
    delivery::AXResult<bool> enhancedUserInterface() const override { return enhanced; }
    int setEnhancedUserInterface(bool) override {
        ++enhancedSets;
        return delivery::AXError::kSuccess;
    }
    delivery::AXResult<delivery::ElementRef> focusedWindow() const override { return window; }

    // The accessibility insert at the caret: refused (`insertAnswer` false), or accepted and, where
    // `insertApplies`, put in place of the selection (ASCII offsets) with the caret after it, or
    // before it where not `caretFollowsInsert` (GTK 4's entry). `caretSettable`: the caret takes a
    // new place when asked.
    bool selectedTextSettable = false;
    bool insertAnswer = true;
    bool insertApplies = true;
    bool caretFollowsInsert = true;
    bool caretSettable = false;
    std::vector<std::string> inserts;
    bool setSelectedTextRange(const delivery::TextRange& range) override {
        if (!caretSettable) return false;
        selection = range;
        return true;
    }
    bool isSelectedTextSettable() const override { return selectedTextSettable; }
    bool setSelectedText(const std::string& replacement) override {
        inserts.push_back(replacement);
        if (!insertAnswer) return false;
        if (!insertApplies || !value) return true;
        const auto at = selection.value_or(delivery::TextRange{static_cast<std::int64_t>(value->size()), 0});
        value->replace(static_cast<std::size_t>(at.location), static_cast<std::size_t>(at.length), replacement);
        selection = delivery::TextRange{
            at.location + (caretFollowsInsert ? static_cast<std::int64_t>(replacement.size()) : 0), 0};
        return true;
    }
};

inline std::shared_ptr<FakeElement> textField(std::int32_t pid, std::string value,
                                              std::optional<delivery::TextRange> selection = std::nullopt) {
    auto e = std::make_shared<FakeElement>();
    e->pid = pid;
    e->roleName = "AXTextField";
    e->value = std::move(value);
    e->selection = selection;
    e->names = std::vector<std::string>{"AXValue", "AXSelectedTextRange"};
    e->settable = true;
    return e;
}

struct FakeDesktop final : delivery::DeliveryDesktop {
    bool acts = true;  // actsOnDesktop()
    bool trusted = true;
    std::int32_t ownPid = 1;
    std::optional<delivery::FrontmostApplication> frontmost;
    std::map<std::int32_t, std::shared_ptr<FakeElement>> applications;
    delivery::ElementRef systemFocus;
    std::map<std::int32_t, std::string> titles;
    // Titles handed out one per read, before `titles` is used (a page that changes its title).
    std::vector<std::optional<std::string>> titleSequence;
    int titleReads = 0;
    std::vector<double> timeouts;
    // Whether the keys reach the window in front (not: the bare desktop, a native Wayland window).
    bool windowInFront = true;
    // When set, an application another one replaced in front still runs (behind it).
    bool keepsEarlierRunning = false;
    std::map<std::int32_t, delivery::FrontmostApplication> behind;

    bool actsOnDesktop() const override { return acts; }
    bool isAccessibilityTrusted() const override { return trusted; }
    std::int32_t ownProcessIdentifier() const override { return ownPid; }
    std::optional<delivery::FrontmostApplication> frontmostApplication() const override { return frontmost; }
    bool reachesWindowInFront() const override { return windowInFront; }
    // Whether this process's own window, where it is in front, has a field of its own focused.
    bool ownFocusTakesTextAnswer = true;
    bool ownFocusTakesText() const override { return ownFocusTakesTextAnswer; }
    // Another program holds the keyboard (a screen locker).
    bool keyboardHeld = false;
    bool keyboardHeldElsewhere() const override { return keyboardHeld; }
    // The focused element of the active frame as accessibility alone finds it.
    delivery::ElementRef activeFrameFocus;
    delivery::ElementRef activeFrameFocusedElement() override { return activeFrameFocus; }
    // The process of the native Wayland window in front, as the compositor names it.
    std::optional<std::int32_t> nativeWindowPid;
    std::optional<std::int32_t> nativeWindowProcessIdentifier() override { return nativeWindowPid; }
    // Which native window has the keyboard, as the compositor tells it.
    std::optional<std::string> focusToken;
    std::optional<std::string> nativeFocusToken() override { return focusToken; }
    // The X11 window that has the keyboard.
    std::optional<std::uint64_t> x11KeyboardWindow;
    std::optional<std::uint64_t> keyboardWindow() const override { return x11KeyboardWindow; }
    std::optional<delivery::FrontmostApplication> runningApplication(std::int32_t pid) const override {
        if (frontmost && frontmost->processIdentifier == pid) return frontmost;
        if (const auto it = behind.find(pid); it != behind.end()) return it->second;
        return std::nullopt;
    }
    delivery::ElementRef applicationElement(std::int32_t pid) override {
        auto it = applications.find(pid);
        return it == applications.end() ? nullptr : it->second;
    }
    delivery::ElementRef systemWideFocusedElement() override { return systemFocus; }
    void setMessagingTimeout(double seconds) override { timeouts.push_back(seconds); }
    std::optional<std::string> focusedWindowTitle(std::int32_t pid) const override {
        auto* self = const_cast<FakeDesktop*>(this);
        const int index = self->titleReads++;
        if (index < static_cast<int>(titleSequence.size())) return titleSequence[index];
        auto it = titles.find(pid);
        if (it == titles.end()) return std::nullopt;
        return it->second;
    }

    // An application in front whose focused element is `field`.
    std::shared_ptr<FakeElement> bringToFront(std::int32_t pid, const std::string& id, delivery::ElementRef field) {
        delivery::FrontmostApplication app;
        app.processIdentifier = pid;
        app.bundleIdentifier = id;
        app.localizedName = id;
        if (keepsEarlierRunning && frontmost) behind[frontmost->processIdentifier] = *frontmost;
        behind.erase(pid);
        frontmost = app;
        auto appElement = std::make_shared<FakeElement>();
        appElement->pid = pid;
        appElement->roleName = "AXApplication";
        if (field) appElement->focused = {field, delivery::AXError::kSuccess};
        applications[pid] = appElement;
        return appElement;
    }
};

struct FieldRig {
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    runtime::ManualExecutor executor{clock};
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<runtime::InMemorySettingsStore> defaults = std::make_shared<runtime::InMemorySettingsStore>();
    std::shared_ptr<delivery::DeliveryMemory> memory = std::make_shared<delivery::DeliveryMemory>();
    std::vector<std::string> log;

    // Every context of one rig shares its memory, as the application's copies of its one context do.
    delivery::DeliveryContext context() {
        delivery::DeliveryContext c;
        c.desktop = desktop;
        c.executor = &executor;
        c.defaults = defaults;
        c.memory = memory;
        c.log = [this](const std::string& line) { log.push_back(line); };
        return c;
    }
};

}  // namespace orvel::testsupport
