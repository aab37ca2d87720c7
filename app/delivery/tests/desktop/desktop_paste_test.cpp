// A whole-dictation paste on a real desktop: Xvfb, the AT-SPI bus, a Qt text field in another
// process. The text lands (read back through AT-SPI) and the user's earlier clipboard is back
// about two seconds later.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/cursor_text_paster.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/linux/system_delivery.h"
#include "app/delivery/linux/qt_clipboard_pasteboard.h"
#include "app/delivery/linux/x11_window_system.h"
#include "app/delivery/paste_verification.h"
#include "app/delivery/tests/desktop/delivery_desktop_test.h"
#include "app/delivery/whole_dictation_paste.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"

// Last: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include "orvel_build_paths.h"
#include "testsupport/keyboard_layout.h"

namespace orvel::delivery {
namespace {

using Clock = std::chrono::steady_clock;

using FieldProcess = testsupport::QtFieldWindow;

class DesktopPaste : public DeliveryDesktopTest<> {};

TEST_F(DesktopPaste, PastedTextLandsAndTheUsersClipboardComesBack) {
    const std::string earlier = "earlier clipboard 早前的";
    FieldProcess field(earlier);
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";

    const SystemDeliveryOptions options = asTheApplication();
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", true}, {"clipboardRestoreDelay", 2.0}});
    const DeliveryContext context = SystemDelivery::context(loop_, systemDesktop_, defaults, options);
    auto board = std::make_shared<QtClipboardPasteboard>();

    ASSERT_TRUE(inFront(context, field.pid())) << "the field's window is not the active one";
    ASSERT_TRUE(pumpUntil([&] { return board->plainString() == earlier; }, 5)) << "the user's copy is not readable";
    EXPECT_EQ(DeliveryTarget::gate(context, std::nullopt), DeliveryGate::ready);

    std::optional<CursorPaster::PasteResult> result;
    WholeDictationPaste::paste("hello 你好", SystemDelivery::hold(loop_, systemDesktop_, board, defaults, options),
                               [&](CursorPaster::PasteResult r) { result = r; });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 5));
    const auto pastedAt = Clock::now();
    EXPECT_EQ(result, CursorPaster::PasteResult::posted);

    // Let the field fetch the clipboard from this process before reading it back: a synchronous
    // accessibility call would keep this process from serving the clipboard to the very
    // application it asks (the shell's paster, too, waits on its event loop for the target's read).
    std::optional<std::string> typed;
    ASSERT_TRUE(pumpUntil([&] { return (typed = ask(field, "field?", "field:")) == "hello 你好"; }, 5))
        << "the field holds: " << typed.value_or("(no answer)");
    std::optional<PasteVerification::VerifyReport> verified;
    PasteVerification::lastPasteLanded(context, "hello 你好", true,
                                       [&](PasteVerification::VerifyReport r) { verified = r; });
    ASSERT_TRUE(pumpUntil([&] { return verified.has_value(); }, 10));
    EXPECT_TRUE(verified->landed());
    EXPECT_EQ(verified->verdict, PasteVerification::Verdict::landed);
    EXPECT_EQ(verified->via, PasteVerification::Via::ax);
    // The caret after the paste, in UTF-16 units, and the character before it.
    auto element = DeliveryTarget::element(context);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->selectedTextRange(), (TextRange{8, 0}));
    EXPECT_EQ(DictationSeparator::readContext(context), DictationSeparator::Context::of("好"));
    std::optional<std::string> title;
    EXPECT_TRUE(pumpUntil(
        [&] { return (title = FocusedTextField::frontmostWindowTitle(context)) == "orvel-field:hello 你好"; }, 5))
        << "window title: " << title.value_or("(none)");

    ASSERT_TRUE(pumpUntil([&] { return board->plainString() == earlier; }, 6)) << "the clipboard never came back";
    const double after = std::chrono::duration<double>(Clock::now() - pastedAt).count();
    EXPECT_GT(after, 1.7);
    EXPECT_LT(after, 3.0);
    EXPECT_EQ(ask(field, "clipboard?", "clipboard:"), earlier) << "another client sees the user's clipboard";

    pumpUntil([&] { return false; }, 0.8);  // the restore check runs 0.5 s after the hand-back
    const auto lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("clipboard: whole-dictation paste items=1 types=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("access=allow restore by CursorPaster"), std::string::npos) << lines[0];
    bool sawVerify = false, sawAfterRestore = false;
    for (const auto& l : lines) {
        sawVerify = sawVerify || l.rfind("verify: landed fieldChars=8 ", 0) == 0;
        sawAfterRestore = sawAfterRestore || l.rfind("clipboard: after restore items=1", 0) == 0;
        EXPECT_EQ(l.find("recovery"), std::string::npos) << "the paster's own hand-back delivered: " << l;
    }
    EXPECT_TRUE(sawVerify);
    EXPECT_TRUE(sawAfterRestore);
}

