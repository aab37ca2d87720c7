// The recording key's gestures in hold, toggle and hybrid use, the shortcut settings with their
// ranking, the double taps and the Escape monitor, on a fake keyboard and a manual clock.
#include <gtest/gtest.h>

#include "app/audio/dictation_recorder.h"
#include "app/dictation/one_shot_modifier_tap.h"
#include "app/dictation/recording_hotkey_settings.h"
#include "app/dictation/right_shift_hotkey.h"
#include "app/dictation/tests/fake_keyboard.h"
#include "testsupport/interface_language.h"
#include "testsupport/recording_keyboard.h"

namespace orvel::dictation {
namespace {

using testing::FakeKeyboard;
// Codes the fake keyboard passes with its events. The letter's code has to differ from the four
// modifiers and from 53, which the last test sends as Escape.
constexpr std::uint16_t kRightOption = 61, kLeftCommand = 55, kLeftShift = 56, kRightShift = 60, kLetterA = 300;
// One bit per physical key, left and right Shift apart, so a flags word can hold several keys
// joined with OR.
constexpr std::uint64_t kRightOptionBit = 0x40, kLeftCommandBit = 0x8, kLeftShiftBit = 0x2, kRightShiftBit = 0x4;

// Plays the controller's part: the callbacks note their event and flip `recording`, and the hotkey
// reads that flag back through isRecordingNow. This loop is what lets a second tap count as the
// end of a recording. No key is set, so the tests rely on Right Option being the default.
class RecordingKeyTest : public ::testing::Test {
protected:
    void SetUp() override { startWith("hybrid"); }

    // The mode is stored before the hotkey is made. Tests call this again after SetUp to swap the
    // hybrid hotkey for another mode; the keyboard, settings, clock and noted events carry over,
    // so a test that loops must clear the events itself.
    void startWith(const char* mode) {
        defaults.set("primaryRecordingShortcutMode", std::string(mode));
        hotkey = RightShiftHotkey::make(RightShiftHotkey::Role::dictation, keyboard, defaults, main,
                                        [this](const std::string& line) { log.push_back(line); });
        hotkey->onPress = [this] {
            events.push_back("press");
            recording = true;
        };
        hotkey->onRelease = [this] {
            events.push_back("release");
            recording = false;
        };
        hotkey->onCancel = [this] {
            events.push_back("cancel");
            recording = false;
        };
        hotkey->isRecordingNow = [this] { return recording; };
        hotkey->start();
    }

    // A modifier has no key-down or key-up event of its own here: its bit present in the flags
    // means down, its bit absent means up. `others` holds the bits of modifiers that stay held
    // across the event.
    void down(std::uint64_t others = 0) { keyboard->flags(kRightOption, kRightOptionBit | others); }
    void up(std::uint64_t others = 0) { keyboard->flags(kRightOption, others); }
    // Moves the manual clock and runs what falls due, so the hold threshold passes without real
    // waiting.
    void wait(double seconds) { main.advance(runtime::Seconds(seconds)); }

