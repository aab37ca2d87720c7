// The X11 keyboard under the test desktop: keys sent with xdotool reach the recording key,
// the double tap and the Escape monitor as press, release, cancel, double-tap and Escape events,
// and under the layouts set with setxkbmap the keys are known by where they sit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/audio/dictation_recorder.h"
#include "app/delivery/cursor_paster.h"
#include "app/delivery/linux/x11_window_system.h"
#include "app/dictation/linux/x11_keyboard_event_source.h"
#include "app/dictation/one_shot_modifier_tap.h"
#include "app/dictation/right_shift_hotkey.h"
#include "app/runtime/linux/own_synthetic_keys.h"
#include "app/preferences/recording_keyboard.h"
#include "app/runtime/settings_store.h"
#include "testsupport/fake_audio.h"

#include <X11/XKBlib.h>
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

// A layout set in this test's own desktop, and the US one back afterwards.
class X11KeyboardLayoutTest : public X11KeyboardDesktopTest {
protected:
    // Physical key codes of the evdev keymap: Right Alt, Right Control, Caps Lock, Q and E.
    static constexpr int kRightAlt = 108, kRightControl = 105, kCapsLock = 66, kQ = 24, kE = 26;

    void TearDown() override {
        for (int code : {kRightAlt, kRightControl, kCapsLock})
            std::system(("xdotool keyup " + std::to_string(code) + " 2>/dev/null").c_str());
        std::system("setxkbmap -option '' us");
        X11KeyboardDesktopTest::TearDown();
    }
    // Sets the layout, waits until the X server gives `code` the symbol `sym`, then until the key
    // source has read the new keymap.
    // With `group`, that layout group is made the active one before the wait.
    void layout(const std::string& arguments, preferences::RecordingKeyboard::Use rightAlt, int code = kRightAlt,
                KeySym sym = NoSymbol, int group = 0) {
        // A keyboard no keymap gives, so that the wait below sees this keymap read, not the last one.
        preferences::RecordingKeyboard unread;
        unread.rightShift = preferences::RecordingKeyboard::Use::other;
        preferences::RecordingKeyboard::setCurrent(unread);
        ASSERT_EQ(std::system(("setxkbmap -option '' " + arguments).c_str()), 0) << arguments;
        if (sym != NoSymbol) {
            ASSERT_TRUE(pumpUntil([&] {
                Display* display = XOpenDisplay(nullptr);
                if (!display) return false;
                const KeySym now = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), group, 0);
                XCloseDisplay(display);
                return now == sym;
            })) << arguments;
        }
        lockGroup(group);
        EXPECT_TRUE(pumpUntil([&] {
            const auto keyboard = preferences::RecordingKeyboard::current();
            return keyboard.rightShift == preferences::RecordingKeyboard::Use::modifier &&
                   keyboard.rightAlt == rightAlt;
        })) << "the key source read the keymap of "
            << arguments;
    }
    // Makes `group` the active layout group, as a layout switch does, and waits until it is.
    void lockGroup(int group) {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
        XSync(display, False);
        EXPECT_TRUE(pumpUntil([&] {
            XkbStateRec state{};
            XkbGetState(display, XkbUseCoreKbd, &state);
            return state.group == group;
        })) << "group "
            << group;
        XCloseDisplay(display);
    }
    std::shared_ptr<RightShiftHotkey> hotkeyRecording(std::vector<std::string>& events) {
        auto hotkey = RightShiftHotkey::make(RightShiftHotkey::Role::dictation, keyboard, defaults, main);
        hotkey->onPress = [&events] { events.push_back("press"); };
        hotkey->onRelease = [&events] { events.push_back("release"); };
        hotkey->onCancel = [&events] { events.push_back("cancel"); };
        hotkey->start();
        return hotkey;
    }
    std::string code(int x) { return std::to_string(x); }
};

