// The paste and select-all chords under the keyboard layouts and input methods users write with: a
// layout without Latin letters, a second Latin layout active beside US, the terminal chord where
// Control with Shift switches the layout, and IBus's pinyin with a composition open. Each test sets
// its layout with `setxkbmap` in its own desktop's X server and sets the earlier one again at its
// end; the Qt field reports each Control chord by the letter it receives, and its composition.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/cursor_text_paster.h"
#include "app/delivery/whole_dictation_paste.h"
#include "app/delivery/linux/qt_clipboard_pasteboard.h"
#include "app/delivery/linux/system_delivery.h"
#include "app/delivery/tests/desktop/delivery_desktop_test.h"

// Last: Xlib's macros would clash with Qt's names.
#include <X11/keysym.h>

#include "testsupport/ibus_daemon.h"
#include "testsupport/keyboard_layout.h"
#include "testsupport/shell_command.h"

namespace orvel::delivery {
namespace {

using testsupport::IBusDaemon;
using testsupport::KeyboardLayout;
using testsupport::X11Keyboard;

struct LayoutCase {
    const char* name;
    const char* setxkbmap;
    int activeGroup;
};
void PrintTo(const LayoutCase& layoutCase, std::ostream* out) { *out << layoutCase.setxkbmap; }

class LayoutChords : public DeliveryDesktopTest<::testing::TestWithParam<LayoutCase>> {
protected:
    // The next chord the field reports, after `post` is started; "(none)" when none arrives.
    std::string chordOf(testsupport::FieldWindow& field,
                        const std::function<void(std::function<void(CursorPaster::PasteResult)>)>& post) {
        std::optional<CursorPaster::PasteResult> result;
        post([&](CursorPaster::PasteResult r) { result = r; });
        std::optional<std::string> chord;
        pumpUntil(
            [&] {
                if (auto l = field.pendingLine(); l && l->rfind("chord:", 0) == 0) chord = l->substr(6);
                return chord.has_value() && result.has_value();
            },
            5);
        return chord.value_or("(none)");
    }
    bool fieldHolds(testsupport::FieldWindow& field, const std::string& expected) {
        std::optional<std::string> typed;
        const bool holds = pumpUntil([&] { return (typed = ask(field, "field?", "field:")) == expected; }, 5);
        if (!holds) ADD_FAILURE() << "the field holds: " << typed.value_or("(no answer)");
        return holds;
    }
    CursorPaster::Environment paster(std::shared_ptr<QtClipboardPasteboard> board) {
        auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
        defaults->registerDefaults({{"restoreClipboardAfterPaste", false}});
        return SystemDelivery::paster(loop_, systemDesktop_, board, defaults, asTheApplication());
    }
};

// Under each layout the field receives Ctrl+V and Ctrl+A as meant: the paste lands, the select-all
// selects the field so the next paste replaces it, the active group stays, and a key code lent the
// letter for the chord is given back.
TEST_P(LayoutChords, PasteAndSelectAllArriveAsMeant) {
    const LayoutCase& layoutCase = GetParam();
    X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.open());
    KeyboardLayout layout(layoutCase.setxkbmap);
    ASSERT_TRUE(layout.set()) << layoutCase.setxkbmap;
    keyboard.lockGroup(layoutCase.activeGroup);
    ASSERT_TRUE(pumpUntil([&] { return keyboard.group() == layoutCase.activeGroup; }, 5));
    const int vKeysBefore = keyboard.keysWith(XK_v);
    const int aKeysBefore = keyboard.keysWith(XK_a);

    testsupport::QtFieldWindow field("");
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";
    const DeliveryContext context = SystemDelivery::context(
        loop_, systemDesktop_, std::make_shared<runtime::InMemorySettingsStore>(), asTheApplication());
    ASSERT_TRUE(inFront(context, field.pid()));
    auto board = std::make_shared<QtClipboardPasteboard>();
    const auto env = paster(board);
    auto paste = [&](const std::string& text) {
        return [&, text](std::function<void(CursorPaster::PasteResult)> done) {
            CursorPaster::pasteAtCursorAndWaitUntilPosted(text, false, env, std::move(done));
        };
    };

