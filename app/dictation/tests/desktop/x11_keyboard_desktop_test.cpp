// The X11 keyboard under the test desktop: keys sent with xdotool reach the recording key,
// the double tap and the Escape monitor as press, release, cancel, double-tap and Escape events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/linux/x11_window_system.h"
#include "app/dictation/linux/x11_keyboard_event_source.h"
#include "app/dictation/one_shot_modifier_tap.h"
#include "app/dictation/right_shift_hotkey.h"
#include "app/runtime/linux/own_synthetic_keys.h"
#include "app/runtime/settings_store.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvel::dictation {
namespace {

class X11KeyboardDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        keyboard = X11KeyboardEventSource::open(main, ownKeys);
        ASSERT_TRUE(keyboard) << "no X display with XInput2";
        // Raw-event selection takes effect once the server has seen it.
        pumpFor(std::chrono::milliseconds(200));
    }
    void TearDown() override { std::system("xdotool keyup Alt_R keyup Shift_R keyup a 2>/dev/null"); }

    static int keyCodeOf(KeySym sym) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return 0;
        int code = XKeysymToKeycode(display, sym);
        XCloseDisplay(display);
        return code;
    }
    void xdotool(const std::string& arguments) {
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    }
    void pumpFor(std::chrono::milliseconds length) {
        auto until = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < until) {
            main.runDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool pumpUntil(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            main.runDueTasks();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    runtime::MainLoop main;
    runtime::InMemorySettingsStore defaults;
    // The keys this test posts through its window system, which the keyboard leaves out.
    std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys = std::make_shared<runtime::OwnSyntheticKeys>();
    std::shared_ptr<X11KeyboardEventSource> keyboard;
};

TEST_F(X11KeyboardDesktopTest, RightAltGivesPressReleaseAndCancel) {
    defaults.set("primaryRecordingShortcutMode", std::string("hold"));
    auto hotkey = RightShiftHotkey::make(RightShiftHotkey::Role::dictation, keyboard, defaults, main);
    std::vector<std::string> events;
    hotkey->onPress = [&] { events.push_back("press"); };
    hotkey->onRelease = [&] { events.push_back("release"); };
    hotkey->onCancel = [&] { events.push_back("cancel"); };
    hotkey->start();

    xdotool("keydown Alt_R");
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
    EXPECT_TRUE(keyboard->isKeyDown(ModifierKeyCodes::keyCode(RecordingHotkeyKey::rightOption)));
    xdotool("keyup Alt_R");
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_FALSE(keyboard->isKeyDown(ModifierKeyCodes::keyCode(RecordingHotkeyKey::rightOption)));

    xdotool("keydown Alt_R");
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 3; }));
    xdotool("key a");
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 4; }));
    xdotool("keyup Alt_R");
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release", "press", "cancel"}));
}

TEST_F(X11KeyboardDesktopTest, HybridHoldRecordsPushToTalkAndTapStartsToggle) {
    defaults.set("primaryRecordingShortcutMode", std::string("hybrid"));
    auto hotkey = RightShiftHotkey::make(RightShiftHotkey::Role::dictation, keyboard, defaults, main);
    std::vector<std::string> events;
    hotkey->onPress = [&] { events.push_back("press"); };
    hotkey->onRelease = [&] { events.push_back("release"); };
    hotkey->onCancel = [&] { events.push_back("cancel"); };
    hotkey->start();

    // By key code: asked for the Alt_R symbol, xdotool also holds left Alt (the first key of its
    // modifier), and a recording key pressed while another modifier is held is a chord.
    auto code = std::to_string(keyCodeOf(XK_Alt_R));
    // Held past the hold threshold: push-to-talk, decided while the key is still down.
    xdotool("keydown " + code);
    pumpFor(std::chrono::milliseconds(600));
    ASSERT_EQ(events, (std::vector<std::string>{"press"}));
    xdotool("keyup " + code);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events.back(), "release");

    // A quick tap starts a toggle recording.
    xdotool("keydown " + code + " keyup " + code);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 3; }));
    pumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release", "press"}));
}

TEST_F(X11KeyboardDesktopTest, OwnPasteChordWhileTheKeyIsHeldIsNoKeyButAnotherToolsKeyIs) {
    defaults.set("primaryRecordingShortcutMode", std::string("hold"));
    auto hotkey = RightShiftHotkey::make(RightShiftHotkey::Role::dictation, keyboard, defaults, main);
    std::vector<std::string> events;
    hotkey->onPress = [&] { events.push_back("press"); };
    hotkey->onRelease = [&] { events.push_back("release"); };
    hotkey->onCancel = [&] { events.push_back("cancel"); };
    hotkey->start();

    auto code = std::to_string(keyCodeOf(XK_Alt_R));
    xdotool("keydown " + code);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));

    // The paster's chord goes through the delivery layer's XTest poster, which marks its keys.
    auto x11 = delivery::X11WindowSystem::open(ownKeys);
    ASSERT_TRUE(x11->hasXTest());
    auto control = x11->keycodeFor(delivery::VirtualKey::kCommand);
    auto v = x11->keycodeFor(delivery::VirtualKey::kV);
    ASSERT_TRUE(control && v);
    for (auto [key, down] : {std::pair{*control, true}, {*v, true}, {*v, false}, {*control, false}})
        ASSERT_TRUE(x11->fakeKey(key, down));
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(events, (std::vector<std::string>{"press"}));

    // xdotool's keys are XTest too, but not this process's own: they cancel the hold.
    xdotool("key a");
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    xdotool("keyup " + code);
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(events, (std::vector<std::string>{"press", "cancel"}));
}

TEST_F(X11KeyboardDesktopTest, RightShiftDoubleTapAndEscapeAreReported) {
    int fired = 0;
    auto tap =
        OneShotModifierTap::make(OneShotModifierTap::Role::pasteLast, keyboard, defaults, main, [&] { ++fired; });
    tap->start();
    int escapes = 0;
    auto escape = EscapeKeyMonitor::make(keyboard, [&] { ++escapes; });
    escape->start();

    // By key code: asked for the Shift_R symbol, xdotool also holds left Shift, which would make a chord.
    auto code = std::to_string(keyCodeOf(XK_Shift_R));
    xdotool("keydown " + code + " keyup " + code + " sleep 0.1 keydown " + code + " keyup " + code);
    EXPECT_TRUE(pumpUntil([&] { return fired == 1; }));
    xdotool("key Escape");
    EXPECT_TRUE(pumpUntil([&] { return escapes == 1; }));
}

}  // namespace
}  // namespace orvel::dictation
