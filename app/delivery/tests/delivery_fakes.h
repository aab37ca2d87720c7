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

namespace orvel::testing {

// Given to both the paster and the hold environment, so the two write and compare under one
// identifier.
inline constexpr const char* kSourceID = "com.orvelapp.orvel.shell";

// One executor, one board, one settings store, a recording keyboard and a captured log.
struct Rig {
    // Declared before `executor`, which is built from it; members initialise in declaration order,
    // so swapping the two would hand the executor an uninitialised pointer.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualExecutor executor{clock};
    std::shared_ptr<InMemoryPasteboard> board = std::make_shared<InMemoryPasteboard>();
    std::shared_ptr<InMemorySettingsStore> defaults = std::make_shared<InMemorySettingsStore>();
    // These switches, down to `behavior`, are read through `this` each time a callback runs, so a
    // test can flip one after the environment has been built and the next call sees the new value.
    bool trusted = true;
    bool keyboardBroken = false;
    bool layoutTurnsQWERTY = false;
    bool scriptSucceeds = true;
    ClipboardAccess::Behavior behavior = ClipboardAccess::Behavior::allow;
    // The application's hand-backs not yet confirmed, shared by every hold this rig hands out.
    std::shared_ptr<ClipboardHandBackLedger> handBacks = std::make_shared<ClipboardHandBackLedger>();
    struct Posted {
        KeyEvent event;
        double at;  // seconds on the manual clock
    };
    std::vector<Posted> posted;
    std::vector<bool> scriptRuns;
    // Counts each trust check, including those answered with false.
    int trustQueries = 0;
    std::vector<std::string> log;

    Rig() {
        // `FieldRig` registers no such values, so a test built on that rig has to supply any
        // setting it depends on.
        defaults->registerDefaults({{"restoreClipboardAfterPaste", true}, {"clipboardRestoreDelay", 2.0}});
    }

    // The floating-point duration keeps fractions: a clock standing at 1500 ms reads as 1.5.
    double seconds() const {
        return std::chrono::duration<double>(clock->steadyNow().time_since_epoch()).count();
    }

    // Starts from the executor's own environment and replaces the parts a test watches or
    // controls. The callbacks capture this rig, so the environment must not outlive it. Repeated
    // calls give separate environments that still share one board, one settings store and one set
    // of records.
    CursorPaster::Environment paster() {
        auto env = CursorPaster::Environment::onExecutor(executor);
        env.pasteboard = board;
        env.defaults = defaults;
        env.isAccessibilityTrusted = [this] {
            ++trustQueries;
            return trusted;
        };
        env.makeKeyEvent = [this](std::uint16_t code, bool down) -> std::optional<KeyEvent> {
            // Stands for a key event that cannot be created; nothing reaches `posted` unless the
            // caller goes on to post an event.
            if (keyboardBroken) return std::nullopt;
            return KeyEvent{code, down, 0};
        };
        // Stamped at the moment of posting, so the gap between two entries is the delay the code
        // under test left between the keys.
        env.postKeyEvent = [this](const KeyEvent& e) { posted.push_back({e, seconds()}); };
        env.commandSwitchesLayoutToQWERTY = [this] { return layoutTurnsQWERTY; };
        env.runSystemEventsPaste = [this](bool useKeyCode) {
            // Recorded before the answer is given, so a failed run is counted too.
            scriptRuns.push_back(useKeyCode);
            return scriptSucceeds;
        };
        env.sourceID = kSourceID;
        return env;
    }

    // Builds on `paster()`, so keys, board and settings are the same as for a bare paster, and the
    // hold's uptime can be compared directly with `Posted::at`. The callbacks capture the rig here
    // as well, with the same limit on lifetime.
    StreamingClipboardHold::Environment hold() {
        StreamingClipboardHold::Environment env;
        env.paster = paster();
        env.behavior = [this](const Pasteboard&) { return behavior; };
        env.log = [this](const std::string& line) { log.push_back(line); };
        env.orvelSourceID = kSourceID;
        env.uptime = [this] { return seconds(); };
        env.handBacks = handBacks;
        return env;
    }

