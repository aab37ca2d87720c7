#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/delivery/held_modifier_lift.h"

namespace orvel::delivery {
namespace {

constexpr std::uint8_t kAltR = 108, kShiftL = 50, kControl = 37, kV = 55;

// A keyboard whose keys the user holds; what the lift posts is written down in order (from the
// lift's watch too: `postedNow` reads it then).
struct FakeKeyboard {
    std::vector<std::uint8_t> held;
    std::vector<std::uint8_t> releasedByUser;
    std::vector<std::string> posted;
    std::vector<std::string> logged;
    std::mutex lock;

    std::vector<std::string> postedNow() {
        std::lock_guard guard(lock);
        return posted;
    }

    HeldModifierLift::Keyboard keyboard() {
        HeldModifierLift::Keyboard k;
        k.heldModifiers = [this] { return held; };
        k.post = [this](std::uint8_t code, bool down) {
            std::lock_guard guard(lock);
            posted.push_back((down ? "+" : "-") + std::to_string(code));
            return true;
        };
        k.log = [this](const std::string& line) { logged.push_back(line); };
        k.userReleasedSince = [this](std::uint8_t code, HeldModifierLift::TimePoint) {
            return std::find(releasedByUser.begin(), releasedByUser.end(), code) != releasedByUser.end();
        };
        return k;
    }
};

void pasteChord(HeldModifierLift& lift) {
    lift.post(kControl, true);
    lift.post(kV, true);
    lift.post(kV, false);
    lift.post(kControl, false);
}

TEST(HeldModifierLift, HeldKeysAreLiftedAroundTheWholeChordAndPressedAgainAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> held;
        std::vector<std::uint8_t> releasedDuringChord;
        std::vector<std::string> posted;
    };
    const Case cases[] = {
        {"nothing held", {}, {}, {"+37", "+55", "-55", "-37"}},
        {"the recording key held", {kAltR}, {}, {"-108", "+37", "+55", "-55", "-37", "+108"}},
        {"two keys held", {kShiftL, kAltR}, {}, {"-50", "-108", "+37", "+55", "-55", "-37", "+50", "+108"}},
        // The user let go while the chord ran: pressing it again would leave it held for good.
        {"released meanwhile", {kShiftL, kAltR}, {kAltR}, {"-50", "-108", "+37", "+55", "-55", "-37", "+50"}},
        // The user's own Control goes up with the chord's and comes back after it.
        {"the chord's modifier held", {kControl}, {}, {"-37", "+37", "+55", "-55", "-37", "+37"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyboard keys;
        keys.held = c.held;
        HeldModifierLift lift(keys.keyboard());
        lift.post(kControl, true);
        keys.releasedByUser = c.releasedDuringChord;
        lift.post(kV, true);
        lift.post(kV, false);
        lift.post(kControl, false);
        EXPECT_EQ(keys.posted, c.posted);
    }
}

TEST(HeldModifierLift, EachChordLiftsAfreshAndALoneKeyIsAChordOfItsOwn) {
    FakeKeyboard keys;
    keys.held = {kAltR};
    HeldModifierLift lift(keys.keyboard());
    pasteChord(lift);
    keys.posted.clear();
    // The erase key of a tail edit, alone.
    lift.post(22, true);
    lift.post(22, false);
    EXPECT_EQ(keys.posted, (std::vector<std::string>{"-108", "+22", "-22", "+108"}));
    keys.posted.clear();
    keys.held.clear();  // the user has let go since
    pasteChord(lift);
    EXPECT_EQ(keys.posted, (std::vector<std::string>{"+37", "+55", "-55", "-37"}));
}

// A quit in the middle of a paste: XTest keeps a key down after its client ends, so the chord's
// keys are let go now; the user's lifted key is not pressed again, and nothing goes down after.
TEST(HeldModifierLift, AQuitMidChordLetsGoOfTheChordsKeysAndStartsNoOther) {
    FakeKeyboard keys;
    keys.held = {kAltR};
    HeldModifierLift lift(keys.keyboard());
    lift.post(kControl, true);
    lift.post(kV, true);
    keys.posted.clear();
    lift.releaseOwnKeys();
    std::sort(keys.posted.begin(), keys.posted.end());
    EXPECT_EQ(keys.posted, (std::vector<std::string>{"-37", "-55"}));
    keys.posted.clear();
    // The paster's thread carries on with its chord.
    lift.post(kV, false);
    lift.post(kControl, false);
    EXPECT_FALSE(lift.post(kControl, true));
    EXPECT_EQ(keys.posted, (std::vector<std::string>{"-55", "-37"})) << "no key down, no lifted key pressed again";
}

// The event loop that steps a chord is held up with keys of it down (on the desktop: a field read
// waiting on the program the paste went to): the watch lets them go, last pressed first, and presses
// the user's key again; what the chord still posts once the loop runs again goes nowhere, so no
// letter goes out without its Control, and the next chord is lifted as ever.
TEST(HeldModifierLift, AChordHeldUpPastItsLimitIsLetGoAndItsRestPostsNothing) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> downBeforeTheHold;
        std::vector<std::string> letGo;
    };
    const Case cases[] = {
        {"held up with V down", {kControl, kV}, {"-108", "+37", "+55", "-55", "-37", "+108"}},
        {"held up before V", {kControl}, {"-108", "+37", "-37", "+108"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyboard keys;
        keys.held = {kAltR};
        auto keyboard = keys.keyboard();
        keyboard.holdLimit = std::chrono::milliseconds(20);
        HeldModifierLift lift(std::move(keyboard));
        for (const auto key : c.downBeforeTheHold) EXPECT_TRUE(lift.post(key, true));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (keys.postedNow().size() < c.letGo.size() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(keys.postedNow(), c.letGo);
        EXPECT_EQ(keys.logged.size(), 1u);

        // The loop runs again: the rest of the chord.
        if (c.downBeforeTheHold.size() < 2) {
            EXPECT_FALSE(lift.post(kV, true)) << "V without its Control";
        }
        lift.post(kV, false);
        lift.post(kControl, false);
        EXPECT_EQ(keys.postedNow(), c.letGo) << "the chord's rest posted";

        {
            std::lock_guard guard(keys.lock);
            keys.posted.clear();
        }
        pasteChord(lift);
        EXPECT_EQ(keys.postedNow(), (std::vector<std::string>{"-108", "+37", "+55", "-55", "-37", "+108"}));
    }
}

}  // namespace
}  // namespace orvel::delivery
