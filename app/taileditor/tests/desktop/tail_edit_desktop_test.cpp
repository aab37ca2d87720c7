// The tail editor on a real desktop: Xvfb, the AT-SPI bus, a Qt line field, a Qt multi-line editor
// and a GTK 3 text view, each in a process of its own. A raw tail is replaced in place (no
// selection left, caret at the end, the user's clipboard untouched); a key the user typed (xdotool,
// which types through XTest like VNC or an on-screen keyboard) just before the call makes it stand
// down, one typed a second earlier does not. Screenshots go to the build's screenshots folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/linux/system_audio.h"
#include "app/audio/user_input_monitor.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/linux/system_delivery.h"
#include "app/delivery/linux/qt_clipboard_pasteboard.h"
#include "app/delivery/tests/desktop/delivery_desktop_test.h"
#include "app/delivery/user_input_watch.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/taileditor/cursor_tail_editor.h"
#include "testsupport/shell_command.h"
#include "app/text/unicode_text.h"
#include "orvel_build_paths.h"

namespace orvel::taileditor {

using delivery::AccessibilityElement;
using delivery::AXResult;
using delivery::BlindFieldMemo;
using delivery::DeliveryContext;
using delivery::DeliveryDesktop;
using delivery::DeliveryDesktopTest;
using delivery::DeliveryTarget;
using delivery::ElementRef;
using delivery::FrontmostApplication;
using delivery::QtClipboardPasteboard;
using delivery::ScreenFrame;
using delivery::SystemDelivery;
using delivery::SystemDeliveryOptions;
using delivery::TextRange;
using delivery::UserInputWatch;
namespace PasteboardType = delivery::PasteboardType;
namespace {

using SteadyClock = std::chrono::steady_clock;

using FieldProcess = testsupport::FieldWindow;

// The real desktop, except that no field offers a settable selected text: the tail editor then
// selects the tail and pastes over it with a real Ctrl+V, as in fields without editable text.
class NoDirectWriteElement final : public AccessibilityElement {
public:
    // A decorator around another element: calls go through to inner_ unchanged except that
    // isSelectedTextSettable is refused and the elements from focusedUIElement and parent come
    // back wrapped. inner_ is used without a null check, so build instances through wrap.
    explicit NoDirectWriteElement(ElementRef inner) : inner_(std::move(inner)) {}
    // A null element stays null instead of becoming a wrapper around nothing, so callers that
    // compare the result with nullptr, as the tests do while waiting for a field, still work.
    static ElementRef wrap(ElementRef e) { return e ? std::make_shared<NoDirectWriteElement>(std::move(e)) : nullptr; }
    std::optional<std::int32_t> processIdentifier() const override { return inner_->processIdentifier(); }
    std::optional<std::string> role() const override { return inner_->role(); }
    std::optional<std::string> stringValue() const override { return inner_->stringValue(); }
    std::optional<TextRange> selectedTextRange() const override { return inner_->selectedTextRange(); }
    std::optional<std::string> selectedText() const override { return inner_->selectedText(); }
    std::optional<std::vector<std::string>> attributeNames() const override { return inner_->attributeNames(); }
    std::optional<bool> isValueSettable() const override { return inner_->isValueSettable(); }
    std::optional<ScreenFrame> frame() const override { return inner_->frame(); }
    std::optional<std::string> title() const override { return inner_->title(); }
    AXResult<ElementRef> focusedUIElement() const override {
        auto r = inner_->focusedUIElement();
        // The focused element has to be wrapped too, or a caller that starts at the application
        // element would reach the real field and see its own answer about settable selected text.
        // A failed lookup has no value and passes through as it is.
        if (r.value) r.value = wrap(*r.value);
        return r;
    }
    ElementRef parent() const override { return wrap(inner_->parent()); }
    // A new wrapper is made on each lookup, so two wrappers of the same field are different
    // objects. The key comes from the inner element, so they still compare as one field by key.
    std::string identityKey() const override { return inner_->identityKey(); }
    int setManualAccessibility(bool on) override { return inner_->setManualAccessibility(on); }
    AXResult<bool> enhancedUserInterface() const override { return inner_->enhancedUserInterface(); }
    int setEnhancedUserInterface(bool on) override { return inner_->setEnhancedUserInterface(on); }
    AXResult<ElementRef> focusedWindow() const override { return inner_->focusedWindow(); }
    bool setSelectedTextRange(const TextRange& r) override { return inner_->setSelectedTextRange(r); }
    bool setStringValue(const std::string& v) override { return inner_->setStringValue(v); }
    // This answer is what takes the editor off the direct write. Selecting a range and reading the
    // text still reach the real field, which the select-and-paste route needs.
    bool isSelectedTextSettable() const override { return false; }

private:
    ElementRef inner_;
};

// Wraps the elements handed out by applicationElement and systemWideFocusedElement, the two ways
// into the element tree from here. Other calls are forwarded, so process ids, the active
// application and window titles are the real ones.
class NoDirectWriteDesktop final : public DeliveryDesktop {
public:
    explicit NoDirectWriteDesktop(std::shared_ptr<DeliveryDesktop> inner) : inner_(std::move(inner)) {}
    bool actsOnDesktop() const override { return inner_->actsOnDesktop(); }
    bool isAccessibilityTrusted() const override { return inner_->isAccessibilityTrusted(); }
    std::int32_t ownProcessIdentifier() const override { return inner_->ownProcessIdentifier(); }
    std::optional<FrontmostApplication> frontmostApplication() const override { return inner_->frontmostApplication(); }
    std::optional<std::int32_t> frontmostProcessIdentifier() const override {
        return inner_->frontmostProcessIdentifier();
    }
    std::optional<FrontmostApplication> runningApplication(std::int32_t pid) const override {
        return inner_->runningApplication(pid);
    }
    ElementRef applicationElement(std::int32_t pid) override {
        return NoDirectWriteElement::wrap(inner_->applicationElement(pid));
    }
    ElementRef systemWideFocusedElement() override {
        return NoDirectWriteElement::wrap(inner_->systemWideFocusedElement());
    }
    void setMessagingTimeout(double seconds) override { inner_->setMessagingTimeout(seconds); }
    std::optional<std::string> focusedWindowTitle(std::int32_t pid) const override {
        return inner_->focusedWindowTitle(pid);
    }

private:
    std::shared_ptr<DeliveryDesktop> inner_;
};

// One field program under test. The name also goes into the test name, the screenshot files and
// the clipboard text, and the tests compare it with "qt-line" to choose single-line or multi-line
// text, so renaming that entry changes the text it is given.
struct FieldKind {
    const char* name;
    std::vector<std::string> argv;  // the program and its arguments, before the initial text
};

// Each entry leaves out the initial text because open() appends it as the last argument. A new
// entry needs a program that takes its text there and answers the same "field?" question.
std::vector<FieldKind> fieldKinds() {
    return {
        {"qt-line", {ORVEL_TEST_FIELD_PROGRAM, "", "field"}},
        {"qt-multiline", {ORVEL_TEST_FIELD_PROGRAM, "", "multiline"}},
        {"gtk-textview", {"/usr/bin/python3", ORVEL_GTK_FIELD_SCRIPT}},
    };
}

// Joins a real input monitor, a clipboard and a settings store to the tail editor. The monitor
// stamps keys into watch_, editor() hands that same watch to the editor, and replace() runs one
// attempt to its end, so a key sent by xdotool can reach the editor's decision.
class TailEditDesktop : public DeliveryDesktopTest<::testing::TestWithParam<FieldKind>> {
protected:
    void SetUp() override {
        DeliveryDesktopTest::SetUp();
        // A skip inside the base SetUp returns from that function only, so it is checked again
        // here before anything touches the desktop.
        if (IsSkipped()) return;
        board_ = std::make_shared<QtClipboardPasteboard>();
        const auto inputEvents = [ownKeys = systemDesktop_.ownKeys] {
            return audio::SystemAudio::globalInputEvents(ownKeys);
        };
        // The callback holds its own shared pointer to the watch, so the watch lives at least as
        // long as the monitor can call it.
        monitor_ = std::make_unique<audio::UserInputMonitor>(inputEvents, [watch = watch_] { watch->noteInput(); });
        monitor_->start();
        ASSERT_TRUE(monitor_->isInstalled());
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when monitor_ is still null. The monitor stops
        // before the base class takes its part of the fixture down.
        if (monitor_) monitor_->stop();
        DeliveryDesktopTest::TearDown();
    }