    EXPECT_EQ(chordOf(field, paste("Привет, hello")), "ctrl+v");
    fieldHolds(field, "Привет, hello");
    EXPECT_EQ(chordOf(field, [&](auto done) { CursorPaster::postSelectAll(env, std::move(done)); }), "ctrl+a");
    EXPECT_EQ(chordOf(field, paste("ещё")), "ctrl+v");
    fieldHolds(field, "ещё");
    EXPECT_EQ(keyboard.group(), layoutCase.activeGroup) << "the chord switched the layout";
    EXPECT_TRUE(
        pumpUntil([&] { return keyboard.keysWith(XK_v) == vKeysBefore && keyboard.keysWith(XK_a) == aKeysBefore; }, 10))
        << "a key lent the chord's letter was not given back";
}

// Chromium maps a Control chord by the physical key where the symbol is not a Latin letter: under
// each layout its field takes the paste and the select-all too, the group stays and a key lent the
// letter is given back. Its text comes back through the window's title, percent-encoded.
TEST_P(LayoutChords, PasteAndSelectAllArriveInChromium) {
    const LayoutCase& layoutCase = GetParam();
    X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.open());
    KeyboardLayout layout(layoutCase.setxkbmap);
    ASSERT_TRUE(layout.set()) << layoutCase.setxkbmap;
    keyboard.lockGroup(layoutCase.activeGroup);
    ASSERT_TRUE(pumpUntil([&] { return keyboard.group() == layoutCase.activeGroup; }, 5));
    const int vKeysBefore = keyboard.keysWith(XK_v);
    const int aKeysBefore = keyboard.keysWith(XK_a);

    const std::filesystem::path profile =
        std::filesystem::temp_directory_path() / ("orvel-layout-chromium-" + std::to_string(::getpid()));
    // Chromium's helpers still write and delete in the profile a moment after it is stopped: removed
    // until it is gone.
    const auto removeProfile = [&] {
        return pumpUntil(
            [&] {
                std::error_code ignored;
                std::filesystem::remove_all(profile, ignored);
                return !std::filesystem::exists(profile);
            },
            10);
    };
    ASSERT_TRUE(removeProfile());
    const std::string page =
        "data:text/html,<title>loading</title><textarea id=f oninput=\"document.title='field:'+"
        "encodeURIComponent(this.value)\"></textarea><script>document.getElementById('f').focus();"
        "document.title='focused:'</script>";
    testsupport::FieldWindow chromium({"/usr/lib/chromium/chromium", "--no-sandbox", "--ozone-platform=x11",
                                       "--user-data-dir=" + profile.string(), "--no-first-run",
                                       "--no-default-browser-check", "--disable-gpu", "--app=" + page});
    ASSERT_GT(chromium.pid(), 0);
    const auto title = [] {
        std::string t = testsupport::commandOutput("xdotool getactivewindow getwindowname 2>/dev/null");
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        return t;
    };
    const auto text = [&] {
        const std::string t = title();
        if (t.rfind("field:", 0) != 0) return std::string("(title: " + t + ")");
        std::string out;
        for (std::size_t i = 6; i < t.size(); ++i) {
            if (t[i] == '%' && i + 2 < t.size()) {
                out += static_cast<char>(std::stoi(t.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += t[i];
            }
        }
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return title() == "focused:"; }, 60)) << "Chromium never focused: " << title();
    const DeliveryContext context = SystemDelivery::context(
        loop_, systemDesktop_, std::make_shared<runtime::InMemorySettingsStore>(), asTheApplication());
    ASSERT_TRUE(inFront(context, chromium.pid()));
    const auto env = paster(std::make_shared<QtClipboardPasteboard>());
    const auto deliver = [&](const std::function<void(std::function<void(CursorPaster::PasteResult)>)>& post) {
        std::optional<CursorPaster::PasteResult> result;
        post([&](CursorPaster::PasteResult r) { result = r; });
        return pumpUntil([&] { return result.has_value(); }, 5);
    };
    const auto paste = [&](const std::string& what) {
        return [&, what](std::function<void(CursorPaster::PasteResult)> done) {
            CursorPaster::pasteAtCursorAndWaitUntilPosted(what, false, env, std::move(done));
        };
    };

