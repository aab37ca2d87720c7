/*
 * Exercises the device manager against a fake sound server. The tests fill in-memory settings and
 * the fake's device list, build a manager, and read back its mode, its selection, what it stored
 * and what it posted. Work the manager hands to the manual executor waits until runUntilIdle(), so
 * a test can compare the state before and after that turn. Settings meant to be seen at creation
 * must be stored before make(), and a later plug change needs replug() followed by another turn.
 */
#include <gtest/gtest.h>

#include "app/audio/shell_audio_input.h"
#include "testsupport/fake_audio.h"

namespace orvel::audio {
namespace {

using testsupport::FakeDevice;
using testsupport::FakeInputHardware;

// The fields run id, UID, name, model UID, transport. Expectations on the selection use the id
// (10), while the settings hold the UID and the model ("HDA:1").
FakeDevice builtIn() {
    return {10, "AppleHDAEngineInput:BuiltInMic", "Built-in Microphone", "HDA:1", transport::kBuiltIn};
}
FakeDevice usb() { return {20, "usb-mic-20", "USB Mic", "USB:1", transport::kUSB}; }
// Neither this nor usb() is built in, so with just these two listed the default pick has to fall
// back on list order.
FakeDevice headset() { return {30, "bt-headset-30", "Headset", "BT:1", transport::kBluetoothLE}; }

// Settings data is raw bytes, so the text is copied character by character, without a terminating
// zero.
runtime::SettingsData json(const std::string& text) { return runtime::SettingsData(text.begin(), text.end()); }

// Members are destroyed in reverse order, so the fixture lets go of its manager before the
// hardware, notification center, settings and executor that the manager was created with.
struct AudioDeviceManagerTest : ::testing::Test {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter center;
    std::shared_ptr<FakeInputHardware> hardware = std::make_shared<FakeInputHardware>();
    std::shared_ptr<AudioDeviceManager> manager;
    std::vector<std::pair<std::string, runtime::UserInfo>> posted;