    // Starts the field with the given text and waits for it to be ready. A field that never gets
    // focus is recorded as a failure, but the process is still returned, since a fatal assertion
    // cannot be used in a function that returns a value.
    std::unique_ptr<FieldProcess> open(const std::string& initial) {
        auto argv = GetParam().argv;
        argv.push_back(initial);
        auto field = std::make_unique<FieldProcess>(argv);
        EXPECT_TRUE(ready(*field)) << "field never focused";
        return field;
    }

    // The answer is a single line, with a line break in the text written as a backslash and an n;
    // these are turned back into real line breaks so the result compares directly with the
    // expected text. No answer gives nullopt, which equals no expected text.
    std::optional<std::string> fieldText(FieldProcess& field) {
        const auto answer = ask(field, "field?", "field:");
        if (!answer) return std::nullopt;
        return text::replaceAll(*answer, "\\n", "\n");
    }

    // The editor gets plain pointers to watch_ and blindFields_, so it must not outlive the
    // fixture; the tests keep it in a local variable. The context is taken at this call, so a test
    // that swaps ctx.desktop has to do so first.
    std::shared_ptr<CursorTailEditor> editor(const DeliveryContext& context) {
        SystemDeliveryOptions options;
        options.actsOnDesktop = true;
        options.sourceID = "com.orvelapp.orvel.shell";
        CursorTailEditor::Environment env;
        env.context = context;
        env.paster = SystemDelivery::paster(loop_, systemDesktop_, board_, defaults_, options);
        env.watch = watch_.get();
        env.blindFields = &blindFields_;
        return CursorTailEditor::make(env);
    }

