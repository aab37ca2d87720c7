/*
 * Checks which input devices are offered as microphones, and what becomes of a stored choice that
 * points at one left out. A FakeInputHardware holds the device table; FilteredInputHardware and
 * the manager built by ShellAudioInput::makeManager both read it under the same rule, so the list,
 * the default input and the remembered settings have to agree. Other tests cover decisions on
 * plain data: the kind of a transport and the picker's warning. A manager's state is read only
 * after the ManualExecutor has been drained.
 */
#include <gtest/gtest.h>

#include "app/audio/microphone_picker_display.h"
#include "app/audio/shell_audio_input.h"
#include "testsupport/fake_audio.h"

namespace orvel::audio {
namespace {

using testsupport::FakeDevice;
using testsupport::FakeInputHardware;

// One fake fills all three hardware arguments of the filter, so a test sets up a single device
// table. Members are initialised in the order they stand; filter comes last, and its lambda reads
// showEverything at the time of asking, so a test can flip it later.
struct FilteredInputHardwareTest : ::testing::Test {
    std::shared_ptr<FakeInputHardware> hardware = std::make_shared<FakeInputHardware>();
    bool showEverything = false;
    FilteredInputHardware filter{hardware, hardware, hardware, [this] { return showEverything; }};
};

TEST_F(FilteredInputHardwareTest, HidesWhatMustNeverBeOfferedAndKeepsWhatCannotBeJudged) {
    struct Case {
        FakeDevice device;
        bool kept;
    };
    // The values after the transport decide rows 2 to 7. The third of them is false in row 3,
    // which drops the virtual device; true in row 4 and nullopt in row 5 both keep it. For
    // aggregates the fourth decides: true drops row 6, nullopt keeps row 7. Row 8 goes by its UID
    // prefix alone.
    const std::vector<Case> cases = {
        {{1, "mic", "Mic", {}, transport::kBuiltIn}, true},
        {{2, "hidden", "Hidden", {}, transport::kUSB, true, true}, false},
        {{3, "null.monitor", "Monitor", {}, transport::kVirtual, true, false, false}, false},
        {{4, "pipe-mic", "Pipe", {}, transport::kVirtual, true, false, true}, true},
        {{5, "virt-unknown", "Virtual", {}, transport::kVirtual, true, false, std::nullopt}, true},
        {{6, "private-agg", "Agg", {}, transport::kAggregate, true, false, true, true}, false},
        {{7, "agg-no-entry", "Agg", {}, transport::kAggregate, true, false, true, std::nullopt}, true},
        {{8, "CADefaultDeviceAggregate-1", "Default agg", {}, transport::kAggregate}, false},
        {{9, "", "No UID", {}, transport::kUSB}, true},
    };
    for (const auto& c : cases) hardware->devices.push_back(c.device);
    hardware->devices.push_back({0, "zero", "Zero"});

    const auto ids = filter.deviceIDs();
    ASSERT_TRUE(ids);
    std::vector<AudioDeviceID> expected;
    for (const auto& c : cases)
        if (c.kept) expected.push_back(c.device.id);
    expected.push_back(0);  // entries left 0 pass through; callers skip them
    EXPECT_EQ(*ids, expected);
    EXPECT_EQ(filter.leftOutUIDs(),
              (std::set<std::string>{"hidden", "null.monitor", "private-agg", "CADefaultDeviceAggregate-1"}));

    // Flipped on the living filter: the next call has to pass all ten entries, nine rows and the
    // zero one, and the left-out set has to empty itself too.
    showEverything = true;
    EXPECT_EQ(filter.deviceIDs()->size(), hardware->devices.size());
    EXPECT_TRUE(filter.leftOutUIDs().empty());

    // A failed read gives no value, which a caller can tell from a readable list without devices.
    // Nothing counts as left out then, although filtering is on again.
    showEverything = false;
    hardware->listReadable = false;
    EXPECT_FALSE(filter.deviceIDs());
    EXPECT_TRUE(filter.leftOutUIDs().empty());
}

// Three answers are told apart: the ID of a device the filter keeps, kAudioObjectUnknown for one
// it leaves out, and no value when the hardware itself gives none.
TEST_F(FilteredInputHardwareTest, TheDefaultInputFollowsTheListsRule) {
    hardware->devices = {{1, "mic", "Mic", {}, transport::kBuiltIn},
                         {3, "null.monitor", "Monitor", {}, transport::kVirtual, true, false, false}};
    hardware->defaultInput = 1;
    EXPECT_EQ(filter.defaultInputDeviceID(), 1u);
    // The sound server names an output's monitor the default once no microphone is left: that is no
    // microphone either, so the default is unknown as the list is empty of it.
    hardware->defaultInput = 3;
    EXPECT_EQ(filter.defaultInputDeviceID(), kAudioObjectUnknown);
    showEverything = true;
    EXPECT_EQ(filter.defaultInputDeviceID(), 3u);
    showEverything = false;
    hardware->defaultInput = std::nullopt;
    EXPECT_FALSE(filter.defaultInputDeviceID());
}

// The hardware names the monitor as its default, and it is also the one device there is. If only
// the list were filtered, the default and the current device could still come out as 3.
TEST(MonitorOnlyTest, SettingsAndHomeAgreeThereIsNoMicrophone) {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter center;
    auto hardware = std::make_shared<FakeInputHardware>();
    hardware->devices = {{3, "null.monitor", "Monitor of Null Output", {}, transport::kVirtual, true, false, false}};
    hardware->defaultInput = 3;
    auto manager = ShellAudioInput::makeManager(defaults, hardware, hardware, hardware, center, main);
    main.runUntilIdle();
    EXPECT_FALSE(manager->hasInputDevice());
    EXPECT_FALSE(manager->getSystemDefaultDevice());
    EXPECT_EQ(manager->getCurrentDevice(), kAudioObjectUnknown);
}

// The return value tells whether something was forgotten. The second argument holds the UIDs left
// out at present; default-device aggregates are forgotten even when it is empty.
TEST(RememberedDeviceMigrationTest, ForgetsRememberedHiddenDevices) {
    runtime::InMemorySettingsStore defaults;
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, "CADefaultDeviceAggregate-9");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceModelUID, "M");
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Custom Device");
    // UID, model and mode go together: a model left behind could still match another device, and
    // custom mode without a device would point at nothing.
    EXPECT_TRUE(ShellAudioInput::migrateRememberedInternalDevice(defaults, {}));
    EXPECT_FALSE(defaults.hasStoredValue(preferences::SettingsKeys::kSelectedAudioDeviceUID));
    EXPECT_FALSE(defaults.hasStoredValue(preferences::SettingsKeys::kSelectedAudioDeviceModelUID));
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kAudioInputMode), "System Default");

    // The mode is System Default by now, so a leftover UID alone must be enough to trigger the
    // migration.
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, "null.monitor");
    EXPECT_FALSE(ShellAudioInput::migrateRememberedInternalDevice(defaults, {}));  // not left out now
    EXPECT_TRUE(ShellAudioInput::migrateRememberedInternalDevice(defaults, {"null.monitor"}));

    const std::string list =
        R"([{"id":"a","name":"A","priority":0},{"id":"CADefaultDeviceAggregate-2","name":"B","priority":1},)"
        R"({"id":"c","name":"C","priority":2}])";
    defaults.set(preferences::SettingsKeys::kPrioritizedDevices, runtime::SettingsData(list.begin(), list.end()));
    EXPECT_TRUE(ShellAudioInput::migrateRememberedInternalDevice(defaults, {}));
    const auto kept = decodePrioritizedDevices(*defaults.dataValue(preferences::SettingsKeys::kPrioritizedDevices));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ(kept->at(0).id, "a");
    EXPECT_EQ(kept->at(1).id, "c");
    // A second run finds nothing more to forget, which shows that the shortened list was really
    // stored.
    EXPECT_FALSE(ShellAudioInput::migrateRememberedInternalDevice(defaults, {}));
}