    // The observers are in place before a manager exists, so what is posted during creation is
    // also recorded, until make() clears it.
    void SetUp() override {
        for (const char* name :
             {runtime::notifications::kAudioDeviceChanged, runtime::notifications::kAudioDeviceSwitchRequired,
              runtime::notifications::kToggleRecorderPanel}) {
            center.addObserver(name, [this](const std::string& n, const runtime::UserInfo& info) {
                posted.push_back({n, info});
            });
        }
    }
    // Lets the first device list be published and then forgets what that posted, so counts in a
    // test start from zero. A second call creates the new manager before the old one is released,
    // and the new one reads the settings as they are by then.
    void make() {
        manager = AudioDeviceManager::create(defaults, hardware, center, main);
        main.runUntilIdle();
        posted.clear();
    }
    // The comparison is by text, since one side is a std::string, and each match adds 1.
    int count(const char* name) const {
        int n = 0;
        for (const auto& p : posted) n += p.first == name;
        return n;
    }
    // Empty in two cases: nothing is stored under the key, or the stored bytes do not decode as a
    // priority list.
    std::optional<std::vector<PrioritizedDevice>> storedPriorities() const {
        auto data = defaults.dataValue(preferences::SettingsKeys::kPrioritizedDevices);
        return data ? decodePrioritizedDevices(*data) : std::nullopt;
    }
};

TEST_F(AudioDeviceManagerTest, ModeComesFromSettingsAndUnknownTextMeansSystemDefault) {
    // The case without a stored value has to come first: the later ones overwrite the same key and
    // nothing clears it again. The match is case-sensitive, so "custom device" counts as unknown
    // text.
    for (const auto& [stored, expected] : std::vector<std::pair<std::optional<std::string>, AudioInputMode>>{
             {std::nullopt, AudioInputMode::systemDefault},
             {"custom device", AudioInputMode::systemDefault},
             {"Custom Device", AudioInputMode::custom},
             {"Prioritized", AudioInputMode::prioritized}}) {
        if (stored) defaults.set(preferences::SettingsKeys::kAudioInputMode, *stored);
        auto m = AudioDeviceManager::create(defaults, hardware, center, main);
        // No executor turn has run here, so the mode must already be settled inside create(),
        // unlike a mode change made later.
        EXPECT_EQ(m->inputMode(), expected) << stored.value_or("(none)");
    }
}

TEST_F(AudioDeviceManagerTest, ListSkipsDevicesWithoutNameUidOrInputAndUnreadableListPublishesNothing) {
    FakeDevice speaker{40, "speaker", "Speaker", std::nullopt, transport::kBuiltIn, false};
    FakeDevice nameless{50, "nameless", "", std::nullopt, std::nullopt};
    // Of five devices two remain, in the server's order. The speaker has no input, the next has an
    // empty name, and id 0 is dropped because 0 stands for "no device" in getCurrentDevice().
    hardware->devices = {builtIn(), speaker, nameless, FakeDevice{0, "zero", "Zero"}, usb()};
    make();
    ASSERT_EQ(manager->availableDevices().size(), 2u);
    EXPECT_EQ(manager->availableDevices()[0].id, 10u);
    EXPECT_EQ(manager->availableDevices()[1].id, 20u);

    hardware->listReadable = false;
    bool completed = false;
    // A failed read is not the same as an empty list: the two known devices stay and the
    // completion is not called, even after the executor has gone idle. A caller must not wait for
    // it without another way out.
    manager->loadAvailableDevices([&] { completed = true; });
    main.runUntilIdle();
    EXPECT_FALSE(completed);
    EXPECT_EQ(manager->availableDevices().size(), 2u);
}

TEST_F(AudioDeviceManagerTest, PublishedStateChangesOnALaterTurn) {
    hardware->devices = {usb()};
    make();
    manager->selectDeviceAndSwitchToCustomMode(20);
    EXPECT_EQ(manager->inputMode(), AudioInputMode::systemDefault);  // not yet: a hop away
    main.runUntilIdle();
    EXPECT_EQ(manager->inputMode(), AudioInputMode::custom);
    EXPECT_EQ(manager->selectedDeviceID(), 20u);
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kAudioInputMode), "Custom Device");
    // The UID and the model are stored rather than the id 20, because a device can come back under
    // another id, as the one replugged as 21 further down does.
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID), "usb-mic-20");
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceModelUID), "USB:1");
    // Mode and device both changed, yet listeners are told once.
    EXPECT_EQ(count(runtime::notifications::kAudioDeviceChanged), 1);
}

// A press or the Home page may ask at launch, in the same turn the manager was made: the answer
// must not wait for the first list to be published. A monitor of an output is no microphone.
TEST_F(AudioDeviceManagerTest, WhetherThereIsAMicrophoneIsKnownBeforeTheFirstListIsPublished) {
    // The sixth field is true, so the monitor does offer input. Having input is therefore not
    // enough to count as a microphone.
    FakeDevice monitor{60,    "null.monitor", "Monitor of Null Output", std::nullopt, transport::kVirtual, true,
                       false, false};
    struct Case {
        const char* what;
        std::vector<FakeDevice> devices;
        bool readable;
        bool expected;
    };
    for (const auto& c : std::vector<Case>{{"a microphone", {builtIn()}, true, true},
                                           {"only a monitor", {monitor}, true, false},
                                           {"nothing", {}, true, false},
                                           {"an unreadable server", {builtIn()}, false, false}}) {
        // The unreadable case still lists a microphone, so its expected false comes from the
        // failed read and not from an empty list.
        hardware->devices = c.devices;
        hardware->listReadable = c.readable;
        auto fresh = ShellAudioInput::makeManager(defaults, hardware, hardware, hardware, center, main);
        // Asked once before an executor turn has run and once after the list is published; the two
        // answers must agree.
        EXPECT_EQ(fresh->hasInputDevice(), c.expected) << c.what;
        main.runUntilIdle();
        EXPECT_EQ(fresh->hasInputDevice(), c.expected) << c.what << ", published";
    }

    // Once published, the answer follows the list as the server reports changes.
    hardware->listReadable = true;
    hardware->devices = {usb()};
    make();
    hardware->replug({});
    main.runUntilIdle();
    EXPECT_FALSE(manager->hasInputDevice());
    hardware->replug({usb()});
    main.runUntilIdle();
    EXPECT_TRUE(manager->hasInputDevice());
}