    DeliveryContext context() {
        SystemDeliveryOptions options;
        options.actsOnDesktop = true;
        return SystemDelivery::context(loop_, systemDesktop_, defaults_, options);
    }

    // The user presses Shift (no change to the field) through XTest and the watch has seen it.
    void userPressesAKey() {
        // The stamp is read before the key is sent, so a change proves that this press was seen
        // and not an earlier one. It may be empty before the first press, and the comparison
        // covers that too.
        const auto before = watch_->lastInput();
        ASSERT_EQ(std::system("xdotool key shift"), 0);
        ASSERT_TRUE(pumpUntil([&] { return watch_->lastInput() != before; }, 3))
            << "the input watch never saw the user's key";
    }

    void screenshot(const std::string& name) {
        testsupport::screenshotTo(ORVEL_DELIVERY_SCREENSHOT_DIR, name + ".png");
    }

    // Turns the callback into a three-way result: true for replaced, false for not replaced, and
    // nullopt when no callback came within 15 seconds. An expected false therefore cannot be met
    // by a timeout.
    std::optional<bool> replace(CursorTailEditor& e, const std::string& old, const std::string& replacement,
                                const std::string& ledger) {
        std::optional<bool> result;
        e.replaceTail(old, replacement, ledger, [&](bool ok) { result = ok; });
        pumpUntil([&] { return result.has_value(); }, 15);
        return result;
    }

