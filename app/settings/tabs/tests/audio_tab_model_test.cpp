/*
 * Runs the audio tab model against fake sound hardware, an in-memory settings store and a history
 * writer on scratch files. Each test sets the devices or files the rows it needs, builds the tab
 * through make(), acts on it and then checks the tab together with the store, the manager or the
 * files behind it. Device changes pass through the fixture's executor, so tests drain it before
 * they look at the outcome. The later tests cover retention, where a choice that would delete
 * recordings has to be confirmed first.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/history/tests/history_test_support.h"
#include "app/settings/tabs/audio_tab_model.h"
#include "app/text/interface_format.h"
#include "testsupport/fake_audio.h"

namespace orvel::settings {
namespace {

using orvel::testsupport::FakeDevice;
using orvel::testsupport::FakeInputHardware;
using orvel::testsupport::FakeOutputMute;
using P = history::AudioRetentionPreference;
using history::testing::kDay;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first two values are the numeric id and the UID, which the tests use to select a device. The
// loopback device has no fourth value, while the others do.
FakeDevice builtIn() { return {10, "builtin-10", "Built-in Microphone", "HDA:1", audio::transport::kBuiltIn}; }
FakeDevice usb() { return {20, "usb-20", "USB Mic", "USB:1", audio::transport::kUSB}; }
FakeDevice headset() { return {30, "bt-30", "Headset", "BT:1", audio::transport::kBluetooth}; }
FakeDevice loopback() { return {40, "virtual-40", "Loopback", std::nullopt, audio::transport::kVirtual}; }

// A sound that records what was done to it.
struct Cue final : audio::DictationSoundHandle {
    std::string name;
    // Points to the fixture's list without owning it, so the list must outlive each cue.
    std::vector<std::string>* log;
    Cue(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    bool play() override {
        log->push_back("play " + name);
        return true;
    }
    bool stop() override {
        log->push_back("stop " + name);
        return true;
    }
};

// The tab over a fake sound server and a real history writer on a scratch store and archive.
struct AudioTabTest : history::testing::HistoryFixture {
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter center;
    std::shared_ptr<FakeInputHardware> hardware = std::make_shared<FakeInputHardware>();
    std::shared_ptr<audio::AudioDeviceManager> manager;
    std::shared_ptr<audio::SystemOutputMute> mute;
    // Declared before the player, so it is destroyed after it and cues still held by the player
    // keep a valid log.
    std::vector<std::string> sounds;
    audio::DictationSoundPlayer player{
        [this](const std::string& name) { return std::make_shared<Cue>(name, &sounds); }};
    std::shared_ptr<history::DictationHistoryWriter> writer;

    void SetUp() override {
        retention_ = P::forever;  // filing sweeps nothing: the tab decides
        writer = makeWriter();
    }
    void devices(std::vector<FakeDevice> list, std::optional<audio::AudioDeviceID> systemDefault) {
        hardware->devices = std::move(list);
        hardware->defaultInput = systemDefault;
    }
    // The manager and the mute object are built on the first call and shared by later tabs in the
    // same test. Devices should therefore be set before the first call; a test that wants a
    // different starting set resets the manager, and the next call builds both again. The tab gets
    // plain pointers to the store and the player, so it must not outlive the fixture.
    std::unique_ptr<AudioTabModel> make() {
        if (!manager) {
            manager = audio::AudioDeviceManager::create(defaults, hardware, center, *executor_);
            mute = audio::SystemOutputMute::create(std::make_shared<FakeOutputMute>(), defaults, *executor_);
            executor_->runUntilIdle();
        }
        return std::make_unique<AudioTabModel>(AudioTabModel::Dependencies{&defaults, manager, mute, &player, writer});
    }
    // Files a row with audio through the real writer and then moves the file's time back by the
    // given age, which lets the retention tests have old recordings without waiting. With no age
    // the file is dated now.
    fs::path fileRow(const std::string& text, std::chrono::seconds age = {}) {
        const auto audio = history::testing::wavBytes();
        const auto kept = writer->record(text, std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(audio));
        EXPECT_TRUE(kept);
        history::testing::setFileTime(*kept, now() - age);
        return *kept;
    }
};

TEST_F(AudioTabTest, SoundPickersStoreAndPlayTheirChoice) {
    defaults.set("dictationStartSoundName", std::string("Basso"));
    auto tab = make();
    EXPECT_EQ(tab->startSound(), audio::DictationSound::tink);  // an unknown name reads as absent
    EXPECT_EQ(tab->stopSound(), audio::DictationSound::pop);
    // Reading an unknown name falls back to tink but does not repair the store; the old text stays
    // until a sound is chosen.
    EXPECT_EQ(defaults.stringValue("dictationStartSoundName"), "Basso");

    tab->setStartSound(audio::DictationSound::glass);
    EXPECT_EQ(defaults.stringValue("dictationStartSoundName"), "Glass");
    tab->setStopSound(audio::DictationSound::none);  // cuts the Glass preview off and plays nothing
    EXPECT_EQ(defaults.stringValue("dictationStopSoundName"), "None");
    tab->setStopSound(audio::DictationSound::none);  // no change, no sound
    tab->preview(audio::DictationSound::ping);
    tab->stopPreview();  // leaving the tab
    // Four entries in order: choosing glass plays it, choosing none stops it, the ping preview
    // plays, and stopPreview() ends it. The second choice of none adds nothing.
    EXPECT_EQ(sounds, (std::vector<std::string>{"play Glass", "stop Glass", "play Ping", "stop Ping"}));
}

TEST_F(AudioTabTest, MuteSwitchWritesItsKey) {
    auto tab = make();
    // Flips whatever the starting value is instead of assuming one. The second flip below makes
    // sure that both on and off reach the store.
    tab->setSystemMuteEnabled(!tab->isSystemMuteEnabled());
    EXPECT_EQ(defaults.boolValue("isSystemMuteEnabled"), tab->isSystemMuteEnabled());
    EXPECT_EQ(mute->isSystemMuteEnabled(), tab->isSystemMuteEnabled());
    tab->setSystemMuteEnabled(!tab->isSystemMuteEnabled());
    EXPECT_EQ(defaults.boolValue("isSystemMuteEnabled"), tab->isSystemMuteEnabled());
}

TEST_F(AudioTabTest, MicrophonePickerNamesDevicesByTransportAndTheDefaultByItsDevice) {
    devices({builtIn(), usb(), headset(), loopback()}, 10);
    auto tab = make();
    std::vector<std::string> labels;
    // The first entry is the system default, which names its device in parentheses. Only the USB
    // and Bluetooth devices get a suffix; the built-in and virtual ones show their bare names.
    for (const auto& entry : tab->microphoneEntries()) labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"System Default (Built-in Microphone)", "Built-in Microphone",
                                                "USB Mic — External", "Headset — Bluetooth", "Loopback"}));
    EXPECT_EQ(tab->microphoneSelection(), MicrophoneSelection::systemDefault());

    tab->selectMicrophone(MicrophoneSelection::device("usb-20"));
    // Lets the work queued by the selection finish, so the checks below see the manager's settled
    // state.
    executor_->runUntilIdle();
    EXPECT_EQ(manager->inputMode(), audio::AudioInputMode::custom);
    EXPECT_EQ(tab->microphoneSelection(), MicrophoneSelection::device("usb-20"));
    EXPECT_EQ(defaults.stringValue("selectedAudioDeviceUID"), "usb-20");

    // A device that left the list meanwhile gives the system default.
    tab->selectMicrophone(MicrophoneSelection::device("gone-99"));
    executor_->runUntilIdle();
    EXPECT_EQ(manager->inputMode(), audio::AudioInputMode::systemDefault);
    EXPECT_EQ(tab->microphoneSelection(), MicrophoneSelection::systemDefault());
}

TEST_F(AudioTabTest, InPrioritizedModeThePickerShowsThePriorityPickAndSystemDefaultLeavesIt) {
    devices({builtIn(), usb(), headset()}, 10);
    auto tab = make();
    // The number after the name is the rank, and the lower one wins: the headset with 0 is picked
    // over the USB microphone with 1, although the system default is the built-in device.
    manager->setPrioritizedDevices({{"bt-30", "Headset", 0, std::nullopt}, {"usb-20", "USB Mic", 1, std::nullopt}});
    manager->selectInputMode(audio::AudioInputMode::prioritized);
    executor_->runUntilIdle();
    EXPECT_EQ(tab->microphoneSelection(), MicrophoneSelection::device("bt-30"));
    tab->selectMicrophone(MicrophoneSelection::systemDefault());
    executor_->runUntilIdle();
    EXPECT_EQ(manager->inputMode(), audio::AudioInputMode::systemDefault);
}

TEST_F(AudioTabTest, UnpluggedRememberedMicrophoneShowsTheDefaultEntryNamingTheDeviceInUse) {
    devices({builtIn(), usb()}, 10);
    auto tab = make();
    tab->selectMicrophone(MicrophoneSelection::device("usb-20"));
    executor_->runUntilIdle();

    // The same model back under another UID is not missing.
    FakeDevice again = usb();
    // Only the id and the UID change. Name, transport and the fourth value stay as they were, so
    // the device can still be recognised as the one chosen.
    again.id = 21;
    again.uid = "usb-21";
    hardware->replug({builtIn(), again});
    executor_->runUntilIdle();
    EXPECT_FALSE(tab->chosenMicrophoneIsMissing());

    hardware->replug({builtIn()});
    executor_->runUntilIdle();
    // With the USB microphone gone altogether, the picker falls back to the default entry, while
    // the separate missing flag tells this apart from a user who chose the default.
    EXPECT_TRUE(tab->chosenMicrophoneIsMissing());
    EXPECT_EQ(tab->microphoneSelection(), MicrophoneSelection::systemDefault());
    EXPECT_EQ(tab->systemDefaultTitle(), "System Default (Built-in Microphone)");

    hardware->defaultInput = std::nullopt;
    // With no devices and no default there is no name to show, so the title loses its parentheses.
    hardware->replug({});
    executor_->runUntilIdle();
    EXPECT_EQ(tab->systemDefaultTitle(), "System Default");
}

TEST_F(AudioTabTest, BetterMicrophoneHintWhileTheBuiltInOneIsInUse) {
    struct Case {
        const char* name;
        std::vector<FakeDevice> devices;
        audio::AudioDeviceID inUse;
        std::optional<std::string> candidate;
    };
    // The hint needs the built-in microphone in use and a real alternative. With the headset in
    // use there is nothing to suggest. A virtual device is not a candidate, so in the last case
    // the search passes over the loopback and offers the headset behind it.
    const std::vector<Case> cases = {
        {"built-in and USB", {builtIn(), usb()}, 10, "usb-20"},
        {"built-in and a virtual device", {builtIn(), loopback()}, 10, std::nullopt},
        {"a Bluetooth headset in use", {builtIn(), headset()}, 30, std::nullopt},
        {"built-in, virtual, then Bluetooth", {builtIn(), loopback(), headset()}, 10, "bt-30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forces make() to build a new manager that starts from this case's devices; otherwise the
        // one from the previous case would be reused.
        manager.reset();
        devices(c.devices, c.inUse);
        auto tab = make();
        EXPECT_EQ(tab->betterMicrophoneCandidate(), c.candidate);
        EXPECT_EQ(tab->showsBetterMicrophoneHint(), c.candidate.has_value());
    }

    manager.reset();
    devices({builtIn(), usb()}, 10);
    auto tab = make();
    ASSERT_TRUE(tab->canUseCandidate());
    tab->useCandidate();
    executor_->runUntilIdle();
    EXPECT_EQ(manager->inputMode(), audio::AudioInputMode::custom);
    EXPECT_FALSE(tab->showsBetterMicrophoneHint());  // the USB microphone is in use now

    // A dismissal lasts as long as the tab; the next one shows the hint again.
    tab->selectMicrophone(MicrophoneSelection::systemDefault());
    tab->dismissHint();
    EXPECT_FALSE(tab->showsBetterMicrophoneHint());
    // This second tab shares the manager with the first, so the hint coming back shows that the
    // dismissal is kept in the tab and not in shared state.
    EXPECT_TRUE(make()->showsBetterMicrophoneHint());
}

TEST_F(AudioTabTest, RefreshTurnsTheIconOnceAndTheListFollowsTheManager) {
    devices({builtIn()}, 10);
    auto tab = make();
    hardware->devices.push_back(usb());  // plugged in without a change report
    tab->refreshMicrophones();
    EXPECT_EQ(tab->refreshIconRotation(), 360);
    executor_->runUntilIdle();
    // Three entries: the system default, the built-in microphone and the newly found USB one.
    EXPECT_EQ(tab->microphoneEntries().size(), 3u);
    tab->refreshMicrophones();
    // The angle adds up by a full turn per refresh instead of going back to zero, so the second
    // press gives 720.
    EXPECT_EQ(tab->refreshIconRotation(), 720);
}

TEST_F(AudioTabTest, TurningRecordingsOffAsksWithTheCountAndCancelKeepsEverything) {
    std::vector<fs::path> kept;
    // Ages run from 0 to 11 hours, far below the seven days in force, so the rows are at stake
    // only because recordings are being turned off.
    for (int i = 0; i < 12; ++i) kept.push_back(fileRow("row " + std::to_string(i), std::chrono::hours(i)));
    auto tab = make();
    tab->loadUsage();
    EXPECT_EQ(tab->retention(), P::sevenDays);
    EXPECT_EQ(tab->usageText(), "12 recordings, " + text::InterfaceFormat::byteCount(tab->usage().bytes));

    tab->chooseRetention(P::off);
    auto question = tab->pendingQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->title, "Delete 12 recordings?");
    EXPECT_EQ(question->message, "This permanently deletes 12 recordings, about " +
                                     text::InterfaceFormat::byteCount(tab->usage().bytes) + ". It cannot be undone.");
    EXPECT_EQ(tab->retention(), P::sevenDays);  // the picker keeps its value while asking
    tab->cancelRetention();
    EXPECT_FALSE(tab->pendingQuestion());
    // Seven days was shown only as the default, and a cancelled question must not write it or the
    // refused choice to the store.
    EXPECT_FALSE(defaults.hasStoredValue("AudioRetentionDays"));
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file));
}

TEST_F(AudioTabTest, DeleteRemovesWhatWasCountedAndSparesTheDictationInFlight) {
    std::vector<fs::path> kept;
    for (int i = 0; i < 12; ++i) kept.push_back(fileRow("row " + std::to_string(i)));
    auto tab = make();
    // A dictation released just now: its audio is staged until its row is filed.
    const auto inFlight = writer->stageUnfinishedAudio(history::testing::wavBytes(100));
    ASSERT_TRUE(inFlight);
    tab->chooseRetention(P::off);
    ASSERT_TRUE(tab->pendingQuestion());
    // The staged audio is already on disk at this point, yet the count is 12 and not 13.
    EXPECT_EQ(tab->pendingQuestion()->title, "Delete 12 recordings?");
    // A row filed while the question is open was not counted and stays.
    const fs::path filedMeanwhile = fileRow("meanwhile");

    // Deletes the set counted when the question was opened, not whatever exists at confirmation.
    // That is why the row filed in between survives even though the new setting is off.
    tab->confirmRetention();
    EXPECT_EQ(defaults.stringValue("AudioRetentionDays"), "off");
    EXPECT_EQ(tab->retention(), P::off);
    for (const auto& file : kept) EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(*inFlight));
    EXPECT_TRUE(fs::exists(filedMeanwhile));
    // The twelve deleted recordings no longer have an audio reference in the database. The one
    // left belongs to the row filed meanwhile; the staged audio has no row yet.
    EXPECT_EQ(sql("SELECT COUNT(ZAUDIOFILEURL) FROM ZTRANSCRIPTION"), "1");
    EXPECT_EQ(tab->usage().count, 2);  // counted afresh: the staged audio and the later row
}

TEST_F(AudioTabTest, ARetentionWithNothingToDeleteIsAppliedWithoutAQuestion) {
    // Two days old, so it is inside every limit chosen below except off, which this test does not
    // choose.
    fileRow("young", 2 * kDay);
    defaults.set("AudioRetentionDays", std::string("14"));
    auto tab = make();
    EXPECT_EQ(tab->retention(), P::sevenDays);  // an unknown stored value reads as the default
    tab->chooseRetention(P::sevenDays);         // the value shown: nothing happens
    EXPECT_EQ(defaults.stringValue("AudioRetentionDays"), "14");

    tab->chooseRetention(P::forever);
    EXPECT_FALSE(tab->pendingQuestion());
    EXPECT_EQ(defaults.stringValue("AudioRetentionDays"), "forever");

    // Shortening from forever is not enough to raise the question; a recording has to be older
    // than the new limit, and the only one is two days old.
    tab->chooseRetention(P::thirtyDays);
    EXPECT_FALSE(tab->pendingQuestion());
    // Going down to seven days asks only because of the recording between 7 and 30 days old.
    tab->chooseRetention(P::sevenDays);
    EXPECT_FALSE(tab->pendingQuestion());
    // Goes back to thirty days first, because choosing the value already shown would do nothing
    // and the next step could not ask.
    tab->chooseRetention(P::thirtyDays);
    fileRow("older", 10 * kDay);
    tab->chooseRetention(P::sevenDays);
    ASSERT_TRUE(tab->pendingQuestion());
    // The ten-day-old recording is past the seven-day limit and the two-day-old one is not, so the
    // count is 1 and the title uses the singular.
    EXPECT_EQ(tab->pendingQuestion()->title, "Delete 1 recording?");
}

}  // namespace
}  // namespace orvel::settings
