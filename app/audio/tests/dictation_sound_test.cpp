/*
 * Checks how a dictation cue is named, stored, played and waited for. The player tests pass in a
 * resolver that logs each requested name and hands out fake sounds, which append to the fixture's
 * event list so that the order of stops and plays can be compared. The settings tests read and
 * write an in-memory store, and the delay tests move a manual executor forward by hand, so no real
 * time passes. The last test asks for the shipped cue files themselves.
 */
#include <gtest/gtest.h>

#include "app/audio/dictation_sound.h"

namespace orvel::audio {
namespace {

struct FakeSound : DictationSoundHandle {
    std::string name;
    std::vector<std::string>* events;
    bool play() override {
        events->push_back("play " + name);
        return true;
    }
    bool stop() override {
        events->push_back("stop " + name);
        return true;
    }
};

struct DictationSoundPlayerTest : ::testing::Test {
    // Both lists stand before the player so that they are destroyed after it: its resolver writes
    // to them, and so may a sound it still holds.
    std::vector<std::string> events;
    std::vector<std::string> resolved;
    DictationSoundPlayer player{[this](const std::string& name) -> std::shared_ptr<DictationSoundHandle> {
        resolved.push_back(name);
        if (name == "Sosumi") return nullptr;  // no such sound installed
        auto sound = std::make_shared<FakeSound>();
        sound->name = name;
        sound->events = &events;
        return sound;
    }};
};

TEST_F(DictationSoundPlayerTest, ANewCueCutsOffTheOneStillSounding) {
    EXPECT_TRUE(player.play(DictationSound::glass));
    EXPECT_TRUE(player.play(DictationSound::pop));
    EXPECT_EQ(events, (std::vector<std::string>{"play Glass", "stop Glass", "play Pop"}));
    // Choosing none returns false because nothing starts, yet it still stops the cue in progress.
    EXPECT_FALSE(player.play(DictationSound::none));
    EXPECT_EQ(events.back(), "stop Pop");
    EXPECT_FALSE(player.playing);
}

TEST_F(DictationSoundPlayerTest, AMissingSoundPlaysNothing) {
    EXPECT_FALSE(player.play(DictationSound::sosumi));
    EXPECT_FALSE(player.playing);
    // One lookup and no retry under another name: the null result ends the attempt.
    EXPECT_EQ(resolved, std::vector<std::string>{"Sosumi"});
}

TEST(DictationSoundTest, StoredNamesAndFallbacks) {
    EXPECT_EQ(dictationSoundFromStored("Glass"), DictationSound::glass);
    // Stored names match by exact case.
    EXPECT_EQ(dictationSoundFromStored("glass"), std::nullopt);
    EXPECT_EQ(kSystemDictationSounds.front(), DictationSound::tink);
    EXPECT_EQ(displayName(DictationSound::none), "None");

    runtime::InMemorySettingsStore defaults;
    EXPECT_EQ(DictationSoundSettings::startSound(defaults), DictationSound::tink);
    EXPECT_EQ(DictationSoundSettings::stopSound(defaults), DictationSound::pop);
    // Neither value is a known name, so each setting falls back to its own default: tink at the
    // start, pop at the stop.
    defaults.set(preferences::SettingsKeys::kDictationStartSoundName, "tink");
    defaults.set(preferences::SettingsKeys::kDictationStopSoundName, "Nope");
    EXPECT_EQ(DictationSoundSettings::startSound(defaults), DictationSound::tink);
    EXPECT_EQ(DictationSoundSettings::stopSound(defaults), DictationSound::pop);
    // Silence is stored as a value of its own; an absent value would bring tink back.
    DictationSoundSettings::setStartSound(DictationSound::none, defaults);
    DictationSoundSettings::setStopSound(DictationSound::blow, defaults);
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kDictationStartSoundName), "None");
    EXPECT_EQ(DictationSoundSettings::stopSound(defaults), DictationSound::blow);
}

TEST(StartCueQuietTest, WaitsForTheCueRoundedUpAndCapped) {
    auto lengths = [](double seconds) {
        return [seconds](const std::string&) -> std::optional<double> { return seconds; };
    };
    using std::chrono::milliseconds;
    // 0.6004 s is 600.4 ms, and rounding up to 601 keeps the wait from ending before the cue does.
    EXPECT_EQ(StartCueQuiet::delay(DictationSound::tink, lengths(0.6004)), milliseconds(601));
    EXPECT_EQ(StartCueQuiet::delay(DictationSound::tink, lengths(3.2)), milliseconds(2000));
    EXPECT_EQ(StartCueQuiet::delay(DictationSound::tink, lengths(0)), milliseconds(0));
    EXPECT_EQ(StartCueQuiet::delay(DictationSound::none, lengths(1)), milliseconds(0));
    // A cue of unknown length holds nothing up.
    EXPECT_EQ(StartCueQuiet::delay(DictationSound::tink,
                                   [](const std::string&) -> std::optional<double> { return std::nullopt; }),
              milliseconds(0));
}

TEST(StartCueQuietTest, BodyRunsOnceAfterTheShippedCue) {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    int ran = 0;
    StartCueQuiet::afterCue([&] { ++ran; }, main, defaults);  // Tink, 0.12 s
    main.advance(std::chrono::milliseconds(119));
    EXPECT_EQ(ran, 0);
    main.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ran, 1);

    // With no cue there is nothing to wait for. A count of 2 also shows that the first body did
    // not run again.
    DictationSoundSettings::setStartSound(DictationSound::none, defaults);
    StartCueQuiet::afterCue([&] { ++ran; }, main, defaults);
    main.runUntilIdle();
    EXPECT_EQ(ran, 2);
}

TEST(CueSoundFilesTest, EveryCueIsShippedAndShort) {
    for (DictationSound sound : kSystemDictationSounds) {
        const auto length = CueSoundFiles::lengthSeconds(storedName(sound));
        // The assertion ends the test here, before an empty length would be dereferenced below.
        ASSERT_TRUE(length) << storedName(sound);
        EXPECT_GT(*length, 0.05);
        EXPECT_LE(*length, 0.5);
    }
    EXPECT_FALSE(CueSoundFiles::path("None"));
    EXPECT_FALSE(CueSoundFiles::path("../sounds/Tink"));
}

}  // namespace
}  // namespace orvel::audio