    // Looks for a line that starts with the prefix, not one that merely contains it. This keeps
    // the routes apart: "replaceTail: ok (chars" does not match "replaceTail: ok via AX write".
    bool logged(const std::string& prefix) const {
        for (const auto& l : log())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string logText() const {
        std::string all;
        for (const auto& l : log()) all += l + "\n";
        return all;
    }

    // The user's keys as the application's watch sees them, and its blind-field memo.
    std::shared_ptr<UserInputWatch> watch_ = std::make_shared<UserInputWatch>();
    // Belongs to the fixture, and a fixture is made anew for each test, so nothing remembered
    // about one field carries over to the next.
    BlindFieldMemo blindFields_;
    std::unique_ptr<audio::UserInputMonitor> monitor_;
    std::shared_ptr<QtClipboardPasteboard> board_;  // made once the application object exists
    // The context and the paster share this store and so read the same settings. It lives in
    // memory, so a run leaves no saved settings behind.
    std::shared_ptr<runtime::InMemorySettingsStore> defaults_ = std::make_shared<runtime::InMemorySettingsStore>();
};

TEST_P(TailEditDesktop, ARawTailIsReplacedInPlaceAndTheUsersKeyJustBeforeMakesItStandDown) {
    const bool multi = std::string(GetParam().name) != "qt-line";
    // The line field gets a space where the others get a line break. Both forms are 32 UTF-16
    // units long, so the expected caret position is the same for all three fields.
    const std::string before = multi ? "Dear Ann,\nthanks for the notes. " : "Dear Ann, thanks for the notes. ";
    const std::string raw = "see you tmrw";
    auto field = open(before + raw);
    const DeliveryContext ctx = context();
    // The field can report ready before the window manager has made its window the active one, so
    // the test waits for the process id to match before it looks for the element.
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto front = ctx.desktop->frontmostApplication();
            return front && front->processIdentifier == field->pid();
        },
        10))
        << "the field's window is not the active one";
    ASSERT_TRUE(pumpUntil([&] { return DeliveryTarget::element(ctx) != nullptr; }, 10)) << "no accessible field";
    // The field's name makes the text different for each parameter, so a copy left over from
    // another field's run cannot satisfy the clipboard check at the end.
    const std::string usersCopy = std::string("the user's own copy ") + GetParam().name;
    board_->clearContents();
    board_->setString(usersCopy, PasteboardType::kPlainText);
    ASSERT_TRUE(pumpUntil([&] { return board_->plainString() == usersCopy; }, 5));
    auto e = editor(ctx);

    // A key right before the call: the attempt stands down and nothing changes.
    userPressesAKey();
    const double gap =
        std::chrono::duration<double>(runtime::SystemClock::shared()->steadyNow() - *watch_->lastInput()).count();
    // Checks the test's own timing. The stand-down window is 400 ms, so a key less than 200 ms old
    // leaves at least half of it for the call to begin; on a slow machine this fails here and not
    // as a puzzling replacement below.
    ASSERT_LT(gap, 0.2);
    EXPECT_EQ(replace(*e, raw, "See you tomorrow.", before + raw), false);
    EXPECT_TRUE(logged("replaceTail: not selecting — he pressed a key or clicked within the last 400 ms (ticket 438)"))
        << logText();
    EXPECT_EQ(fieldText(*field), before + raw);
    screenshot(std::string("tail-edit-stood-down-") + GetParam().name);

    // A key a second earlier: replaced in place.
    logs_.clear();
    userPressesAKey();
    // The condition is never true, so this waits the full second while events keep being handled.
    // One second is well past the 400 ms window, so the key no longer counts as recent.
    pumpUntil([] { return false; }, 1.0);
    const std::string polished = "See you tomorrow — 明天见 😀.";
    EXPECT_EQ(replace(*e, raw, polished, before + raw), true) << logText();
    const std::string after = before + polished;
    std::optional<std::string> shown;
    // The assignment inside the condition keeps the last text read, so a failure prints what the
    // field really showed.
    EXPECT_TRUE(pumpUntil([&] { return (shown = fieldText(*field)) == after; }, 5)) << shown.value_or("(none)");
    auto element = DeliveryTarget::element(ctx);
    ASSERT_TRUE(element);
    // Offsets are in UTF-16 units: 32 for the text before, plus 26 for the polished tail, puts the
    // caret at 58 with length 0. The emoji takes two units here but counts as one character in the
    // log, which is why the log says 25.
    EXPECT_EQ(element->selectedTextRange(), (TextRange{static_cast<std::int64_t>(text::utf16Length(after)), 0}))
        << "a selection was left up, or the caret is not at the end";
    EXPECT_EQ(board_->plainString(), usersCopy) << logText();
    // The same editor made both attempts. Neither the stand-down, which left the text alone, nor
    // the finished replacement may leave a note that says text was written.
    EXPECT_EQ(e->standDownNote()->outcome(), TailStandDownNote::Outcome::nothingWritten);
    screenshot(std::string("tail-edit-replaced-") + GetParam().name);
    EXPECT_TRUE(logged("replaceTail: ok via AX write, no selection left up (chars 12 -> 25) (ticket 438)"))
        << logText();
}