// Units pasted one after another, each once the previous paste reports (as the live field does),
// into a window that asks for the clipboard late: each unit lands once, in order.
TEST_F(DesktopPaste, AWindowThatReadsTheClipboardLateStillGetsEachUnitInOrder) {
    FieldProcess field("", "field", "", 700);
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";
    const SystemDeliveryOptions options = asTheApplication();
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", false}, {"clipboardRestoreDelay", 2.0}});
    const DeliveryContext context = SystemDelivery::context(loop_, systemDesktop_, defaults, options);
    ASSERT_TRUE(inFront(context, field.pid())) << "the field's window is not the active one";
    auto board = std::make_shared<QtClipboardPasteboard>();
    const auto paster = SystemDelivery::paster(loop_, systemDesktop_, board, defaults, options);

    const std::vector<std::string> units = {"We need more time. ", "Please send the report. ", "Thank you."};
    std::vector<CursorPaster::PasteResult> results;
    std::function<void(std::size_t)> pasteFrom = [&](std::size_t i) {
        if (i == units.size()) return;
        CursorPaster::pasteAtCursorAndWaitUntilPosted(units[i], false, paster, [&, i](CursorPaster::PasteResult r) {
            results.push_back(r);
            pasteFrom(i + 1);
        });
    };
    pasteFrom(0);
    ASSERT_TRUE(pumpUntil([&] { return results.size() == units.size(); }, 15));
    EXPECT_EQ(results, std::vector<CursorPaster::PasteResult>(units.size(), CursorPaster::PasteResult::posted));
    std::optional<std::string> typed;
    EXPECT_TRUE(pumpUntil(
        [&] {
            return (typed = ask(field, "field?", "field:")) == "We need more time. Please send the report. Thank you.";
        },
        5))
        << "the field holds: " << typed.value_or("(no answer)");
}

// Another application lists a format whose conversion it refuses (a broken or hung owner gives
// the same empty answer after the timeout): that format is unreadable and is not captured, so a
// hand-back never writes empty data in its place; the text beside it is captured as it is.
TEST_F(DesktopPaste, AFormatWhoseConversionFailsIsUnreadableNotEmpty) {
    testsupport::FieldWindow owner({ORVEL_TEST_REFUSING_OWNER_PROGRAM, "", ""});
    ASSERT_GT(owner.pid(), 0);
    ASSERT_TRUE(ready(owner)) << "no clipboard owner";
    QtClipboardPasteboard board;
    ASSERT_TRUE(pumpUntil([&] { return board.plainString() == "mine"; }, 5)) << "the owner's text is not readable";

    const auto items = board.items();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    std::optional<std::optional<Bytes>> refused;
    for (const auto& [type, data] : items->front().entries)
        if (type == "application/x-orvel-refused") refused = data;
    ASSERT_TRUE(refused) << "the refused format is listed";
    EXPECT_FALSE(*refused) << "captured as empty data";
    const CapturedItems captured = CursorPaster::captureItems(board);
    ASSERT_EQ(captured.size(), 1u);
    bool text = false;
    for (const auto& [type, data] : captured.front()) {
        EXPECT_NE(type, "application/x-orvel-refused");
        text = text || (type == "text/plain" && data == bytesOf("mine"));
    }
    EXPECT_TRUE(text);
}

TEST_F(DesktopPaste, FocusedButtonIsNoTextFieldAndTheApplicationHasAnIdentity) {
    FieldProcess field("", "button");
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "button never focused";
    SystemDeliveryOptions options;
    options.actsOnDesktop = true;
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    const DeliveryContext context = SystemDelivery::context(loop_, systemDesktop_, defaults, options);
    std::optional<FrontmostApplication> front;
    ASSERT_TRUE(pumpUntil(
        [&] {
            front = context.desktop->frontmostApplication();
            return front && front->processIdentifier == field.pid();
        },
        10));
    // No desktop file names the test program: its WM_CLASS stands in.
    EXPECT_EQ(front->bundleIdentifier, "orvel_delivery_test_field");
    EXPECT_FALSE(front->localizedName.empty());

    std::optional<DeliveryGate> gate;
    ASSERT_TRUE(
        pumpUntil([&] { return (gate = DeliveryTarget::gate(context, std::nullopt)) == DeliveryGate::noTextField; }, 5))
        << "a focused push button is no text field";
    EXPECT_EQ(DeliveryTarget::gate(context, field.pid() + 1), DeliveryGate::otherApp);
    defaults->set("PasteIntoNonTextTargets", true);
    EXPECT_EQ(DeliveryTarget::gate(context, std::nullopt), DeliveryGate::ready);
}

