#include <gtest/gtest.h>

#include "app/audio/system_output_mute.h"
#include "testsupport/fake_audio.h"

namespace orvel::audio {
namespace {

using testsupport::FakeOutputMute;

struct SystemOutputMuteTest : ::testing::Test {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    std::shared_ptr<FakeOutputMute> hardware = std::make_shared<FakeOutputMute>();
    std::shared_ptr<SystemOutputMute> mute;
    std::vector<bool> recordingActive;
    std::unique_ptr<SystemMediaQuiet> quiet;

    void make() {
        mute = SystemOutputMute::create(hardware, defaults, main);
        quiet = std::make_unique<SystemMediaQuiet>(
            main, [this] { mute->muteSystemAudio(); }, [this] { mute->unmuteSystemAudio(); },
            [this](bool active) { recordingActive.push_back(active); });
    }
    void SetUp() override { make(); }
    bool outputMuted() { return hardware->muted[73] == std::optional<bool>(true); }
};

TEST_F(SystemOutputMuteTest, RecordingMutesAfterTheDelayAndUnmutesAfterwards) {
    quiet->begin();
    EXPECT_EQ(recordingActive, std::vector<bool>{true});
    main.advance(runtime::Seconds(0.21));
    EXPECT_FALSE(outputMuted());
    main.advance(runtime::Seconds(0.01));
    EXPECT_TRUE(outputMuted());
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices), "alsa_output.speakers");
    quiet->end();
    main.runUntilIdle();
    EXPECT_FALSE(outputMuted());
    EXPECT_FALSE(defaults.hasStoredValue(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices));
    EXPECT_EQ(recordingActive, (std::vector<bool>{true, false}));
}

TEST_F(SystemOutputMuteTest, AShortRecordingNeverMutes) {
    quiet->begin();
    main.advance(runtime::Seconds(0.1));
    quiet->end();
    main.advance(runtime::Seconds(1));
    EXPECT_TRUE(hardware->calls.empty());
}

TEST_F(SystemOutputMuteTest, SwitchedOffChangesNothingButCountsTheAttempt) {
    mute->setSystemMuteEnabled(false);
    EXPECT_EQ(defaults.boolValue(preferences::SettingsKeys::kIsSystemMuteEnabled), false);
    quiet->begin();
    main.advance(runtime::Seconds(0.5));
    EXPECT_EQ(mute->startGeneration(), 1u);
    quiet->end();
    main.runUntilIdle();
    EXPECT_TRUE(hardware->calls.empty());
}

TEST_F(SystemOutputMuteTest, OutputTheUserMutedStaysMutedAndUnreadableOutputIsLeftAlone) {
    hardware->muted[73] = true;
    EXPECT_TRUE(mute->muteSystemAudio());
    mute->unmuteSystemAudio();
    EXPECT_TRUE(hardware->calls.empty());
    EXPECT_TRUE(outputMuted());

    hardware->muted[73] = std::nullopt;
    EXPECT_FALSE(mute->muteSystemAudio());
    hardware->defaultOutput = std::nullopt;
    EXPECT_FALSE(mute->muteSystemAudio());
    hardware->defaultOutput = 73;
    hardware->muted[73] = false;
    hardware->refuses[73] = true;
    EXPECT_FALSE(mute->muteSystemAudio());
    EXPECT_TRUE(mute->appMutedDevices().empty());
}

TEST_F(SystemOutputMuteTest, NewRecordingDuringTheResumptionDelayKeepsTheOutputMuted) {
    mute->setAudioResumptionDelay(1.5);
    quiet->begin();
    main.advance(runtime::Seconds(0.3));
    quiet->end();
    main.advance(runtime::Seconds(0.5));
    quiet->begin();  // 0.5 s after the end: mutes again at 0.72 s, before the un-mute wakes at 1.5 s
    main.advance(runtime::Seconds(2));
    EXPECT_TRUE(outputMuted());
    EXPECT_EQ(std::count(hardware->calls.begin(), hardware->calls.end(), "unmute 73"), 0);
    quiet->end();
    main.advance(runtime::Seconds(1.5));
    EXPECT_FALSE(outputMuted());
}

TEST_F(SystemOutputMuteTest, DefaultOutputChangingMidRecordingUnmutesTheDeviceThatWasMuted) {
    quiet->begin();
    main.advance(runtime::Seconds(0.3));
    hardware->defaultOutput = 41;
    hardware->muted[41] = false;
    quiet->end();
    main.runUntilIdle();
    EXPECT_EQ(hardware->calls, (std::vector<std::string>{"mute 73", "unmute 73"}));
}

