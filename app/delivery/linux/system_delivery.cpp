/*
 * Ties text delivery to the Linux desktop: it tells which application and window have the
 * keyboard, and builds the environments that paste there. An X11 window's pid leads to /proc, and
 * what is found there is matched against the installed desktop entries. paster() turns a paste
 * chord's key events into XTest keys, hold() wraps that paster for streaming, and context() joins
 * the desktop with the session's Wayland keyboard and clipboard. `actsOnDesktop` false keeps the
 * paster untrusted and leaves the Wayland roads unset. The executor is kept as a bare pointer, so
 * it must outlive what is built here.
 */
#include "app/delivery/linux/system_delivery.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/linux/atspi_accessibility.h"
#include "app/delivery/linux/kwin_active_window.h"
#include "app/delivery/linux/qt_clipboard_pasteboard.h"
#include "app/delivery/linux/screen_lock_watch.h"
#include "app/delivery/linux/qt_own_focus.h"
#include "app/delivery/linux/virtual_keyboard_typist.h"
#include "app/delivery/linux/wayland_roads.h"
#include "app/delivery/linux/x11_window_system.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/desktop_session.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel::delivery {

namespace fs = std::filesystem;

namespace {

constexpr int kScriptChordStepMilliseconds = 10;

// A missing or empty file gives none, while a blank first line gives an empty string. getline
// drops the newline that ends the name in /proc's comm.
std::optional<std::string> readFirstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// GIO_LAUNCHED_DESKTOP_FILE names the desktop file a GLib launcher started the process from.
std::optional<fs::path> launchedDesktopFile(std::int32_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string all = buffer.str();
    const std::string key = "GIO_LAUNCHED_DESKTOP_FILE=";
    // environ is one run of entries separated by zero bytes. With `A=1` first, `end` is 3 and the
    // next entry starts at 4. The name must stand at an entry's start, so a value that merely
    // contains it is not taken; a last entry without its zero byte is still read.
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        const std::string entry = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (entry.rfind(key, 0) == 0) return fs::path(entry.substr(key.size()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// A key code lent a chord's letter stays lent this long after the chord: the target's toolkit may
// read the keymap from the server when it takes the mapping's notice, which it does only just
// before it handles the key.
constexpr double kLentKeySeconds = 2.0;

void giveBackLentKeysLater(runtime::Executor& executor, const std::shared_ptr<X11WindowSystem>& x11) {
    // The count is read now, at the chord's end, so giveBackLentKeys() gets the uses as of this
    // chord and not as of two seconds later. The task's shared pointer keeps the window system
    // alive until then.
    const std::uint64_t uses = x11->lentKeyUses();
    executor.postAfter(std::chrono::duration<double>(kLentKeySeconds), [x11, uses] { x11->giveBackLentKeys(uses); });
}

}  // namespace

SystemDeliveryDesktop::SystemDeliveryDesktop(const SystemDesktop& desktop, SystemDeliveryOptions options)
    : windows_(desktop.windows),
      accessibility_(desktop.accessibility),
      screenLock_(desktop.screenLock),
      options_(std::move(options)),
      entries_(std::make_shared<desktopentry::DesktopEntryIndex>(desktopentry::DesktopEntryIndex::standardFolders())) {}

bool SystemDeliveryDesktop::actsOnDesktop() const { return options_.actsOnDesktop; }

bool SystemDeliveryDesktop::isAccessibilityTrusted() const {
    // Linux grants no per-application trust: reading fields needs the accessibility bus, posting
    // keys needs XTest on the display.
    return windows_->hasXTest() && accessibility_->isAvailable();
}

std::int32_t SystemDeliveryDesktop::ownProcessIdentifier() const { return static_cast<std::int32_t>(::getpid()); }

// Gathers what /proc and the window tell about a process. A source may be missing: where the
// process has exited or its exe link may not be read, `exe` stays empty instead of throwing, and
// the rest still goes to the matching.
FrontmostApplication SystemDeliveryDesktop::identify(std::int32_t pid, const std::optional<std::string>& instance,
                                                     const std::optional<std::string>& wmClass) const {
    std::optional<fs::path> exe;
    std::error_code ec;
    const auto link = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    if (!ec) exe = link;
    const auto comm = readFirstLine(fs::path("/proc") / std::to_string(pid) / "comm");
    return FrontmostApplication::identify(*entries_, pid, launchedDesktopFile(pid), instance, wmClass, exe, comm);
}

std::optional<FrontmostApplication> SystemDeliveryDesktop::frontmostApplication() const {
    auto window = windows_->activeWindow();
    if (!window || !window->pid) return std::nullopt;
    return identify(*window->pid, window->wmClassInstance, window->wmClassClass);
}

// One entry per window, not per process: a program with three windows that carry its pid is listed
// three times. A window without a pid cannot be tied to a process and is left out.
std::vector<SystemDeliveryDesktop::RunningApplication> SystemDeliveryDesktop::runningApplications() const {
    std::vector<RunningApplication> out;
    for (const auto& window : windows_->clientWindows()) {
        if (!window.pid) continue;
        out.push_back({identify(*window.pid, window.wmClassInstance, window.wmClassClass), !window.isAuxiliary});
    }
    return out;
}

std::optional<std::int32_t> SystemDeliveryDesktop::frontmostProcessIdentifier() const {
    auto window = windows_->activeWindow();
    if (!window) return std::nullopt;
    return window->pid;
}

std::optional<FrontmostApplication> SystemDeliveryDesktop::runningApplication(std::int32_t pid) const {
    std::error_code ec;
    if (!fs::exists(fs::path("/proc") / std::to_string(pid), ec)) return std::nullopt;
    // The window's class is at hand only for the active window. A process in the background is
    // identified from /proc alone, so the same pid can be matched on less than while it is in
    // front.
    auto window = windows_->activeWindow();
    if (window && window->pid == pid) return identify(pid, window->wmClassInstance, window->wmClassClass);
    return identify(pid, std::nullopt, std::nullopt);
}

ElementRef SystemDeliveryDesktop::applicationElement(std::int32_t pid) {
    return accessibility_->applicationElement(pid);
}

ElementRef SystemDeliveryDesktop::systemWideFocusedElement() { return accessibility_->focusedElementAnywhere(); }

void SystemDeliveryDesktop::setMessagingTimeout(double seconds) { accessibility_->setTimeout(seconds); }

std::optional<std::string> SystemDeliveryDesktop::focusedWindowTitle(std::int32_t pid) const {
    auto window = windows_->activeWindow();
    // An active window without a pid compares unequal to any number, so its title is withheld too.
    if (!window || window->pid != pid) return std::nullopt;
    return window->title;
}

std::optional<std::uint64_t> SystemDeliveryDesktop::keyboardWindow() const {
    if (!windows_->isAvailable()) return std::nullopt;
    const auto window = windows_->activeWindow();
    if (!window) return std::nullopt;
    return window->window;
}

bool SystemDeliveryDesktop::reachesWindowInFront() const { return windows_->hasClientWindowInFront(); }

bool SystemDeliveryDesktop::ownFocusTakesText() const { return qtOwnFocusTakesText(); }

bool SystemDeliveryDesktop::keyboardHeldElsewhere() const {
    return options_.actsOnDesktop && windows_->keyboardGrabbedElsewhere();
}

bool SystemDeliveryDesktop::sessionLocked() const {
    return options_.actsOnDesktop && screenLock_ && screenLock_->locked();
}

void SystemDeliveryDesktop::whenSessionUnlocked(std::function<void()> then) {
    // Runs at once in the same two cases where sessionLocked() answers false without asking, so no
    // callback is left waiting for a watch that is not there.
    if (!options_.actsOnDesktop || !screenLock_) return then();
    screenLock_->whenUnlocked(std::move(then));
}

ElementRef SystemDeliveryDesktop::activeFrameFocusedElement() {
    if (!options_.actsOnDesktop) return nullptr;
    return accessibility_->focusedElementOfActiveFrame();
}

std::optional<std::int32_t> SystemDeliveryDesktop::nativeWindowProcessIdentifier() {
    const auto session = runtime::DesktopSession::current();
    if (!session.wayland()) return std::nullopt;
    if (session.sway()) return swayFocusedWindowProcess();
    if (session.kde()) {
        const auto window = kwinActiveWindow();
        // A pid of zero or below counts as unknown, as does the window in front on a Wayland
        // desktop other than Sway and KDE.
        if (window && window->pid > 0) return window->pid;
    }
    return std::nullopt;
}

// A string to compare, so that a change of focus shows as a different token. None means the
// question was not asked (no Wayland, or not acting on the desktop); "sway:none" means it was
// asked and no window was found. The prefix keeps one source's ids apart from another's. On KDE,
// class konsole, pid 4242 and id 7 give "kwin:konsole:4242:7", and a second window of that process
// differs in the last part.
std::optional<std::string> SystemDeliveryDesktop::nativeFocusToken() {
    const auto session = runtime::DesktopSession::current();
    if (!session.wayland() || !options_.actsOnDesktop) return std::nullopt;
    if (session.sway()) {
        const auto id = swayFocusedWindowId();
        return "sway:" + (id ? std::to_string(*id) : std::string("none"));
    }
    if (session.kde()) {
        const auto window = kwinActiveWindow();
        // The window, not the process: every konsole window, and a browser's, share one process.
        if (!window) return "kwin:none";
        return "kwin:" + window->resourceClass + ":" + std::to_string(window->pid) + ":" + window->id;
    }
    // GNOME tells an application no other window: the frame accessibility sees active, one for each
    // window where two windows of one program (every gnome-terminal's, a browser's) share a process.
    const auto frame = accessibility_->activeFrame();
    return "accessibility:" + (frame ? frame->identityKey() : std::string("none"));
}

CursorPaster::Environment SystemDelivery::paster(runtime::Executor& mainExecutor, const SystemDesktop& systemDesktop,
                                                 std::shared_ptr<Pasteboard> board,
                                                 std::shared_ptr<runtime::SettingsStore> defaults,
                                                 const SystemDeliveryOptions& options) {
    auto env = CursorPaster::Environment::onExecutor(mainExecutor);
    env.pasteboard = std::move(board);
    env.defaults = std::move(defaults);
    const bool acts = options.actsOnDesktop;
    auto x11 = systemDesktop.windows;
    // Narrower than SystemDeliveryDesktop::isAccessibilityTrusted(): pasting needs XTest alone, so
    // a missing accessibility bus does not stop it.
    env.isAccessibilityTrusted = [acts, x11] { return acts && x11->hasXTest(); };
    env.makeKeyEvent = [x11](std::uint16_t code, bool down) -> std::optional<KeyEvent> {
        if (!x11->hasXTest() || !x11->keycodeFor(code)) return std::nullopt;
        return KeyEvent{code, down, KeyEventFlags::kNone};
    };
    // XTest presses physical keys: the Control key itself carries the modifier, so the flags
    // recorded on the event need no translation. The chord's Shift is locked in the keyboard's state
    // instead of pressed: with Control+Shift as the user's layout switch (grp:ctrl_shift_toggle), a
    // Shift key pressed beside Control, before or after it, switches the layout and is no Shift.
    runtime::Executor* ex = &mainExecutor;
    // Shared, because the handler is copied along with the environment and is called once per key:
    // the group noted at Control's press must still be there at its release.
    auto groupAtChord = std::make_shared<std::optional<int>>();
    env.postKeyEvent = [x11, ex, groupAtChord](const KeyEvent& event) {
        if (event.keyCode == VirtualKey::kShift) {
            x11->lockShift(event.keyDown);
            return;
        }
        const bool chordStarts = event.keyCode == VirtualKey::kCommand && event.keyDown;
        if (chordStarts) *groupAtChord = x11->keyboardGroup();
        if (auto keycode = x11->keycodeFor(event.keyCode)) x11->chordKey(*keycode, event.keyDown);
        if (event.keyCode != VirtualKey::kCommand || event.keyDown) return;
        // Reached only at Control's release, when the chord is over. If the group was 0 at the
        // press and is 1 now, the chord itself switched the layout and 0 is set again. Where
        // either reading is missing there is nothing to compare, and the group is left as it is.
        const auto group = x11->keyboardGroup();
        if (*groupAtChord && group && *group != **groupAtChord) {
            CursorPaster::logger().error("paste chord switched the keyboard layout from group " +
                                         std::to_string(**groupAtChord) + " to " + std::to_string(*group) +
                                         "; set back");
            x11->setKeyboardGroup(**groupAtChord);
        }
        giveBackLentKeysLater(*ex, x11);
    };
    auto desktop = std::make_shared<SystemDeliveryDesktop>(systemDesktop, options);
    env.frontmostIsTerminal = [desktop] {
        const auto app = desktop->frontmostApplication();
        return app && app->isTerminalEmulator();
    };
    // xterm has no Ctrl+Shift+V; its Shift+Insert pastes the primary selection.
    env.primary = QtClipboardPasteboard::primarySelection();
    // Reads the class from the window itself, so it also answers for a window without a pid, where
    // frontmostIsTerminal says false.
    env.frontmostPastesPrimaryOnly = [x11] {
        const auto window = x11->activeWindow();
        return window && (window->wmClassClass == "XTerm" || window->wmClassClass == "UXTerm");
    };
    // No keyboard layout on Linux turns into QWERTY while the modifier is held.
    env.commandSwitchesLayoutToQWERTY = [] { return false; };
    env.runSystemEventsPaste = [acts, x11, ex](bool) {
        if (!acts || !x11->hasXTest()) return false;
        // Both keys are looked up before the first press, so a layout without a usable V does not
        // leave a lone Control press behind.
        const auto control = x11->keycodeFor(VirtualKey::kCommand);
        const auto v = x11->keycodeFor(VirtualKey::kV);
        if (!control || !v) return false;
        // The same chord with the same 10 ms steps, posted in one go.
        const std::pair<std::uint8_t, bool> steps[] = {{*control, true}, {*v, true}, {*v, false}, {*control, false}};
        // Every step goes out: a key refused or let go midway still has its key-up to end the chord.
        bool posted = true;
        for (std::size_t i = 0; i < 4; ++i) {
            // usleep counts microseconds. The three pauses between four steps block the calling
            // thread for about 30 ms.
            if (i > 0) ::usleep(kScriptChordStepMilliseconds * 1000);
            // The call stands before `&& posted` on purpose: the other way round, a refused V
            // press would short-circuit the steps after it, and Control would stay down.
            posted = x11->chordKey(steps[i].first, steps[i].second) && posted;
        }
        giveBackLentKeysLater(*ex, x11);
        return posted;
    };
    env.sourceID = options.sourceID ? options.sourceID : runtime::ProcessIdentity::bundleIdentifier();
    return env;
}

StreamingClipboardHold::Environment SystemDelivery::hold(runtime::Executor& mainExecutor,
                                                         const SystemDesktop& systemDesktop,
                                                         std::shared_ptr<Pasteboard> board,
                                                         std::shared_ptr<runtime::SettingsStore> defaults,
                                                         const SystemDeliveryOptions& options) {
    StreamingClipboardHold::Environment env;
    env.paster = paster(mainExecutor, systemDesktop, std::move(board), std::move(defaults), options);
    // X11 lets any client read the clipboard: there is no access behaviour to ask.
    env.behavior = [](const Pasteboard&) { return ClipboardAccess::Behavior::allow; };
    env.log = runtime::systemDeliveryLogWriter();
    // Taken from the finished paster, so it has to follow paster(): both then go by the same
    // source id.
    env.orvelSourceID = env.paster.sourceID;
    runtime::Executor* ex = &mainExecutor;
    // Steady time, so a change of the wall clock does not stretch or shorten what is measured with
    // it.
    env.uptime = [ex] { return std::chrono::duration<double>(ex->clock().steadyNow().time_since_epoch()).count(); };
    env.handBacks = std::make_shared<ClipboardHandBackLedger>();
    return env;
}

DeliveryContext SystemDelivery::context(runtime::Executor& mainExecutor, const SystemDesktop& systemDesktop,
                                        std::shared_ptr<runtime::SettingsStore> defaults,
                                        const SystemDeliveryOptions& options) {
    DeliveryContext c;
    c.desktop = std::make_shared<SystemDeliveryDesktop>(systemDesktop, options);
    c.executor = &mainExecutor;
    c.defaults = std::move(defaults);
    c.log = runtime::systemDeliveryLogWriter();
    // When not acting on the desktop both stay at their defaults, and the session's keyboard and
    // clipboard are not even created. `c.log` is set before, since both take it.
    if (options.actsOnDesktop) {
        c.waylandKeyboard = sessionWaylandKeyboard(mainExecutor, options.stateFolder, c.log);
        c.waylandClipboard = sessionWaylandClipboard(options.stateFolder, c.log);
    }
    return c;
}

}  // namespace orvel::delivery