// The hidden device has to be forgotten before the manager takes up its settings. In the other
// order it would come up in custom mode, tied to a UID that its own list does not contain.
TEST(RememberedDeviceMigrationTest, ManagerBuiltAfterForgettingHiddenDevices) {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter center;
    auto hardware = std::make_shared<FakeInputHardware>();
    hardware->devices = {{1, "mic", "Mic", {}, transport::kBuiltIn},
                         {2, "null.monitor", "Monitor", {}, transport::kVirtual, true, false, false}};
    defaults.set(preferences::SettingsKeys::kAudioInputMode, "Custom Device");
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, "null.monitor");
    auto manager = ShellAudioInput::makeManager(defaults, hardware, hardware, hardware, center, main);
    main.runUntilIdle();
    EXPECT_EQ(manager->inputMode(), AudioInputMode::systemDefault);
    ASSERT_EQ(manager->availableDevices().size(), 1u);
    EXPECT_EQ(manager->availableDevices()[0].uid, "mic");

    // With everything shown, only default-device aggregates are still forgotten.
    defaults.set(preferences::SettingsKeys::kShowAllAudioInputDevices, true);
    defaults.set(preferences::SettingsKeys::kSelectedAudioDeviceUID, "null.monitor");
    ShellAudioInput::makeManager(defaults, hardware, hardware, hardware, center, main);
    EXPECT_EQ(defaults.stringValue(preferences::SettingsKeys::kSelectedAudioDeviceUID), "null.monitor");
}