TEST_F(AudioDeviceManagerTest, DefaultPickPrefersBuiltInElseFirst) {
    hardware->devices = {usb(), builtIn()};
    make();
    manager->selectDeviceAndSwitchToCustomMode(99);  // not listed: default pick at once, mode kept
    EXPECT_EQ(manager->selectedDeviceID(), 10u);
    EXPECT_EQ(manager->inputMode(), AudioInputMode::systemDefault);

    hardware->replug({usb(), headset()});
    main.runUntilIdle();
    // The selection vanished outside a recording: re-picked, and without a built-in the first wins.
    EXPECT_EQ(manager->selectedDeviceID(), 20u);

    // Built in is what the sound server says, not what the name says.
    const FakeDevice internal{50, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Internal Microphone", std::nullopt,
                              transport::kBuiltIn};
    // This one is listed first and carries "BuiltIn" in both UID and name, so a pick by text or by
    // position would give 60. Only the transport leads to 50.
    const FakeDevice namedLikeOne{60, "usb-BuiltIn-lookalike", "BuiltIn USB", std::nullopt, transport::kUSB};
    hardware->replug({namedLikeOne, internal});
    main.runUntilIdle();
    EXPECT_EQ(manager->selectedDeviceID(), 50u);
}

TEST_F(AudioDeviceManagerTest, PriorityPickOrdersByPriorityWithStableTies) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Prioritized");
    defaults.set(preferences::SettingsKeys::kPrioritizedDevices,
                 json(R"([{"id":"usb-mic-20","name":"USB","priority":5,"modelUID":"USB:1"},
                          {"id":"bt-headset-30","name":"BT","priority":1,"modelUID":"BT:1"},
                          {"id":"AppleHDAEngineInput:BuiltInMic","name":"Mac","priority":1,"modelUID":"HDA:1"}])"));
    hardware->devices = {builtIn(), usb(), headset()};
    make();
    // A lower number wins. 30 and 10 both have priority 1, and 30 is stored first although the
    // hardware lists 10 before it. 20 is stored before both but loses with priority 5.
    EXPECT_EQ(manager->selectedDeviceID(), 30u);
    EXPECT_EQ(manager->getCurrentDevice(), 30u);

    // With 30 gone, 10 at priority 1 is left against 20 at priority 5.
    hardware->replug({builtIn(), usb()});
    main.runUntilIdle();
    EXPECT_EQ(manager->selectedDeviceID(), 10u);  // the tie goes to the earlier stored entry
}

TEST_F(AudioDeviceManagerTest, PriorityEntryFollowsARecreatedDeviceByModel) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Prioritized");
    defaults.set(preferences::SettingsKeys::kPrioritizedDevices,
                 json(R"([{"id":"usb-old","name":"USB","priority":0,"modelUID":"USB:1"},
                          {"id":"usb-mic-20","name":"Stale","priority":3}])"));
    hardware->devices = {builtIn(), usb()};
    make();
    EXPECT_EQ(manager->selectedDeviceID(), 20u);
    // The first entry finds device 20 through its model "USB:1" and takes over the UID
    // "usb-mic-20", keeping its own name and priority 0. The stale entry already had that UID and
    // is dropped, so the UID appears once. The repaired list is also written back to the settings.
    const std::vector<PrioritizedDevice> expected = {{"usb-mic-20", "USB", 0, "USB:1"}};
    EXPECT_EQ(manager->prioritizedDevices(), expected);
    EXPECT_EQ(storedPriorities(), expected);
}