    // The user's own clipboard: rich text with a plain-text fallback.
    void userCopies(const std::string& text) {
        // Both forms go into one item, not two: copying "hi" gives a single item holding
        // "<b>hi</b>" and "hi". A restore that keeps only the plain text can therefore be told
        // from a full one.
        PasteboardItem item;
        item.entries.emplace_back("text/html", bytesOf("<b>" + text + "</b>"));
        item.entries.emplace_back(PasteboardType::kPlainText, bytesOf(text));
        board->simulateExternalWrite({item});
    }

    void run(double secondsToAdvance = 0) {
        // Drains the work that is ready before the clock moves, so delays started by that work
        // count from the present time and not from after the jump. With zero or a negative
        // argument the clock stays where it is.
        executor.runUntilIdle();
        if (secondsToAdvance > 0) executor.advance(Seconds(secondsToAdvance));
    }

    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test: "hold" matches "hold ended" but not "the hold ended". An empty prefix
    // matches as soon as the log has a line.
    bool logHas(const std::string& prefix) const {
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// A scripted accessibility element.
struct FakeElement final : AccessibilityElement {
    std::optional<std::int32_t> pid;
    std::optional<std::string> roleName;
    std::optional<std::string> value;
    std::optional<TextRange> selection;
    std::optional<std::string> selected;
    // An empty list means the names were read and there are none; set it to nullopt to play an
    // element whose names cannot be read. `settable` draws the same line between false and
    // nullopt.
    std::optional<std::vector<std::string>> names = std::vector<std::string>{};
    std::optional<bool> settable = false;
    std::optional<ScreenFrame> rect;
    std::optional<std::string> titleText;
    AXResult<ElementRef> focused{std::nullopt, AXError::kNoValue};
    ElementRef parentElement;
    int manualAccessibilityAnswer = AXError::kSuccess;
    AXResult<bool> enhanced{false, AXError::kSuccess};
    // Only the attempts are counted. Setting leaves `enhanced` as scripted, so a later read does
    // not reflect the value that was set.
    int enhancedSets = 0;
    AXResult<ElementRef> window{std::nullopt, AXError::kNoValue};

    std::optional<std::int32_t> processIdentifier() const override { return pid; }
    std::optional<std::string> role() const override { return roleName; }
    std::optional<std::string> stringValue() const override { return value; }
    std::optional<TextRange> selectedTextRange() const override { return selection; }
    std::optional<std::string> selectedText() const override { return selected; }
    std::optional<std::vector<std::string>> attributeNames() const override { return names; }
    std::optional<bool> isValueSettable() const override { return settable; }
    std::optional<ScreenFrame> frame() const override { return rect; }
    std::optional<std::string> title() const override { return titleText; }
    AXResult<ElementRef> focusedUIElement() const override { return focused; }
    ElementRef parent() const override { return parentElement; }
    // Identity is the object's address: two elements with equal fields still differ, and a key is
    // meaningful only while its element is alive.
    std::string identityKey() const override { return std::to_string(reinterpret_cast<std::uintptr_t>(this)); }
    int setManualAccessibility(bool) override { return manualAccessibilityAnswer; }
    AXResult<bool> enhancedUserInterface() const override { return enhanced; }
    int setEnhancedUserInterface(bool) override {
        ++enhancedSets;
        return AXError::kSuccess;
    }
    AXResult<ElementRef> focusedWindow() const override { return window; }
};

// The selected-range attribute is listed even when no selection is passed, which gives a field
// that names the attribute but returns nothing for it. `selected` is not derived from the range; a
// test that needs the selected text sets it itself.
inline std::shared_ptr<FakeElement> textField(std::int32_t pid, std::string value,
                                              std::optional<TextRange> selection = std::nullopt) {
    auto e = std::make_shared<FakeElement>();
    e->pid = pid;
    e->roleName = "AXTextField";
    e->value = std::move(value);
    e->selection = selection;
    e->names = std::vector<std::string>{"AXValue", "AXSelectedTextRange"};
    e->settable = true;
    return e;
}

struct FakeDesktop final : DeliveryDesktop {
    bool testProcess = false;
    bool trusted = true;
    // Applications meant to be foreign to this process need a pid other than this one.
    std::int32_t ownPid = 1;
    std::optional<FrontmostApplication> frontmost;
    std::map<std::int32_t, std::shared_ptr<FakeElement>> applications;
    // Independent of the applications' own focus: `bringToFront` does not update it.
    ElementRef systemFocus;
    std::map<std::int32_t, std::string> titles;
    // Titles handed out one per read, before `titles` is used (a page that changes its title).
    std::vector<std::optional<std::string>> titleSequence;
    // Counts reads for all pids together and is also the position in `titleSequence`.
    int titleReads = 0;
    std::vector<double> timeouts;

    bool isTestProcess() const override { return testProcess; }
    bool isAccessibilityTrusted() const override { return trusted; }
    std::int32_t ownProcessIdentifier() const override { return ownPid; }
    std::optional<FrontmostApplication> frontmostApplication() const override { return frontmost; }
    // Only the frontmost application counts as running; one that is merely present in
    // `applications` is not found here.
    std::optional<FrontmostApplication> runningApplication(std::int32_t pid) const override {
        if (frontmost && frontmost->processIdentifier == pid) return frontmost;
        return std::nullopt;
    }
    ElementRef applicationElement(std::int32_t pid) override {
        auto it = applications.find(pid);
        return it == applications.end() ? nullptr : it->second;
    }
    ElementRef systemWideFocusedElement() override { return systemFocus; }
    void setMessagingTimeout(double seconds) override { timeouts.push_back(seconds); }
    std::optional<std::string> focusedWindowTitle(std::int32_t pid) const override {
        // The interface makes this read const, yet each read has to advance the counter.
        auto* self = const_cast<FakeDesktop*>(this);
        const int index = self->titleReads++;
        // The sequence ignores the pid, and a nullopt in it is a real answer, not a fall-through.
        // With {"A", nullopt}, the first read gives "A", the second gives no title, and the third
        // is the first to look in `titles`.
        if (index < static_cast<int>(titleSequence.size())) return titleSequence[index];
        auto it = titles.find(pid);
        if (it == titles.end()) return std::nullopt;
        return it->second;
    }

    // An application in front whose focused element is `field`.
    std::shared_ptr<FakeElement> bringToFront(std::int32_t pid, const std::string& id, ElementRef field) {
        FrontmostApplication app;
        app.processIdentifier = pid;
        app.bundleIdentifier = id;
        app.localizedName = id;
        frontmost = app;
        auto appElement = std::make_shared<FakeElement>();
        appElement->pid = pid;
        appElement->roleName = "AXApplication";
        // With a null field the element keeps its default answer, no focused element and the
        // no-value error.
        if (field) appElement->focused = {field, AXError::kSuccess};
        applications[pid] = appElement;
        return appElement;
    }
};

struct FieldRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualExecutor executor{clock};
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<InMemorySettingsStore> defaults = std::make_shared<InMemorySettingsStore>();
    std::shared_ptr<DeliveryMemory> memory = std::make_shared<DeliveryMemory>();
    std::vector<std::string> log;

    // Every context of one rig shares its memory, as the application's copies of its one context do.
    DeliveryContext context() {
        DeliveryContext c;
        c.desktop = desktop;
        // A raw pointer into this rig, and the log callback captures the rig too, so a context
        // must not be used after the rig is gone.
        c.executor = &executor;
        c.defaults = defaults;
        c.memory = memory;
        c.log = [this](const std::string& line) { log.push_back(line); };
        return c;
    }
};

}  // namespace orvel::testing