// The applications offered for the polish exclusions: every window the window manager lists, each
// identified as the application in front is; a dock such as the tray strip is not a regular one.
TEST_F(DesktopPaste, RunningApplicationsComeFromTheClientWindowsWithTheFrontApplicationsIdentity) {
    FieldProcess field("", "field");
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field));
    SystemDeliveryDesktop desktop(systemDesktop_);
    std::vector<SystemDeliveryDesktop::RunningApplication> running;
    ASSERT_TRUE(pumpUntil(
        [&] {
            running = desktop.runningApplications();
            return std::any_of(running.begin(), running.end(),
                               [&](const auto& r) { return r.application.processIdentifier == field.pid(); });
        },
        10));
    const auto entry = std::find_if(running.begin(), running.end(),
                                    [&](const auto& r) { return r.application.processIdentifier == field.pid(); });
    EXPECT_TRUE(entry->isRegular);
    EXPECT_EQ(entry->application.bundleIdentifier, "orvel_delivery_test_field");
    std::optional<FrontmostApplication> front;
    ASSERT_TRUE(pumpUntil(
        [&] { return (front = desktop.frontmostApplication()) && front->processIdentifier == field.pid(); }, 10));
    EXPECT_EQ(entry->application.bundleIdentifier, front->bundleIdentifier);
    EXPECT_EQ(entry->application.localizedName, front->localizedName);
    for (const auto& r : running) {
        if (r.application.bundleIdentifier == std::optional<std::string>("trayer")) {
            EXPECT_FALSE(r.isRegular) << "a dock";
        }
    }
}

TEST_F(DesktopPaste, ATerminalWindowGetsControlShiftVAndAnEditorControlV) {
    FieldProcess field("");
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";
    SystemDeliveryOptions options;
    options.actsOnDesktop = true;
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", false}});
    const DeliveryContext context = SystemDelivery::context(loop_, systemDesktop_, defaults, options);
    auto board = std::make_shared<QtClipboardPasteboard>();

    auto chordFor = [&](const std::string& text) {
        std::optional<CursorPaster::PasteResult> result;
        CursorPaster::pasteAtCursorAndWaitUntilPosted(
            text, false, SystemDelivery::paster(loop_, systemDesktop_, board, defaults, options),
            [&](CursorPaster::PasteResult r) { result = r; });
        std::optional<std::string> chord;
        pumpUntil(
            [&] {
                if (auto l = field.pendingLine(); l && l->rfind("chord:", 0) == 0) chord = l->substr(6);
                return chord.has_value() && result.has_value();
            },
            5);
        return chord.value_or("(none)");
    };
    ASSERT_TRUE(inFront(context, field.pid()));
    EXPECT_EQ(chordFor("echo one"), "ctrl+v");

    // The same window dressed as a terminal by its window class.
    const std::string dress =
        "for w in $(xdotool search --pid " + std::to_string(field.pid()) +
        "); do xdotool set_window --classname gnome-terminal-server --class Gnome-terminal-server $w || exit 1; done";
    ASSERT_EQ(std::system(dress.c_str()), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto front = context.desktop->frontmostApplication();
            return front && front->isTerminalEmulator();
        },
        5));
    EXPECT_EQ(chordFor("echo two"), "ctrl+shift+v");
}