TEST_F(AudioDeviceManagerTest, PriorityEntryGainsAModelOnlyWhenItHadNone) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Prioritized");
    const auto stored = json(R"([{"id":"usb-mic-20","name":"USB","priority":0,"modelUID":"old-model"}])");
    defaults.set(preferences::SettingsKeys::kPrioritizedDevices, stored);
    hardware->devices = {usb()};
    make();
    // The UID matches, so the differing model "old-model" is left alone. Comparing raw bytes would
    // reveal even a rewrite that changed nothing but the formatting.
    EXPECT_EQ(defaults.dataValue(preferences::SettingsKeys::kPrioritizedDevices), stored);  // not rewritten

    defaults.set(preferences::SettingsKeys::kPrioritizedDevices,
                 json(R"([{"id":"usb-mic-20","name":"USB","priority":0}])"));
    make();
    ASSERT_TRUE(storedPriorities());
    // An entry without a model takes it from the connected device with the same UID, which lets it
    // be followed by model later.
    EXPECT_EQ(storedPriorities()->at(0).modelUID, "USB:1");
}

TEST_F(AudioDeviceManagerTest, PriorityListMissingAFieldIsIgnoredWhole) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Prioritized");
    defaults.set(preferences::SettingsKeys::kPrioritizedDevices,
                 json(R"([{"id":"usb-mic-20","name":"USB","priority":0},{"id":"x","name":"X"}])"));
    hardware->devices = {builtIn(), usb()};
    make();
    // The second entry has no priority, and that discards the valid first one too. With no list
    // left the choice is the default pick, so 10 wins over the listed 20.
    EXPECT_TRUE(manager->prioritizedDevices().empty());
    EXPECT_EQ(manager->selectedDeviceID(), 10u);
}

TEST_F(AudioDeviceManagerTest, CustomDeviceUnpluggedWhileIdleFallsBackAndReturnsWhenPluggedIn) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Custom Device");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, "usb-mic-20");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceModelUID, "USB:1");
    hardware->devices = {builtIn(), usb()};
    make();
    EXPECT_EQ(manager->selectedDeviceID(), 20u);

    hardware->replug({builtIn()});
    main.runUntilIdle();
    EXPECT_EQ(manager->selectedDeviceID(), 10u);
    EXPECT_GE(count(runtime::notifications::kAudioDeviceChanged), 1);
    // Outside a recording the move to 10 is announced as a plain change; the switch request is
    // kept for a running recording.
    EXPECT_EQ(count(runtime::notifications::kAudioDeviceSwitchRequired), 0);
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID),
              "usb-mic-20");  // still remembered

    // Plugged back in on another port: a new id, the same UID.
    FakeDevice again = usb();
    // The fallback to 10 left the stored UID untouched, so the returning device is recognised by
    // it and selected again without the user choosing it.
    again.id = 21;
    hardware->replug({builtIn(), again});
    main.runUntilIdle();
    EXPECT_EQ(manager->selectedDeviceID(), 21u);
    EXPECT_EQ(manager->getCurrentDevice(), 21u);
}

TEST_F(AudioDeviceManagerTest, IdenticalModelOnAnotherPortIsResolvedAndRemembered) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Custom Device");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, "usb-gone");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceModelUID, "USB:1");
    hardware->devices = {builtIn(), usb()};
    make();
    // "usb-gone" is not listed, but device 20 has the stored model "USB:1", and that match comes
    // before the built-in fallback. The stored UID then moves to the device found, which a
    // fallback to a different model does not cause.
    EXPECT_EQ(manager->selectedDeviceID(), 20u);
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID), "usb-mic-20");
}

TEST_F(AudioDeviceManagerTest, RecordingDeviceUnpluggedDuringRecordingNamesAReplacementOnce) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Custom Device");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, "usb-mic-20");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceModelUID, "USB:1");
    hardware->devices = {builtIn(), usb()};
    make();
    // This has to be set before the unplug: it decides whether losing the device leads to a quiet
    // re-pick or to a switch request that names the replacement.
    manager->setRecordingActive(true);

    hardware->replug({builtIn()});
    main.runUntilIdle();
    ASSERT_EQ(count(runtime::notifications::kAudioDeviceSwitchRequired), 1);
    EXPECT_EQ(count(runtime::notifications::kAudioDeviceChanged), 0);  // never a silent re-pick while recording
    for (const auto& [name, info] : posted) {
        if (name == runtime::notifications::kAudioDeviceSwitchRequired) {
            // The id travels as text in the notification, so a receiver has to convert it back to
            // a number.
            EXPECT_EQ(info.at("newDeviceID"), "10");
        }
    }
    EXPECT_EQ(manager->selectedDeviceID(), 10u);
}