// On a German keyboard Right Alt is AltGr, on a US one Alt_R: a dictation held on it over a long
// pause lasts to the release. The recorder's idle rule counts samples, so the 97 s pause is 97 s of
// silent samples handed in while the key stays down over several of the watchdog's one-second
// passes; each pass shows in the recorder's counters, which the test waits for.
TEST_F(X11KeyboardLayoutTest, AHeldDictationLastsToItsReleaseAcrossAPauseOnGermanAndUSKeyboards) {
    struct Case {
        const char* layout;
        preferences::RecordingKeyboard::Use rightAlt;
        KeySym rightAltSym;
    };
    // The US keyboard for contrast: its Right Alt is Alt_R.
    const Case cases[] = {{"de", preferences::RecordingKeyboard::Use::altGr, XK_ISO_Level3_Shift},
                          {"us", preferences::RecordingKeyboard::Use::modifier, XK_Alt_R}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        layout(c.layout, c.rightAlt, kRightAlt, c.rightAltSym);
        defaults.set("primaryRecordingShortcut", std::string("rightOption"));
        defaults.set("primaryRecordingShortcutMode", std::string("hold"));
        std::vector<std::string> events;
        auto hotkey = hotkeyRecording(events);

        testsupport::FakeEngineFactory factory;
        auto queue = std::make_shared<testsupport::ManualStartRunQueue>();
        audio::RecorderProviders providers;
        providers.inputDeviceProvider = [] { return std::optional<audio::AudioDeviceID>(); };
        providers.systemDefaultDeviceProvider = [] { return std::optional<audio::AudioDeviceID>(1); };
        providers.engineFactory = [&] { return factory.next(); };
        providers.startQueueFactory = [&] { return queue; };
        std::vector<std::string> recorderLog;
        auto recorder = audio::DictationRecorder::create(main, providers, {},
                                                         [&](const std::string& line) { recorderLog.push_back(line); });
        std::vector<audio::CaptureAutoEnd> autoEnds;
        recorder->onAutoFinish = [&](const audio::CaptureAutoEnd& end) { autoEnds.push_back(end); };
        hotkey->onPress = [&] {
            events.push_back("press");
            ASSERT_FALSE(recorder->start());
            auto witness = hotkey->heldKeyWitness();
            ASSERT_TRUE(witness);
            recorder->heldKeyWitness = *witness;
        };

        xdotool("keydown " + code(kRightAlt));
        ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
        queue->runAll();
        ASSERT_TRUE(pumpUntil([&] { return recorder->isRunning() && !factory.made.empty(); }));
        auto engine = factory.made.back();
        std::int64_t fed = 0;
        const auto feed = [&](std::int16_t amplitude, std::int64_t samples) {
            std::vector<std::int16_t> buffer(1600);
            for (std::int64_t done = 0; done < samples; done += 1600) {
                for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = i % 2 ? -amplitude : amplitude;
                ASSERT_TRUE(engine->feed(buffer));
                fed += 1600;
            }
            main.runDueTasks();
        };
        feed(8192, 16000);  // a second of speech
        // The pause in four parts, each seen by a pass of the watchdog with the key still down.
        for (int part = 0; part < 4; ++part) {
            feed(10, 97 * 16000 / 4);
            ASSERT_TRUE(pumpUntil([&] { return recorder->liveness().lastCount == fed || !autoEnds.empty(); }));
            ASSERT_TRUE(autoEnds.empty()) << recorderLog.back();
        }
        EXPECT_TRUE(recorder->liveness().keyWitnessValidated);
        EXPECT_TRUE(recorder->isRunning());

        xdotool("keyup " + code(kRightAlt));
        ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
        EXPECT_EQ(events.back(), "release");
        auto result = recorder->stop();
        EXPECT_EQ(result.wav.size(), 44u + 2 * static_cast<std::size_t>(fed));
        EXPECT_TRUE(autoEnds.empty());
    }
}

// The default key follows the keyboard: Right Alt on a US keyboard; where it is AltGr in any of
// the keyboard's layouts, Right Control, so that typing @ (AltGr+Q) and € (AltGr+E), even slowly,
// starts nothing. A US layout first with the second one active is such a keyboard.
TEST_F(X11KeyboardLayoutTest, TheDefaultKeyIsRightControlWhereRightAltIsAltGrInAnyLayoutSoAtAndEuroStartNothing) {
    struct Case {
        const char* layout;
        int group;  // the active one, whose Right Alt is AltGr
    };
    const Case cases[] = {{"de", 0}, {"us,de", 1}, {"us,fr", 1}, {"us,cz", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        layout(c.layout, preferences::RecordingKeyboard::Use::altGr, kRightAlt, XK_ISO_Level3_Shift, c.group);
        std::vector<std::string> events;
        auto hotkey = hotkeyRecording(events);
        EXPECT_EQ(RecordingHotkeySettings::recordingKey(defaults), RecordingHotkeyKey::rightControl);
        EXPECT_EQ(displayName(RecordingHotkeyKey::rightOption), "AltGr");
        // AltGr held past the hybrid hold threshold before each character.
        for (int letter : {kQ, kE})
            xdotool("keydown " + code(kRightAlt) + " sleep 0.5 key " + code(letter) + " keyup " + code(kRightAlt));
        // A tap of Right Control starts a recording: the AltGr characters came before it and gave nothing.
        xdotool("keydown " + code(kRightControl) + " keyup " + code(kRightControl));
        ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
        pumpFor(std::chrono::milliseconds(100));
        EXPECT_EQ(events, (std::vector<std::string>{"press"}));
        hotkey->stop();
    }

    // Set to US while running: Right Alt is the default again and a key of its own.
    std::vector<std::string> events;
    auto hotkey = hotkeyRecording(events);
    layout("us", preferences::RecordingKeyboard::Use::modifier, kRightAlt, XK_Alt_R);
    EXPECT_EQ(RecordingHotkeySettings::recordingKey(defaults), RecordingHotkeyKey::rightOption);
    xdotool("keydown " + code(kRightAlt) + " keyup " + code(kRightAlt));
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"press"}));
}