TEST_F(SystemOutputMuteTest, DevicesLeftMutedByACrashAreUnmutedByTheNextRun) {
    quiet->begin();
    main.advance(runtime::Seconds(0.3));
    ASSERT_TRUE(outputMuted());
    // The process dies here; a new run reads the owned list and repairs it.
    defaults.set(preferences::SettingsKeys::kAudioResumptionDelay, -2.0);  // negative: at once
    make();
    EXPECT_EQ(mute->appMutedDevices(), std::set<AudioDeviceID>{73});
    mute->unmuteSystemAudio();
    EXPECT_FALSE(outputMuted());
    EXPECT_FALSE(defaults.hasStoredValue(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices));
}

// Device identifiers last one sound-server session: after a crash and a server restart the sink
// this run muted has a new one, and its old one may belong to a sink the user muted.
TEST_F(SystemOutputMuteTest, CrashRepairFindsTheMutedSinkByNameNotByItsOldIdentifier) {
    quiet->begin();
    main.advance(runtime::Seconds(0.3));
    ASSERT_TRUE(outputMuted());
    // The process dies; the server restarts: the speakers come back as 12, and 73 is now a sink
    // the user muted themselves.
    hardware->names = {{12, "alsa_output.speakers"}, {73, "alsa_output.hdmi"}};
    hardware->muted = {{12, true}, {73, true}};
    hardware->calls.clear();
    make();
    EXPECT_EQ(mute->appMutedDevices(), std::set<AudioDeviceID>{12});
    mute->unmuteSystemAudio();
    EXPECT_EQ(hardware->calls, std::vector<std::string>{"unmute 12"});
    EXPECT_EQ(hardware->muted[73], std::optional<bool>(true));
    EXPECT_FALSE(defaults.hasStoredValue(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices));
}

// A device that refuses to unmute stays owned and listed (only it: the others are done) and is tried
// again until it takes the unmute; the stored list is parsed leniently.
TEST_F(SystemOutputMuteTest, ARefusedUnmuteIsKeptAndTriedAgainAndStoredListIsParsedLeniently) {
    // An empty piece is skipped; a name no device carries now (a list an earlier version stored as
    // identifiers, a sink unplugged) touches nothing.
    defaults.set(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices,
                 "bluez_sink.headset,,73,alsa_output.speakers");
    EXPECT_EQ(SystemOutputMute::readStoredNames(defaults),
              (std::set<std::string>{"73", "alsa_output.speakers", "bluez_sink.headset"}));
    make();
    EXPECT_EQ(mute->appMutedDevices(), (std::set<AudioDeviceID>{41, 73}));
    hardware->refuses[41] = true;
    mute->unmuteSystemAudio();
    EXPECT_EQ(hardware->calls, (std::vector<std::string>{"unmute 41", "unmute 73"}));
    EXPECT_EQ(mute->appMutedDevices(), std::set<AudioDeviceID>{41});
    EXPECT_EQ(SystemOutputMute::readStoredNames(defaults), std::set<std::string>{"bluez_sink.headset"});

    main.advance(SystemOutputMute::kUnmuteRetryInterval);
    EXPECT_EQ(hardware->calls.back(), "unmute 41");
    EXPECT_EQ(mute->appMutedDevices(), std::set<AudioDeviceID>{41});
    hardware->refuses[41] = false;
    main.advance(SystemOutputMute::kUnmuteRetryInterval);
    EXPECT_EQ(hardware->muted[41], std::optional<bool>(false));
    EXPECT_TRUE(mute->appMutedDevices().empty());
    EXPECT_FALSE(defaults.hasStoredValue(preferences::SettingsKeys::kSystemOutputMuteOwnedDevices));
    const std::size_t calls = hardware->calls.size();
    main.advance(SystemOutputMute::kUnmuteRetryInterval * 3);
    EXPECT_EQ(hardware->calls.size(), calls) << "tried again once done";
}

TEST_F(SystemOutputMuteTest, SettingsImportTakesOverTheSwitchAndTheDelay) {
    runtime::InMemorySettingsStore imported;
    imported.set(preferences::SettingsKeys::kIsSystemMuteEnabled, false);
    imported.set(preferences::SettingsKeys::kAudioResumptionDelay, 2.5);
    SettingsImportLiveRefresh::apply(imported, mute.get());
    EXPECT_FALSE(mute->isSystemMuteEnabled());
    EXPECT_EQ(mute->audioResumptionDelay(), 2.5);
    EXPECT_EQ(defaults.doubleValue(preferences::SettingsKeys::kAudioResumptionDelay), 2.5);

    // A backup without the switch turns it back to its default, on.
    SettingsImportLiveRefresh::apply(runtime::InMemorySettingsStore(), mute.get());
    EXPECT_TRUE(mute->isSystemMuteEnabled());

    // An unset switch reads as on for the running application.
    runtime::InMemorySettingsStore fresh;
    make();
    EXPECT_TRUE(SystemOutputMute::create(hardware, fresh, main)->isSystemMuteEnabled());
}

}  // namespace
}  // namespace orvel::audio