TEST_F(AudioDeviceManagerTest, RecordingDeviceUnpluggedWithNothingLeftAsksToStop) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Custom Device");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, "usb-mic-20");
    hardware->devices = {usb()};
    make();
    manager->setRecordingActive(true);
    // With no device left there is no replacement to name, so the recorder panel is toggled
    // instead of a switch being requested.
    hardware->replug({});
    main.runUntilIdle();
    EXPECT_EQ(count(runtime::notifications::kToggleRecorderPanel), 1);
    EXPECT_EQ(count(runtime::notifications::kAudioDeviceSwitchRequired), 0);
    EXPECT_EQ(manager->selectedDeviceID(), 20u);  // keeps the vanished id
    // The selection still says 20, but that id is no longer listed, so the current device is 0.
    // Code that needs a usable device has to ask for the current one.
    EXPECT_EQ(manager->getCurrentDevice(), 0u);
}

TEST_F(AudioDeviceManagerTest, PrioritizedReplacementDuringRecordingFollowsThePriorityList) {
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Prioritized");
    defaults.set(preferences::SettingsKeys::kPrioritizedDevices,
                 json(R"([{"id":"usb-mic-20","name":"USB","priority":0,"modelUID":"USB:1"},
                          {"id":"bt-headset-30","name":"BT","priority":1,"modelUID":"BT:1"}])"));
    hardware->devices = {builtIn(), usb(), headset()};
    make();
    manager->setRecordingActive(true);
    // The built-in microphone is still there and would be the default pick, but it is not in the
    // priority list. The next listed entry, 30, replaces 20.
    hardware->replug({builtIn(), headset()});
    main.runUntilIdle();
    EXPECT_EQ(manager->selectedDeviceID(), 30u);
    EXPECT_EQ(count(runtime::notifications::kAudioDeviceSwitchRequired), 1);
}

TEST_F(AudioDeviceManagerTest, SelectingCustomModeKeepsASelectedDeviceAndPostsOnce) {
    hardware->devices = {builtIn(), usb()};
    make();
    manager->selectInputMode(AudioInputMode::custom);
    main.runUntilIdle();
    EXPECT_EQ(manager->selectedDeviceID(), 10u);  // first entry picked on a later turn
    posted.clear();
    // Choosing the mode that is already active keeps the device but is not silent: one
    // notification still goes out.
    manager->selectInputMode(AudioInputMode::custom);
    main.runUntilIdle();
    EXPECT_EQ(manager->selectedDeviceID(), 10u);
    EXPECT_EQ(count(runtime::notifications::kAudioDeviceChanged), 1);
}

TEST_F(AudioDeviceManagerTest, CurrentDevicePerMode) {
    hardware->devices = {usb(), builtIn()};
    // The default input is 20 while the default pick would be 10, which tells the two sources
    // apart.
    hardware->defaultInput = 20;
    make();
    EXPECT_EQ(manager->getCurrentDevice(), 20u);  // system default
    // Neither a new manager nor an executor turn follows, so the system default must be read at
    // the moment of the call.
    hardware->defaultInput = 0;
    EXPECT_FALSE(manager->getSystemDefaultDevice());
    EXPECT_EQ(manager->getCurrentDevice(), 10u);  // no default: the default pick

    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Custom Device");
    hardware->devices = {};
    make();
    EXPECT_EQ(manager->getCurrentDevice(), 0u);
}

TEST_F(AudioDeviceManagerTest, StopsObservingWhenDestroyed) {
    make();
    manager.reset();
    // The count is checked before another turn, so observing must stop as the test's pointer is
    // reset.
    EXPECT_EQ(hardware->stopCount, 1);
    // Work the manager may have left in the queue gets its turn here, when the manager no longer
    // exists.
    main.runUntilIdle();
}

}  // namespace
}  // namespace orvel::audio