// A layout switch is followed without a new keymap: on a US and Korean keyboard Right Alt is Alt
// in the US layout and the Hangul key in the Korean one, where it starts nothing and Right Control
// records, until the user switches back.
TEST_F(X11KeyboardLayoutTest, TheRecordingKeyFollowsALayoutSwitch) {
    using Use = preferences::RecordingKeyboard::Use;
    defaults.set("primaryRecordingShortcutMode", std::string("hold"));
    layout("-layout 'us,kr(ralt_hangul)'", Use::modifier, kRightAlt, XK_Alt_R);
    std::vector<std::string> events;
    auto hotkey = hotkeyRecording(events);
    const auto tap = [&](int key) {
        events.clear();
        xdotool("keydown " + code(key) + " keyup " + code(key));
    };
    EXPECT_EQ(RecordingHotkeySettings::recordingKey(defaults), RecordingHotkeyKey::rightOption);

    lockGroup(1);
    EXPECT_TRUE(pumpUntil([] { return preferences::RecordingKeyboard::current().rightAlt == Use::other; }));
    EXPECT_EQ(RecordingHotkeySettings::recordingKey(defaults), RecordingHotkeyKey::rightControl);
    EXPECT_TRUE(RecordingKeyNotes::unavailable(RecordingHotkeyKey::rightOption).has_value());
    tap(kRightAlt);
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(events, std::vector<std::string>{});
    tap(kRightControl);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));

    lockGroup(0);
    EXPECT_TRUE(pumpUntil([] { return preferences::RecordingKeyboard::current().rightAlt == Use::modifier; }));
    EXPECT_EQ(RecordingHotkeySettings::recordingKey(defaults), RecordingHotkeyKey::rightOption);
    tap(kRightAlt);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

// A key is the key where it sits: Caps Lock made a third-level key does not start dictations as
// Right Alt, and a Right Alt made a compose key or a layout switch is said to be unavailable.
TEST_F(X11KeyboardLayoutTest, RightAltIsKnownByWhereItSitsNotByTheSymbolItTypes) {
    defaults.set("primaryRecordingShortcut", std::string("rightOption"));
    defaults.set("primaryRecordingShortcutMode", std::string("hold"));
    struct Case {
        const char* layout;
        preferences::RecordingKeyboard::Use rightAlt;
        int pressed;
        KeySym pressedSym;
    };
    const Case cases[] = {
        {"de -option lv3:caps_switch", preferences::RecordingKeyboard::Use::altGr, kCapsLock, XK_ISO_Level3_Shift},
        {"us -option compose:ralt", preferences::RecordingKeyboard::Use::other, kRightAlt, XK_Multi_key},
        {"us,ru -option grp:toggle", preferences::RecordingKeyboard::Use::other, kRightAlt, XK_ISO_Next_Group},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        layout(c.layout, c.rightAlt, c.pressed, c.pressedSym);
        std::vector<std::string> events;
        auto hotkey = hotkeyRecording(events);
        EXPECT_EQ(RecordingKeyNotes::unavailable(RecordingHotkeyKey::rightOption).has_value(),
                  c.rightAlt == preferences::RecordingKeyboard::Use::other);
        std::vector<std::uint16_t> otherKeys;
        KeyboardWatcher watcher;
        watcher.onKeyDown = [&](const KeyEvent& event) { otherKeys.push_back(event.keyCode); };
        auto token = keyboard->addWatcher(watcher);
        const auto asOtherKey = static_cast<std::uint16_t>(X11KeyboardEventSource::kOtherKeyOffset + c.pressed);
        xdotool("keydown " + code(c.pressed));
        EXPECT_TRUE(pumpUntil([&] { return !otherKeys.empty() && otherKeys.back() == asOtherKey; }));
        EXPECT_EQ(events, std::vector<std::string>{});
        EXPECT_FALSE(keyboard->isKeyDown(ModifierKeyCodes::keyCode(RecordingHotkeyKey::rightOption)));
        xdotool("keyup " + code(c.pressed));
        keyboard->removeWatcher(token);
        hotkey->stop();
    }
}

}  // namespace
}  // namespace orvel::dictation