    // Declared before the hotkey and so destroyed after the fixture's pointer to it: the hotkey is
    // built on the executor, the settings and the keyboard.
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<RightShiftHotkey> hotkey;
    bool recording = false;
    std::vector<std::string> events, log;
};

TEST_F(RecordingKeyTest, HybridTapStartsAtReleaseAndTheNextTapEndsHoweverLongItIsHeld) {
    down();
    // Below the 0.3 s threshold, so the press is still undecided when the key comes up and the
    // release decides it.
    wait(0.2);
    up();
    EXPECT_EQ(events, (std::vector<std::string>{"press"}));
    EXPECT_EQ(log.back(), "hotkey: press decided by=release role=dictation afterKeyDownMs=200");
    wait(2);
    down();
    wait(1.0);  // no threshold for a press that ends a recording
    EXPECT_EQ(events.size(), 1u);
    up();
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

TEST_F(RecordingKeyTest, HybridHoldStartsAtTheThresholdAndEndsAtKeyUp) {
    down();
    // The two waits straddle the threshold: nothing at 0.299 s, a press by 0.301 s. The log gives
    // 300 ms, the moment of the deadline, not the 301 ms at which the second wait ends.
    wait(0.299);
    EXPECT_TRUE(events.empty());
    wait(0.002);
    EXPECT_EQ(events, (std::vector<std::string>{"press"}));
    EXPECT_EQ(log.back(), "hotkey: press decided by=hold-threshold role=dictation afterKeyDownMs=300");
    // A witness can be had while the key that started the recording is still down; the recording
    // side can ask it whether the hold goes on.
    EXPECT_TRUE(hotkey->heldKeyWitness().has_value());
    wait(1);
    up();
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

TEST_F(RecordingKeyTest, TheHoldDeadlineMayFireUpToTenMillisecondsEarly) {
    HotkeyGesture gesture(RecordingHotkeyMode::hybrid);
    // Key down at 10.0 puts the deadline at 10.3 and, with 10 ms of tolerance, the earliest valid
    // firing at 10.29. So 10.289 is 11 ms early and changes nothing, while 10.295 is 5 ms early
    // and starts push-to-talk.
    gesture.phase = HotkeyGesture::Undecided{10.0, true, false};
    EXPECT_EQ(gesture.holdThresholdReached(10.289), HotkeyGesture::Transition::unchanged);
    EXPECT_EQ(gesture.holdThresholdReached(10.295), HotkeyGesture::Transition::press);
    EXPECT_TRUE(std::holds_alternative<HotkeyGesture::PushToTalk>(gesture.phase));
}

TEST_F(RecordingKeyTest, AnotherModifierSpoilsAPressOrCancelsPushToTalk) {
    down();
    wait(0.1);
    // Command arrives 0.1 s into an undecided press and spoils it for good: the key is then held
    // to 0.6 s, past the threshold, and neither the deadline nor the release starts anything.
    keyboard->flags(kLeftCommand, kRightOptionBit | kLeftCommandBit);
    wait(0.5);
    up(kLeftCommandBit);
    EXPECT_TRUE(events.empty());

    // Command has to be up first, since in hybrid mode a press made while another modifier is held
    // doesn't start.
    keyboard->flags(kLeftCommand, 0);
    down();
    // Past the threshold this time, so push-to-talk is already running and the same Command event
    // cancels it instead of spoiling a press.
    wait(0.4);
    keyboard->flags(kLeftCommand, kRightOptionBit | kLeftCommandBit);
    EXPECT_EQ(events, (std::vector<std::string>{"press", "cancel"}));
    up(kLeftCommandBit);
    EXPECT_EQ(events.size(), 2u);  // the release of a spent press means nothing
}

TEST_F(RecordingKeyTest, RecordingKeyPressedWhileAnotherModifierIsHeldStartsOnlyInHoldMode) {
    for (const char* mode : {"hybrid", "toggle", "hold"}) {
        SCOPED_TRACE(mode);
        events.clear();
        recording = false;
        startWith(mode);
        keyboard->flags(kLeftShift, kLeftShiftBit);
        down(kLeftShiftBit);
        // Long enough for a hybrid hold to have started, so a count of 0 means the press was
        // refused, not merely undecided.
        wait(0.5);
        bool holdMode = std::string(mode) == "hold";
        EXPECT_EQ(events.size(), holdMode ? 1u : 0u);
        up(kLeftShiftBit);
        keyboard->flags(kLeftShift, 0);
        // For toggle this is the check that counts: a toggle press starts at release, so the count
        // before it would be 0 either way. In hold mode the second event is the release.
        EXPECT_EQ(events.size(), holdMode ? 2u : 0u);
    }
}

TEST_F(RecordingKeyTest, HoldModeCancelsOnTypingButNotOnAnotherModifier) {
    startWith("hold");
    down();
    // Hold mode has no threshold to wait for: the press is reported at key-down, before the clock
    // moves.
    EXPECT_EQ(events, (std::vector<std::string>{"press"}));
    keyboard->flags(kLeftShift, kRightOptionBit | kLeftShiftBit);
    EXPECT_EQ(events.size(), 1u);
    keyboard->key(kLetterA, true, /*own=*/true);  // this process's own paste chord
    EXPECT_EQ(events.size(), 1u);
    // The same key without the own mark is the user typing, which shows that the recording key was
    // part of a chord, so the recording is thrown away.
    keyboard->key(kLetterA, true);
    EXPECT_EQ(events, (std::vector<std::string>{"press", "cancel"}));
}

TEST_F(RecordingKeyTest, ToggleStartsAtReleaseWhateverTheLengthAndIgnoresTyping) {
    startWith("toggle");
    down();
    // Far beyond the hybrid threshold, yet nothing is decided until the key comes up: toggle
    // doesn't measure the length.
    wait(2);
    up();
    EXPECT_EQ(events, (std::vector<std::string>{"press"}));
    keyboard->key(kLetterA, true);
    keyboard->key(kLetterA, false);
    down();
    up();
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

// Flags events report a state, not an edge, so the same state can arrive twice. Hold mode shows a
// mistake here at once, because both of its edges act immediately.
TEST_F(RecordingKeyTest, RepeatedFlagEventsGiveOneTransition) {
    startWith("hold");
    down();
    down();
    up();
    up();
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

TEST_F(RecordingKeyTest, ChangingTheModeMidPressDropsThePressAndInvalidatesTheWitness) {
    down();
    wait(0.4);
    ASSERT_EQ(events, (std::vector<std::string>{"press"}));
    auto witness = hotkey->heldKeyWitness();
    ASSERT_TRUE(witness);
    // The witness answers with an optional: true while the key is held, and no value once the
    // press it was taken for is gone.
    EXPECT_EQ((*witness)(), std::optional<bool>(true));
    defaults.set("primaryRecordingShortcutMode", std::string("toggle"));
    // The change of setting reaches the hotkey through the executor, so the queue has to run
    // before the witness is asked again.
    main.runUntilIdle();
    EXPECT_EQ((*witness)(), std::nullopt);
    up();
    // The dropped press reports neither release nor cancel; the recording it started is left to
    // its owner.
    EXPECT_EQ(events, (std::vector<std::string>{"press"}));
}

TEST_F(RecordingKeyTest, ResyncAfterACaptureThatEndedItselfAbsorbsTheRelease) {
    down();
    wait(0.4);
    // The recording ended without the key, which is still physically down. After the resync the
    // coming key-up belongs to no recording and must not be reported as a release.
    hotkey->resyncPhysicalKey();
    up();
    EXPECT_EQ(events, (std::vector<std::string>{"press"}));
}

TEST_F(RecordingKeyTest, TrustGrantedLaterReArmsAndTellsTheController) {
    EXPECT_EQ(main.pendingDelayedCount(), 0u) << "a trusted keyboard is not polled while idle";
    keyboard->trusted = false;
    int gained = 0;
    hotkey->onTrustGained = [&] { ++gained; };
    // A second start on the same hotkey, now without trust, sets off the poll. The callback is
    // assigned before it so that the gain can't be missed.
    hotkey->start();
    wait(1.0);
    EXPECT_EQ(gained, 0);
    keyboard->trusted = true;
    wait(1.0);
    EXPECT_EQ(gained, 1);
    // Several more poll intervals' worth of time: trust is reported when it is gained, not for as
    // long as it lasts.
    wait(3.0);
    EXPECT_EQ(gained, 1);
    EXPECT_EQ(main.pendingDelayedCount(), 0u) << "the trust poll ends once trust is gained";
}

TEST(FeedbackKeyTest, AKeyEqualToTheRecordingKeyDisarmsTheFeedbackSource) {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    auto keyboard = std::make_shared<FakeKeyboard>();
    // Right Option is also the recording key when none is chosen, and the recording key ranks
    // higher.
    defaults.set("feedbackNoteShortcut", std::string("rightOption"));
    auto feedback = RightShiftHotkey::make(RightShiftHotkey::Role::feedbackNote, keyboard, defaults, main);
    int presses = 0;
    feedback->onPress = [&] { ++presses; };
    feedback->start();
    EXPECT_FALSE(feedback->isArmed());
    keyboard->flags(kRightOption, kRightOptionBit);
    // Well past the hold threshold, so a press decided late would show up too.
    main.advance(runtime::Seconds(1));
    EXPECT_EQ(presses, 0);
    EXPECT_FALSE(feedback->heldKeyWitness());
}

// The ranking runs recording key, feedback, paste-last, retry. A shortcut whose key is held by a
// higher one gets no key at all; it doesn't move to another.
TEST(RecordingHotkeySettingsTest, HigherRankedShortcutsKeepAContestedKey) {
    struct Case {
        const char* name;
        std::map<std::string, runtime::SettingsValue> settings;
        // The keys expected after conflicts are settled; no value means the shortcut is off.
        std::optional<RecordingHotkeyKey> feedback, pasteLast, retry;
    };
    using K = RecordingHotkeyKey;
    // In the second row feedback asks for Right Option, loses it to the recording key and ends
    // with none. That leaves Right Command, its default, free for paste-last. In the row with
    // retry on Right Shift, paste-last already holds that key by default, so retry gets nothing.
    std::vector<Case> cases = {
        {"fresh", {}, K::rightCommand, K::rightShift, std::nullopt},
        {"feedback on the recording key",
         {{"feedbackNoteShortcut", "rightOption"}, {"pasteLastShortcut", "rightCommand"}},
         std::nullopt,
         K::rightCommand,
         std::nullopt},
        {"feedback off frees its key",
         {{"feedbackNoteShortcutEnabled", false}, {"pasteLastShortcut", "rightCommand"}},
         std::nullopt,
         K::rightCommand,
         std::nullopt},
        {"unknown key name counts as absent",
         {{"pasteLastShortcut", "leftPinky"}},
         K::rightCommand,
         K::rightShift,
         std::nullopt},
        {"retry equal to paste-last",
         {{"retryTranscriptionShortcutEnabled", true}, {"retryTranscriptionShortcut", "rightShift"}},
         K::rightCommand,
         K::rightShift,
         std::nullopt},
        {"retry on", {{"retryTranscriptionShortcutEnabled", true}}, K::rightCommand, K::rightShift, K::rightControl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::InMemorySettingsStore defaults;
        for (const auto& [key, value] : c.settings) defaults.set(key, value);
        // No row sets the recording key, and no lower shortcut can take it away.
        EXPECT_EQ(RecordingHotkeySettings::recordingKey(defaults), K::rightOption);
        EXPECT_EQ(RecordingHotkeySettings::effectiveFeedbackKey(defaults), c.feedback);
        EXPECT_EQ(RecordingHotkeySettings::effectivePasteLastKey(defaults), c.pasteLast);
        EXPECT_EQ(RecordingHotkeySettings::effectiveRetryKey(defaults), c.retry);
    }
    runtime::InMemorySettingsStore defaults;
    // An unknown mode name falls back to hybrid, as an unknown key name falls back to the default
    // key.
    defaults.set("primaryRecordingShortcutMode", std::string("sideways"));
    EXPECT_EQ(RecordingHotkeySettings::recordingMode(defaults), RecordingHotkeyMode::hybrid);
    EXPECT_EQ(recordingHotkeyKey("rightCommand"), RecordingHotkeyKey::rightCommand);
    EXPECT_EQ(displayName(RecordingHotkeyMode::toggle), "Press to start, press again to finish");
}

// The default key, the key names and the notes follow what the keyboard in use does with Right
// Alt, whatever the interface language.
TEST(RecordingKeyboardTest, TheDefaultKeyItsNameAndTheNotesFollowTheKeyboard) {
    using Use = preferences::RecordingKeyboard::Use;
    using K = RecordingHotkeyKey;
    struct Case {
        const char* name;
        Use rightAlt;
        K defaultKey;
        const char* rightAltName;
        const char* germanRightAltName;
        // Under Right Alt chosen, and under the default key.
        std::optional<std::string> aboutRightAlt, aboutDefault;
    };
    const std::string cost =
        "AltGr types characters such as @ and € on this keyboard: typing one can start a recording that is thrown "
        "away at once, and with Hold to talk every one does.";
    // In the first row the default key is Right Alt itself, so both note columns ask about the
    // same key. In the second the default has moved to Right Control, and the note under it
    // explains why.
    const Case cases[] = {
        {"us", Use::modifier, K::rightOption, "Right Alt", "Alt rechts", std::nullopt, std::nullopt},
        {"de", Use::altGr, K::rightControl, "AltGr", "AltGr", cost,
         "AltGr (Right Alt) types characters such as @ and € on this keyboard, so the dictation key is Right Control."},
        {"compose:ralt", Use::other, K::rightControl, "Right Alt", "Alt rechts",
         "Right Alt does something else on this keyboard, so it can't start a dictation — choose another key in "
         "Settings → Shortcuts.",
         std::nullopt},
    };
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::RecordingKeyboardScope keyboard(c.rightAlt);
        runtime::InMemorySettingsStore defaults;
        EXPECT_EQ(RecordingHotkeySettings::recordingKey(defaults), c.defaultKey);
        // A stored name that matches no key must lead back to the keyboard's default, not to a
        // fixed one.
        defaults.set("primaryRecordingShortcut", std::string("leftPinky"));
        EXPECT_EQ(RecordingHotkeySettings::recordingKey(defaults), c.defaultKey);
        EXPECT_EQ(displayName(K::rightOption), c.rightAltName);
        EXPECT_EQ(RecordingKeyNotes::about(K::rightOption), c.aboutRightAlt);
        EXPECT_EQ(RecordingKeyNotes::about(c.defaultKey), c.aboutDefault);
        EXPECT_EQ(RecordingKeyNotes::about(K::rightShift), std::nullopt);
        ASSERT_TRUE(text::InterfaceText::use("de"));
        EXPECT_EQ(displayName(K::rightOption), c.germanRightAltName);
        // The too-short message is built from the settings, so it can name the key; in German no
        // English key name may be left in it.
        EXPECT_EQ(audio::describe(audio::RecorderError::tooShort, defaults).find("Right"), std::string::npos);
        // The first row has no note, and reading through an empty optional would be undefined.
        // Where there is a note, the English word must be gone from the German text.
        if (c.aboutRightAlt) {
            EXPECT_EQ(RecordingKeyNotes::about(K::rightOption)->find("keyboard"), std::string::npos);
        }
        // The next row checks English names first, so the language has to be put back here.
        text::InterfaceText::use(std::nullopt);
    }
}

// An older build took Right Alt for everyone: a user set up then who never chose a key, on a
// keyboard where Right Alt is AltGr, is told once that the key is another now, and where it is
// changed; nobody else is told anything.
TEST(RecordingKeyboardTest, AKeyChangedByTheKeyboardIsToldOnceToAUserWhoNeverChoseOne) {
    using Use = preferences::RecordingKeyboard::Use;
    struct Case {
        const char* name;
        Use rightAlt;
        bool setUp;
        std::optional<std::string> chosenKey;
        bool told;
    };
    // The second row has the user choosing Right Alt, the very key that used to be the default: an
    // explicit choice silences the notice whatever it is.
    const Case cases[] = {
        {"set up before, AltGr, no key chosen", Use::altGr, true, std::nullopt, true},
        {"a key chosen", Use::altGr, true, std::string("rightOption"), false},
        {"Right Alt a plain Alt", Use::modifier, true, std::nullopt, false},
        {"the setup guide still ahead", Use::altGr, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::RecordingKeyboardScope keyboard(c.rightAlt);
        runtime::InMemorySettingsStore defaults;
        defaults.set(preferences::SettingsKeys::kHasCompletedOnboarding.name, c.setUp);
        // Without a choice the setting stays absent instead of being stored empty, because absence
        // is what marks a user who never chose.
        if (c.chosenKey) defaults.set("primaryRecordingShortcut", *c.chosenKey);
        const auto notice = RecordingKeyNotes::takeDefaultKeyChangeNotice(defaults);
        if (!c.told) {
            EXPECT_EQ(notice, std::nullopt);
            continue;
        }
        EXPECT_EQ(notice, std::optional<std::string>("Your dictation key is now Right Control: AltGr (Right Alt) types "
                                                     "characters such as @ and € on this keyboard. You can change it "
                                                     "in Settings → Shortcuts."));
        // Taking the notice also records in the settings that it was given, so a second call on
        // the same store comes back empty.
        EXPECT_EQ(RecordingKeyNotes::takeDefaultKeyChangeNotice(defaults), std::nullopt) << "told twice";
    }
}

TEST(ModifierTapDetectorTest, TwoQuickCleanTapsFireOnce) {
    struct Step {
        std::uint16_t code;
        std::uint64_t flags;
        double at;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool typeBetween;
        int fires;
    };
    // One tap is two flags events: down with Right Shift's bit, up without it. Other held
    // modifiers appear in both.
    auto tap = [](double start, double length, std::uint64_t others = 0) {
        return std::vector<Step>{{kRightShift, kRightShiftBit | others, start}, {kRightShift, others, start + length}};
    };
    // Joins the taps in the order given without sorting, so their start times must already ascend.
    auto join = [](std::vector<std::vector<Step>> parts) {
        std::vector<Step> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // What counts is the length of a tap and the time from release to release. The first row
    // releases at 0.2 and 0.55, 0.35 s apart, and fires; the sixth releases at 0.2 and 0.65, 0.45
    // s apart, and doesn't. A 0.4 s tap is too long to count, but the quick tap after it can open
    // a new pair, as in the fourth row: releases at 0.6 and 0.8.
    std::vector<Case> cases = {
        {"two 0.2 s taps 0.15 s apart", join({tap(0, 0.2), tap(0.35, 0.2)}), false, 1},
        {"third tap starts anew", join({tap(0, 0.2), tap(0.35, 0.2), tap(0.6, 0.1)}), false, 1},
        {"long first tap", join({tap(0, 0.4), tap(0.5, 0.1)}), false, 0},
        {"long first tap, then two quick", join({tap(0, 0.4), tap(0.5, 0.1), tap(0.7, 0.1)}), false, 1},
        {"with left Command held", join({tap(0, 0.2, kLeftCommandBit), tap(0.35, 0.2, kLeftCommandBit)}), false, 0},
        {"second released 0.45 s later", join({tap(0, 0.2), tap(0.5, 0.15)}), false, 0},
        {"a letter typed between", join({tap(0, 0.2), tap(0.35, 0.2)}), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModifierTapDetector detector(RecordingHotkeyKey::rightShift);
        int fires = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // Step 2 is the second tap's key-down, so the letter falls between the first release
            // and the second press.
            if (c.typeBetween && i == 2) detector.otherKeyDown();
            if (detector.handleFlags(c.steps[i].code, c.steps[i].flags, c.steps[i].at)) ++fires;
        }
        EXPECT_EQ(fires, c.fires);
    }
}

TEST(OneShotModifierTapTest, RetranscribeTapIsUnarmedByDefaultAndEscapeIsReported) {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    auto keyboard = std::make_shared<FakeKeyboard>();
    // The retry shortcut is off unless the settings turn it on, so start leaves it without a
    // detector and the empty callback is not reached.
    auto retry = OneShotModifierTap::make(OneShotModifierTap::Role::retranscribe, keyboard, defaults, main, {});
    retry->start();
    EXPECT_FALSE(retry->detector());
    int fired = 0;
    auto pasteLast =
        OneShotModifierTap::make(OneShotModifierTap::Role::pasteLast, keyboard, defaults, main, [&] { ++fired; });
    pasteLast->start();
    // Right Shift is the default paste-last key. The releases come at 0.1 and 0.3 s on the manual
    // clock, 0.2 s apart, which makes one double tap.
    for (int i = 0; i < 2; ++i) {
        keyboard->flags(kRightShift, kRightShiftBit);
        main.advance(runtime::Seconds(0.1));
        keyboard->flags(kRightShift, 0);
        main.advance(runtime::Seconds(0.1));
    }
    EXPECT_EQ(fired, 1);

    int escapes = 0;
    auto escape = EscapeKeyMonitor::make(keyboard, [&] { ++escapes; });
    escape->start();
    // 53 is the code the monitor takes for Escape; the letter after it must not be counted.
    keyboard->key(53, true);
    keyboard->key(kLetterA, true);
    EXPECT_EQ(escapes, 1);
}

}  // namespace
}  // namespace orvel::dictation