// xterm has no Ctrl+Shift+V: the dictation goes on the primary selection too and Shift+Insert pastes
// it; the selection the user had in another application is handed back afterwards. The user writes
// Russian beside US with Control+Shift as the layout switch: the layout stays as it was.
TEST_F(DesktopPaste, XtermGetsTheDictationFromThePrimarySelectionAndTheUsersSelectionComesBack) {
    testsupport::KeyboardLayout layout("-layout us,ru -option grp:ctrl_shift_toggle");
    ASSERT_TRUE(layout.set());
    testsupport::X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.open());
    keyboard.lockGroup(1);
    ASSERT_TRUE(pumpUntil([&] { return keyboard.group() == 1; }, 5));
    const std::string earlier = "the user's selection";
    FieldProcess owner(earlier);
    ASSERT_GT(owner.pid(), 0);
    ASSERT_TRUE(ready(owner)) << "field never focused";
    ASSERT_EQ(ask(owner, "primary?", "primary:"), earlier);
    char folder[] = "/tmp/orvel-xterm-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string typed = std::string(folder) + "/typed";
    // What the terminal receives, character by character, as a shell would.
    testsupport::FieldWindow xterm({"xterm", "-e", "sh", "-c", "stty -icanon -echo; exec cat > '" + typed + "'"});
    ASSERT_GT(xterm.pid(), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto window = systemDesktop_.windows->activeWindow();
            return window && window->wmClassClass == std::optional<std::string>("XTerm");
        },
        10))
        << "xterm is not the active window";
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", false}, {"clipboardRestoreDelay", 1.0}});
    auto board = std::make_shared<QtClipboardPasteboard>();
    std::optional<CursorPaster::PasteResult> result;
    CursorPaster::pasteAtCursorAndWaitUntilPosted(
        "ls -l ~/Documents", false, SystemDelivery::paster(loop_, systemDesktop_, board, defaults, asTheApplication()),
        [&](CursorPaster::PasteResult r) { result = r; });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 10));
    EXPECT_EQ(result, CursorPaster::PasteResult::posted);
    auto contents = [&] {
        std::ifstream in(typed);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(pumpUntil([&] { return contents() == "ls -l ~/Documents"; }, 10))
        << "the terminal received: " << contents();
    std::optional<std::string> selection;
    EXPECT_TRUE(pumpUntil([&] { return (selection = ask(owner, "primary?", "primary:")) == earlier; }, 10))
        << "the primary selection holds: " << selection.value_or("(no answer)");
    EXPECT_EQ(keyboard.group(), 1) << "the paste switched the layout";
    xterm.stop();
    std::filesystem::remove_all(folder);
}

// The window the dictation went to closes as the chord arrives, and the focus falls to a terminal
// behind it that no one can read: nothing there says the text did not arrive, but Orvel saw the
// window go, so the dictation stays on the clipboard for the user with the notice, not the user's
// earlier copy handed back over it.
TEST_F(DesktopPaste, AWindowThatClosesAtTheChordLeavesTheDictationOnTheClipboard) {
    char folder[] = "/tmp/orvel-xterm-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string typed = std::string(folder) + "/typed";
    testsupport::FieldWindow xterm({"xterm", "-e", "sh", "-c", "stty -icanon -echo; exec cat > '" + typed + "'"});
    ASSERT_GT(xterm.pid(), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto window = systemDesktop_.windows->activeWindow();
            return window && window->wmClassClass == std::optional<std::string>("XTerm");
        },
        10))
        << "xterm is not the active window";
    const std::string earlier = "the user's earlier copy";
    FieldProcess field(earlier, "closes");
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";

    const SystemDeliveryOptions options = asTheApplication();
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", true}, {"clipboardRestoreDelay", 1.0}});
    const DeliveryContext context = SystemDelivery::context(loop_, systemDesktop_, defaults, options);
    auto board = std::make_shared<QtClipboardPasteboard>();
    ASSERT_TRUE(inFront(context, field.pid())) << "the field's window is not the active one";
    ASSERT_TRUE(pumpUntil([&] { return board->plainString() == earlier; }, 5)) << "the user's copy is not readable";

    CursorTextPaster paster(context, SystemDelivery::hold(loop_, systemDesktop_, board, defaults, options));
    std::optional<PasteReport> report;
    paster.paste("see you on Monday at nine", [&](PasteReport r) { report = r; });
    ASSERT_TRUE(pumpUntil([&] { return report.has_value(); }, 15));
    EXPECT_TRUE(report->posted);
    EXPECT_EQ(report->landed, PasteReport::Landing::no);
    EXPECT_EQ(report->notice, std::optional<std::string>(kDictationKeptOnClipboardText));
    // Once the hand-back is withheld, the clipboard holds the dictation.
    auto logged = [&](const std::string& start) {
        const auto lines = log();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(pumpUntil([&] { return logged("clipboard: hand-back withheld"); }, 5));
    EXPECT_EQ(board->plainString(), std::optional<std::string>("see you on Monday at nine"));
    const auto lines = log();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("the window that had the keyboard closed") != std::string::npos ||
               line.find("another window took the keyboard") != std::string::npos;
    })) << "no line says why the paste is doubted";
    xterm.stop();
    std::filesystem::remove_all(folder);
}