TEST(AudioDeviceClassificationTest, TransportKindsAndTheBetterMicrophoneHint) {
    EXPECT_EQ(audioTransportKind(transport::kBuiltIn), AudioTransportKind::builtIn);
    EXPECT_EQ(audioTransportKind(transport::kBluetoothLE), AudioTransportKind::bluetooth);
    EXPECT_EQ(audioTransportKind(transport::kUSB), AudioTransportKind::external);
    EXPECT_EQ(audioTransportKind(transport::kVirtual), AudioTransportKind::unknown);
    EXPECT_EQ(audioTransportKind(transport::kAggregate), AudioTransportKind::unknown);
    EXPECT_EQ(audioTransportKind(std::nullopt), AudioTransportKind::unknown);

    using K = AudioTransportKind;
    const std::vector<AudioDeviceClassification::Candidate> listed = {
        {"builtin", K::builtIn}, {"usb", K::external}, {"bt", K::bluetooth}};
    // The hint names usb while the built-in microphone is in use. It stays empty when bt is in use
    // although usb is listed, when the device in use is unknown, and when the built-in one is
    // alone.
    EXPECT_EQ(AudioDeviceClassification::betterMicrophoneCandidate(listed, "builtin"), "usb");
    EXPECT_EQ(AudioDeviceClassification::betterMicrophoneCandidate(listed, "bt"), std::nullopt);
    EXPECT_EQ(AudioDeviceClassification::betterMicrophoneCandidate(listed, std::nullopt), std::nullopt);
    EXPECT_EQ(AudioDeviceClassification::betterMicrophoneCandidate({{"builtin", K::builtIn}}, "builtin"), std::nullopt);
}

// No filter stands between here. A device that reports no transport is still listed, as kind
// unknown, and the indexes below rely on the hardware's order.
TEST(AudioDeviceClassificationTest, ManagerClassifiesListedDevices) {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter center;
    auto hardware = std::make_shared<FakeInputHardware>();
    hardware->devices = {{1, "mic", "Mic", {}, transport::kBuiltIn},
                         {2, "usb", "USB", {}, transport::kUSB},
                         {3, "odd", "Odd", {}, std::nullopt}};
    auto manager = AudioDeviceManager::create(defaults, hardware, center, main);
    main.runUntilIdle();
    const auto classified = manager->classifiedAvailableDevices();
    ASSERT_EQ(classified.size(), 3u);
    EXPECT_EQ(classified[0].kind, AudioTransportKind::builtIn);
    EXPECT_EQ(classified[1].kind, AudioTransportKind::external);
    EXPECT_EQ(classified[2].kind, AudioTransportKind::unknown);
}

TEST(MicrophonePickerDisplayTest, WarnsOnlyWhenTheCustomChoiceIsGone) {
    using D = MicrophonePickerDisplay::Device;
    struct Case {
        const char* name;
        AudioInputMode mode;
        std::optional<std::string> uid;
        std::optional<std::string> model;
        std::vector<D> available;
        bool missing;
    };
    // With A and model M remembered, an available B of model M stands in for A and no warning is
    // due; a B of model N does not. The last two rows have no device available and still expect
    // false, because outside custom mode the remembered UID does not matter.
    const std::vector<Case> cases = {
        {"present by uid", AudioInputMode::custom, "A", std::nullopt, {{"B", {}}, {"A", {}}}, false},
        {"same model elsewhere", AudioInputMode::custom, "A", "M", {{"B", "M"}}, false},
        {"gone, no model", AudioInputMode::custom, "A", std::nullopt, {{"B", {}}}, true},
        {"gone, other model", AudioInputMode::custom, "A", "M", {{"B", "N"}}, true},
        {"nothing remembered", AudioInputMode::custom, "", "", {}, false},
        {"model only", AudioInputMode::custom, std::nullopt, "M", {{"B", "M"}}, false},
        {"prioritized never warns", AudioInputMode::prioritized, "A", std::nullopt, {}, false},
        {"system default never warns", AudioInputMode::systemDefault, "A", std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MicrophonePickerDisplay::chosenMicrophoneIsMissing(c.mode, c.uid, c.model, c.available), c.missing)
            << c.name;
    }
}

}  // namespace
}  // namespace orvel::audio