TEST_P(TailEditDesktop, WithoutADirectWriteTheTailIsSelectedAndPastedOver) {
    const bool multi = std::string(GetParam().name) != "qt-line";
    const std::string before = multi ? "Dear Ann,\nthanks for the notes. " : "Dear Ann, thanks for the notes. ";
    const std::string raw = "see you tmrw";
    auto field = open(before + raw);
    DeliveryContext ctx = context();
    // Swapped before editor() is called, so the editor looks at fields through the wrapper. The
    // paster is still built from the real desktop, so its keystroke goes to the real window.
    ctx.desktop = std::make_shared<NoDirectWriteDesktop>(ctx.desktop);
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto front = ctx.desktop->frontmostApplication();
            return front && front->processIdentifier == field->pid();
        },
        10))
        << "the field's window is not the active one";
    ASSERT_TRUE(pumpUntil([&] { return DeliveryTarget::element(ctx) != nullptr; }, 10)) << "no accessible field";
    auto e = editor(ctx);
    const std::string polished = "See you tomorrow — 明天见 😀.";
    EXPECT_EQ(replace(*e, raw, polished, before + raw), true) << logText();
    // The plain "ok" followed by the counts shows that the paste route ran; a direct write logs
    // "ok via AX write" and would fail this prefix even though the text came out right.
    EXPECT_TRUE(logged("replaceTail: ok (chars 12 -> 25)")) << logText();
    const std::string after = before + polished;
    std::optional<std::string> shown;
    EXPECT_TRUE(pumpUntil([&] { return (shown = fieldText(*field)) == after; }, 5)) << shown.value_or("(none)");
    auto element = DeliveryTarget::element(ctx);
    ASSERT_TRUE(element);
    // As with the direct write, the caret belongs at 58 with nothing selected: pasting over the
    // selected tail must use the selection up.
    EXPECT_EQ(element->selectedTextRange(), (TextRange{static_cast<std::int64_t>(text::utf16Length(after)), 0}));
    // The guarded paste leaves the polished text on the board: handing the user's clipboard back
    // is the caller's checkpoint's work.
    EXPECT_EQ(board_->plainString(), polished);
    EXPECT_EQ(e->standDownNote()->outcome(), TailStandDownNote::Outcome::nothingWritten);
    screenshot(std::string("tail-edit-pasted-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Fields, TailEditDesktop, ::testing::ValuesIn(fieldKinds()),
                         [](const ::testing::TestParamInfo<FieldKind>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "qt-line" becomes "qt_line" here. The parameter itself keeps its
                             // hyphen for file names and comparisons.
                             std::string n = info.param.name;
                             for (auto& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// The review command, as a reviewer runs it: it edits the focused field and prints the log.
TEST(TailEditReviewCommand, ReplaceTailEditsTheFocusedFieldAndPrintsTheLog) {
    // This test has no fixture to do the skipping, so it checks for the test desktop itself before
    // starting a window.
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
    FieldProcess field({ORVEL_TEST_FIELD_PROGRAM, "", "field", "Note: raw words"});
    ASSERT_EQ(field.line(std::chrono::seconds(20)), "ready") << "field never focused";
    // The command goes through a shell: the single quotes keep each text with a space in it as one
    // argument, and 2>&1 brings the log into the same pipe whichever stream it is printed on.
    FILE* pipe = popen(
        (std::string(ORVEL_DELIVER_TOOL) + " replace-tail --after 0.5 'raw words' 'Raw words.' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // Waits for the tool to exit, so the field is asked for its text only after the command is
    // done. The outcome is judged by the printed output and the field, not by the exit status.
    pclose(pipe);
    // Searched for anywhere in the output, since other lines may come first. "raw words" has 9
    // characters and "Raw words." has 10.
    EXPECT_NE(out.find("log: replaceTail: ok via AX write, no selection left up (chars 9 -> 10) (ticket 438)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("replaced: yes"), std::string::npos) << out;
    // "Note: " must survive, which shows that only the tail was replaced and not the whole value.
    EXPECT_EQ(field.ask("field?", "field:"), "Note: Raw words.");
}

}  // namespace
}  // namespace orvel::taileditor