    ASSERT_TRUE(deliver(paste("Привет, hello")));
    std::string holds;
    EXPECT_TRUE(pumpUntil([&] { return (holds = text()) == "Привет, hello"; }, 5)) << holds;
    ASSERT_TRUE(deliver([&](auto done) { CursorPaster::postSelectAll(env, std::move(done)); }));
    ASSERT_TRUE(deliver(paste("ещё")));
    EXPECT_TRUE(pumpUntil([&] { return (holds = text()) == "ещё"; }, 5)) << holds;
    EXPECT_EQ(keyboard.group(), layoutCase.activeGroup) << "the chord switched the layout";
    EXPECT_TRUE(
        pumpUntil([&] { return keyboard.keysWith(XK_v) == vKeysBefore && keyboard.keysWith(XK_a) == aKeysBefore; }, 10))
        << "a key lent the chord's letter was not given back";
    chromium.stop();
    EXPECT_TRUE(removeProfile()) << profile;
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutChords,
                         ::testing::Values(LayoutCase{"RussianAlone", "-layout ru", 0},
                                           LayoutCase{"DvorakBesideUs", "-layout us,us -variant ,dvorak", 1},
                                           LayoutCase{"AzertyBesideUs", "-layout us,fr", 1},
                                           LayoutCase{"RussianBesideUs", "-layout us,ru", 1},
                                           LayoutCase{"RussianBeforeUs", "-layout ru,us", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class TerminalLayoutChord : public LayoutChords {};

// With Control+Shift as the layout switch, the terminal's Ctrl+Shift+V reaches the terminal whole
// and leaves the layout as it was, from either group.
TEST_F(TerminalLayoutChord, CtrlShiftVUnderTheCtrlShiftLayoutSwitchKeepsTheGroup) {
    X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.open());
    KeyboardLayout layout("-layout us,ru -option grp:ctrl_shift_toggle");
    ASSERT_TRUE(layout.set());
    testsupport::QtFieldWindow field("");
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";
    const DeliveryContext context = SystemDelivery::context(
        loop_, systemDesktop_, std::make_shared<runtime::InMemorySettingsStore>(), asTheApplication());
    ASSERT_TRUE(inFront(context, field.pid()));
    // The field dressed as a terminal by its window class.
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
    const auto env = paster(std::make_shared<QtClipboardPasteboard>());
    for (const int group : {0, 1}) {
        SCOPED_TRACE("active group " + std::to_string(group));
        keyboard.lockGroup(group);
        ASSERT_TRUE(pumpUntil([&] { return keyboard.group() == group; }, 5));
        EXPECT_EQ(chordOf(field,
                          [&](auto done) {
                              CursorPaster::pasteAtCursorAndWaitUntilPosted("ls -l", false, env, std::move(done));
                          }),
                  "ctrl+shift+v");
        EXPECT_EQ(keyboard.group(), group) << "the terminal chord switched the layout";
    }
}

class InputMethodPaste : public LayoutChords {};

// IBus with a pinyin composition open swallows the paste chord: the dictation lands in the field or,
// where it cannot, stays on the clipboard (the user's earlier copy is not handed back over it) and
// the report's notice says so.
TEST_F(InputMethodPaste, ADictationIntoAnOpenPinyinCompositionLandsOrStaysOnTheClipboard) {
    IBusDaemon ibus;
    ASSERT_GT(ibus.pid(), 0);
    ASSERT_TRUE(pumpUntil([&] { return ibus.pinyin(); }, 20)) << "IBus never took the libpinyin engine";
    const std::string earlier = "the user's earlier copy";
    ibus.exportTo(true);
    testsupport::QtFieldWindow field(earlier);
    ibus.exportTo(false);
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", true}, {"clipboardRestoreDelay", 2.0}});
    const DeliveryContext context = SystemDelivery::context(loop_, systemDesktop_, defaults, asTheApplication());
    ASSERT_TRUE(inFront(context, field.pid()));
    auto board = std::make_shared<QtClipboardPasteboard>();
    ASSERT_TRUE(pumpUntil([&] { return board->plainString() == earlier; }, 5)) << "the user's copy is not readable";

    // The user has typed "ni" and not chosen a character yet.
    ASSERT_EQ(std::system("xdotool type --delay 80 ni"), 0);
    std::optional<std::string> preedit;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (auto l = field.pendingLine(); l && l->rfind("preedit:", 0) == 0) preedit = l->substr(8);
            return preedit && !preedit->empty();
        },
        10))
        << "no composition opened";

    const std::string dictation = "See you at nine.";
    auto paster = std::make_shared<CursorTextPaster>(
        context, SystemDelivery::hold(loop_, systemDesktop_, board, defaults, asTheApplication()));
    std::optional<PasteReport> report;
    paster->paste(dictation, [&](PasteReport r) { report = r; });
    ASSERT_TRUE(pumpUntil([&] { return report.has_value(); }, 15));
    // The hand-back's check, or its refusal, is the last thing the paste does.
    pumpUntil([&] { return count("clipboard: hand-back withheld") > 0 || count("clipboard: after restore") > 0; }, 10);
    const auto typed = ask(field, "field?", "field:");
    ASSERT_TRUE(typed);
    if (typed->find(dictation) != std::string::npos) {
        EXPECT_EQ(report->landed, PasteReport::Landing::yes);
    } else {
        EXPECT_NE(report->landed, PasteReport::Landing::yes) << "the field holds: " << *typed;
        EXPECT_EQ(board->plainString(), dictation) << "the dictation is neither in the field nor on the clipboard";
        EXPECT_EQ(ask(field, "clipboard?", "clipboard:"), dictation) << "another client sees another clipboard";
        EXPECT_EQ(report->notice, std::optional<std::string>(kDictationKeptOnClipboardText));
    }
}

}  // namespace
}  // namespace orvel::delivery