// The user holds the recording key (Right Alt) while a streamed unit is pasted: the field gets a
// plain Ctrl+V and the text, and the key is down again afterwards.
TEST_F(DesktopPaste, AHeldRecordingKeyIsLiftedAroundThePasteChord) {
    FieldProcess field("");
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";
    SystemDeliveryOptions options;
    options.actsOnDesktop = true;
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", false}});
    auto board = std::make_shared<QtClipboardPasteboard>();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int altR = XKeysymToKeycode(display, XK_Alt_R);
    auto altDown = [&] {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        return (keys[altR / 8] & (1 << (altR % 8))) != 0;
    };
    ASSERT_EQ(std::system(("xdotool keydown " + std::to_string(altR)).c_str()), 0);
    ASSERT_TRUE(altDown());

    std::optional<CursorPaster::PasteResult> result;
    CursorPaster::pasteAtCursorAndWaitUntilPosted(
        "while held", false, SystemDelivery::paster(loop_, systemDesktop_, board, defaults, options),
        [&](CursorPaster::PasteResult r) { result = r; });
    std::optional<std::string> chord;
    pumpUntil(
        [&] {
            if (auto l = field.pendingLine(); l && l->rfind("chord:", 0) == 0) chord = l->substr(6);
            return chord.has_value() && result.has_value();
        },
        5);
    EXPECT_EQ(chord.value_or("(none)"), "ctrl+v");
    std::optional<std::string> text;
    pumpUntil([&] { return (text = ask(field, "field?", "field:")) && *text == "while held"; }, 5);
    EXPECT_EQ(text.value_or("(none)"), "while held");
    EXPECT_TRUE(altDown()) << "the user's key was left released";
    std::system(("xdotool keyup " + std::to_string(altR)).c_str());
    EXPECT_FALSE(altDown());
    XCloseDisplay(display);
}

// The application's event loop is held up between the chord's V going down and its release (a
// field read that waits on the very program now asking this process for the clipboard): the keys
// are let go all the same, before the server's key repeat, and the field gets the text once. Held
// down, Control+V repeated 25 times a second and pasted the text again and again.
TEST_F(DesktopPaste, AChordHeldUpMidwayIsLetGoBeforeTheKeyRepeatPastesAgain) {
    FieldProcess field("");
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", false}});
    auto board = std::make_shared<QtClipboardPasteboard>();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int v = XKeysymToKeycode(display, XK_v), control = XKeysymToKeycode(display, XK_Control_L);
    auto down = [&](int code) {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    };
    auto env = SystemDelivery::paster(loop_, systemDesktop_, board, defaults, asTheApplication());
    bool vWentDown = false;
    env.postKeyEvent = [post = env.postKeyEvent, &vWentDown](const KeyEvent& event) {
        post(event);
        if (event.keyCode == VirtualKey::kV && event.keyDown) vWentDown = true;
    };
    std::optional<CursorPaster::PasteResult> result;
    CursorPaster::pasteAtCursorAndWaitUntilPosted("held up.", false, env,
                                                  [&](CursorPaster::PasteResult r) { result = r; });
    ASSERT_TRUE(pumpUntil([&] { return vWentDown; }, 5));
    // From here the loop runs nothing: the chord's own key-ups wait behind it.
    const auto until = Clock::now() + std::chrono::seconds(3);
    while ((down(v) || down(control)) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(down(v)) << "V still down while the loop was held up";
    EXPECT_FALSE(down(control)) << "Control still down while the loop was held up";

    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 10));
    std::optional<std::string> text;
    pumpUntil([&] { return (text = ask(field, "field?", "field:")) && !text->empty(); }, 5);
    EXPECT_EQ(text.value_or("(none)"), "held up.");
    XCloseDisplay(display);
}

TEST_F(DesktopPaste, WithoutAWindowManagerTheInputFocusNamesTheFrontmostApplication) {
    // The test desktop runs a window manager, which keeps _NET_ACTIVE_WINDOW; a bare X server has
    // none, and the keyboard focus names the window. Run the identity test on a desktop of its own
    // without a window manager.
    if (const char* wm = std::getenv("ORVEL_TEST_DESKTOP_WM"); wm && std::string(wm) == "none") GTEST_SKIP();
    const std::string command =
        std::string("ORVEL_TEST_DESKTOP_WM=none '") + ORVEL_TEST_DESKTOP_SCRIPT + "' run -- /proc/" +
        std::to_string(::getpid()) +
        "/exe --gtest_filter=DesktopPaste.FocusedButtonIsNoTextFieldAndTheApplicationHasAnIdentity"
        " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace orvel::delivery
