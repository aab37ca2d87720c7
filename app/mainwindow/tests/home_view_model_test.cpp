// The Home page model on a virtual clock: the engine's startup grace, the shortcut display, the
// permission refresh, and loads that publish only when they are the newest.
#include <gtest/gtest.h>

#include <deque>

#include "app/mainwindow/home_view_model.h"
#include "testsupport/recording_keyboard.h"

namespace orvel::mainwindow {
namespace {

using namespace std::chrono;
using Work = HomeViewModel::Work;

class FakeUsageSource final : public history::HomeUsageSource {
public:
    history::HistoryResult<std::vector<HomeUsageSample>> usageSamples() const override {
        if (fails) return history::HistoryStoreError{history::HistoryStoreError::Kind::queryFailed, "broken"};
        return samples;
    }
    std::vector<HomeUsageSample> samples;
    bool fails = false;
};

class FakeLearnedSource final : public LearnedDictionarySource {
public:
    std::optional<LearnedDictionarySnapshot> snapshot(const std::vector<std::string>&) const override { return result; }
    std::optional<LearnedDictionarySnapshot> result;
};

struct Fixture {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    std::deque<Work> loads, probes;
    bool engineUp = false;
    int engineProbes = 0;
    bool polishBackend = false;
    bool screenRecording = true;
    bool accessibility = true;
    std::vector<std::function<void()>> engineWatchers, microphoneWatchers;
    MicrophonePermissionStatus microphone = MicrophonePermissionStatus::authorized;
    std::optional<WaylandRoads> wayland;
    int shortcutSetups = 0, typingSetups = 0;
    std::shared_ptr<FakeUsageSource> usage = std::make_shared<FakeUsageSource>();
    std::shared_ptr<FakeLearnedSource> learned = std::make_shared<FakeLearnedSource>();

    std::shared_ptr<HomeViewModel> make() {
        HomeViewModel::Dependencies d;
        d.main = &main;
        d.runLoad = [this](Work work) { loads.push_back(std::move(work)); };
        d.runProbe = [this](Work work) { probes.push_back(std::move(work)); };
        d.microphoneStatusCheck = [this] { return microphone; };
        d.defaults = &defaults;
        d.screenRecordingCheck = [this] { return screenRecording; };
        d.accessibilityCheck = [this] { return accessibility; };
        d.actions.openAccessibilitySettings = [this] { accessibility = true; };
        d.waylandRoadsCheck = [this] { return wayland; };
        d.actions.openRecordingShortcutSetup = [this] { ++shortcutSetups; };
        d.engineProbe = [this] {
            ++engineProbes;
            return engineUp;
        };
        d.watchEngine = [this](std::function<void()> changed) { engineWatchers.push_back(std::move(changed)); };
        d.watchMicrophone = [this](std::function<void()> changed) { microphoneWatchers.push_back(std::move(changed)); };
        d.hasPolisher = [this] { return polishBackend; };
        d.usageSource = usage;
        d.countScript = [](const std::string& text) {
            return HomeScriptCounts{1, 0, 1, static_cast<std::int64_t>(text.size())};
        };
        d.calendar = HomeCalendar::fixedOffset(seconds(0));
        d.learnedSource = learned;
        d.classifyWord = [](const std::string&) { return LearnedWordKind::english; };
        return HomeViewModel::make(std::move(d));
    }
    // The background workers finish what they were given.
    void finishProbes() {
        while (!probes.empty()) {
            auto work = std::move(probes.front());
            probes.pop_front();
            work();
        }
        main.runUntilIdle();
    }
    // The application's engine manager reports a change (a crash, a restart).
    void engineChanged() {
        for (const auto& watcher : engineWatchers) watcher();
        finishProbes();
    }
    void advanceAndProbe(seconds by) {
        for (int i = 0; i < by.count(); ++i) {
            main.advance(seconds(1));
            finishProbes();
        }
    }
};

TEST(HomeViewModelTest, EngineLoadsForTwelveSecondsThenIsNotRunning) {
    Fixture f;
    auto model = f.make();
    model->start();
    f.finishProbes();
    EXPECT_EQ(model->engineState(), HomeViewModel::EngineReadiness::loading);
    f.advanceAndProbe(seconds(11));
    EXPECT_EQ(model->engineState(), HomeViewModel::EngineReadiness::loading);
    f.advanceAndProbe(seconds(1));
    EXPECT_EQ(model->engineState(), HomeViewModel::EngineReadiness::notRunning);
    f.engineUp = true;
    f.advanceAndProbe(seconds(1));
    EXPECT_EQ(model->engineState(), HomeViewModel::EngineReadiness::ready);
    // An engine that answers is asked again when the application's engine changes, and past the
    // grace a failing probe reports at once.
    f.engineUp = false;
    f.engineChanged();
    EXPECT_EQ(model->engineState(), HomeViewModel::EngineReadiness::notRunning);
    f.engineUp = true;
    f.advanceAndProbe(seconds(1));
    ASSERT_EQ(model->engineState(), HomeViewModel::EngineReadiness::ready);
    // Otherwise it is left to sleep: one probe in thirty seconds, not thirty.
    const int probes = f.engineProbes;
    f.engineUp = false;
    f.advanceAndProbe(seconds(29));
    EXPECT_EQ(f.engineProbes, probes);
    f.advanceAndProbe(seconds(1));
    EXPECT_EQ(f.engineProbes, probes + 1);
    EXPECT_EQ(model->engineState(), HomeViewModel::EngineReadiness::notRunning);
    // A new visit starts over at loading with a fresh grace.
    model->stop();
    model->start();
    EXPECT_EQ(model->engineState(), HomeViewModel::EngineReadiness::loading);
    f.advanceAndProbe(seconds(5));
    EXPECT_EQ(model->engineState(), HomeViewModel::EngineReadiness::loading);
}

TEST(HomeViewModelTest, ProcessingNamesPolishWhileTheEngineReportsABackend) {
    Fixture f;
    f.engineUp = true;
    f.polishBackend = true;
    auto model = f.make();
    EXPECT_EQ(HomeViewModel::displayName(model->processingConfiguration()), "Transcription");
    model->start();
    f.finishProbes();
    EXPECT_EQ(HomeViewModel::displayName(model->processingConfiguration()), "Transcription + Polish");
    f.polishBackend = false;  // an engine started again without its server
    f.engineChanged();
    EXPECT_EQ(model->processingConfiguration(), HomeViewModel::ProcessingConfiguration::transcribeOnly);
    f.polishBackend = true;
    f.engineUp = false;
    f.engineChanged();
    EXPECT_EQ(model->processingConfiguration(), HomeViewModel::ProcessingConfiguration::transcribeOnly);
}

TEST(HomeViewModelTest, ProbesNeverStack) {
    Fixture f;
    auto model = f.make();
    model->start();
    for (int i = 0; i < 3; ++i) f.main.advance(seconds(1));  // ticks while the first probe hangs
    EXPECT_EQ(f.probes.size(), 1u);
    model->stop();
    f.main.advance(seconds(5));
    EXPECT_EQ(f.probes.size(), 1u) << "a stopped model polls nothing";
}

TEST(HomeViewModelTest, ShortcutDisplayFollowsTheSettings) {
    using Use = preferences::RecordingKeyboard::Use;
    struct Case {
        std::optional<std::string> key, mode;
        dictation::RecordingHotkeyKey expectedKey;
        dictation::RecordingHotkeyMode expectedMode;
        Use rightAlt = Use::modifier;
        bool unavailable = false;
    };
    using K = dictation::RecordingHotkeyKey;
    using M = dictation::RecordingHotkeyMode;
    const Case cases[] = {
        {std::nullopt, std::nullopt, K::rightOption, M::hybrid},
        {"nonsense", "Hold", K::rightOption, M::hybrid},
        {"rightShift", "hold", K::rightShift, M::hold},
        {"rightControl", "toggle", K::rightControl, M::toggle},
        // Where Right Alt is AltGr the default is Right Control; AltGr chosen still records.
        {std::nullopt, std::nullopt, K::rightControl, M::hybrid, Use::altGr},
        {"rightOption", std::nullopt, K::rightOption, M::hybrid, Use::altGr},
        // A Right Alt that composes or switches the layout records nothing: Home says so.
        {"rightOption", "hold", K::rightOption, M::hold, Use::other, true},
    };
    for (const Case& c : cases) {
        const testsupport::RecordingKeyboardScope keyboard(c.rightAlt);
        Fixture f;
        if (c.key) f.defaults.set("primaryRecordingShortcut", *c.key);
        if (c.mode) f.defaults.set("primaryRecordingShortcutMode", *c.mode);
        auto model = f.make();
        EXPECT_EQ(model->hotkey(), (HomeViewModel::HotkeyDisplay{c.expectedKey, c.expectedMode}));
        EXPECT_EQ(model->hotkey().unavailableNote().has_value(), c.unavailable);
    }
    Fixture f;
    auto model = f.make();
    model->start();
    f.defaults.set("primaryRecordingShortcutMode", "toggle");
    f.main.runUntilIdle();
    EXPECT_EQ(model->hotkey().mode, M::toggle) << "a change while shown updates without a new visit";
}

TEST(HomeViewModelTest, PermissionsRefreshEverySecond) {
    Fixture f;
    f.microphone = MicrophonePermissionStatus::restricted;
    auto model = f.make();
    EXPECT_FALSE(model->microphoneGranted());
    model->start();
    f.microphone = MicrophonePermissionStatus::authorized;
    f.main.advance(seconds(1));
    EXPECT_TRUE(model->microphoneGranted());
    EXPECT_TRUE(model->reminders().empty());
}

TEST(HomeViewModelTest, OnceTheEngineAnswersThePageSleepsAndHearsEachSourceChange) {
    Fixture f;
    f.engineUp = true;
    f.microphone = MicrophonePermissionStatus::restricted;
    f.screenRecording = false;
    f.accessibility = false;
    auto model = f.make();
    model->start();
    f.finishProbes();
    ASSERT_EQ(model->engineState(), HomeViewModel::EngineReadiness::ready);
    int published = 0;
    model->onChange([&] { ++published; });
    f.main.advance(seconds(29));
    EXPECT_EQ(published, 0) << "nothing wakes an idle page";

    f.microphone = MicrophonePermissionStatus::authorized;
    for (const auto& watcher : f.microphoneWatchers) watcher();
    EXPECT_TRUE(model->microphoneGranted());
    f.screenRecording = true;
    f.defaults.set("ScreenContextConsentGranted", true);
    f.main.runUntilIdle();
    EXPECT_TRUE(model->screenRecordingGranted());
    // The reminder's Turn On is followed by a few reads while the desktop applies it.
    ASSERT_EQ(model->reminders().size(), 1u);
    model->turnOn(model->reminders().front());
    f.main.advance(milliseconds(600));
    EXPECT_TRUE(model->everythingIsReady());
}

// On a Wayland session Home names each road into its native windows and never says all is ready
// while one of them does not work: the reminders say how to mend each.
TEST(HomeViewModelTest, OnWaylandHomeNamesEachRoadAndIsNeverAllReadyWhileTheKeyIsNotHeard) {
    Fixture f;
    f.engineUp = true;
    f.wayland = WaylandRoads{"sway", true, false, {}, true};
    auto model = f.make();
    model->start();
    f.finishProbes();
    EXPECT_FALSE(model->everythingIsReady()) << "the key is not heard over native windows";
    auto reminders = model->reminders();
    ASSERT_EQ(reminders.size(), 1u);
    EXPECT_EQ(reminders[0].identifier(), "recordingShortcut");
    EXPECT_NE(reminders[0].detail().find("sway does not pass the recording key"), std::string::npos);
    model->turnOn(reminders[0]);
    EXPECT_EQ(f.shortcutSetups, 1);
    auto rows = model->waylandRoadRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].identifier, "typing");
    EXPECT_TRUE(rows[0].works);
    EXPECT_EQ(rows[1].identifier, "recordingKey");
    EXPECT_FALSE(rows[1].works);
    EXPECT_EQ(rows[1].value, "Not set up");
    EXPECT_EQ(rows[2].identifier, "screenReading");

    // No typing into native windows: the typing reminder stands in for accessibility's, and its
    // Turn On is accessibility where the desktop asks nothing.
    f.accessibility = false;
    f.wayland = WaylandRoads{"sway", false, false, {true, true, "Super+Alt+D", {}}, false};
    model->refreshPermissions();
    reminders = model->reminders();
    ASSERT_EQ(reminders.size(), 1u);
    EXPECT_EQ(reminders[0].identifier(), "typing");
    EXPECT_FALSE(model->everythingIsReady());
    model->turnOn(reminders[0]);
    EXPECT_TRUE(f.accessibility);
    rows = model->waylandRoadRows();
    EXPECT_EQ(rows[1].value, "Super+Alt+D on sway · hold to talk");

    // Where the desktop asks before keys, accessibility alone types into GTK, Qt and LibreOffice
    // windows: the row says which, and Home is not all ready while the others get the clipboard.
    f.accessibility = true;
    f.wayland = WaylandRoads{"GNOME", false, true, {true, false, "Super+Alt+D", {}}, true};
    f.wayland->recordingKey.rePasteKey = "Super+Alt+V";
    f.wayland->typesThroughAccessibility = true;
    model->refreshPermissions();
    reminders = model->reminders();
    ASSERT_EQ(reminders.size(), 1u);
    EXPECT_EQ(reminders[0].identifier(), "typing");
    EXPECT_NE(reminders[0].detail().find("GNOME has not allowed Orvel to type yet"), std::string::npos);
    rows = model->waylandRoadRows();
    EXPECT_FALSE(rows[0].works);
    EXPECT_EQ(rows[0].value, "GTK, Qt and LibreOffice windows; the clipboard for others");
    EXPECT_FALSE(model->everythingIsReady());
    EXPECT_EQ(rows[1].value,
              "Super+Alt+D on GNOME · press to start, press again to stop · "
              "Super+Alt+V pastes the last dictation again");
    // Once the desktop allows keys, which type what its keymap has, the row names each window's road.
    f.wayland->typing = true;
    model->refreshPermissions();
    rows = model->waylandRoadRows();
    EXPECT_TRUE(rows[0].works);
    EXPECT_EQ(rows[0].value,
              "Works: GTK, Qt and LibreOffice windows through accessibility, the others by keys or a paste");

    // Every road works: all ready, in words that name the Wayland windows.
    f.wayland = WaylandRoads{"sway", true, false, {true, false, "Super+O", {}}, true};
    model->refreshPermissions();
    EXPECT_TRUE(model->reminders().empty());
    EXPECT_TRUE(model->everythingIsReady());
    EXPECT_NE(model->allReadyText().find("Wayland"), std::string::npos);
    EXPECT_EQ(model->waylandRoadRows()[1].value, "Super+O on sway · press to start, press again to stop");

    // An X11 session: no roads, the reminders and the ready line as before.
    f.wayland.reset();
    model->refreshPermissions();
    EXPECT_TRUE(model->waylandRoadRows().empty());
    EXPECT_EQ(model->allReadyText(), "Microphone, Screen Reading and the engine are all ready");
}

TEST(HomeViewModelTest, OnlyTheNewestLoadPublishes) {
    Fixture f;
    const runtime::WallTime now = f.main.clock().now();
    auto model = f.make();
    model->loadUsage();  // an older load, slow to finish
    model->loadUsage();
    ASSERT_EQ(f.loads.size(), 2u);
    f.usage->samples = {HomeUsageSample{now, 10, "new", false}, HomeUsageSample{now, 20, "newer", false}};
    f.loads.back()();
    f.main.runUntilIdle();
    EXPECT_EQ(model->usage().dictationCount, 2);
    // The older load read the history as it was before and ends last: its figures are stale.
    f.usage->samples = {HomeUsageSample{now, 10, "old", false}};
    f.loads.front()();
    f.main.runUntilIdle();
    EXPECT_EQ(model->usage().dictationCount, 2);
}

TEST(HomeViewModelTest, FailedReadsKeepWhatWasShown) {
    Fixture f;
    const runtime::WallTime now = f.main.clock().now();
    f.usage->samples = {HomeUsageSample{now, 600, "hello world", false}};
    f.learned->result = LearnedDictionarySnapshot{{{"Orvel", now, true}}, 2, {{"orvel", 1}}};
    auto model = f.make();
    auto drain = [&] {
        while (!f.loads.empty()) {
            auto work = std::move(f.loads.front());
            f.loads.pop_front();
            work();
        }
        f.main.runUntilIdle();
    };
    model->loadUsage();
    drain();
    ASSERT_TRUE(model->learned());
    EXPECT_EQ(model->learned()->wordCount, 1);
    EXPECT_EQ(model->learned()->pinnedCount, 1);
    EXPECT_EQ(model->usage().dictationCount, 1);
    EXPECT_TRUE(model->energySavedWh());

    f.learned->result.reset();  // the dictionary cannot be read now
    model->loadUsage();
    drain();
    ASSERT_TRUE(model->learned()) << "a failed snapshot keeps the earlier figures";

    f.usage->fails = true;
    f.usage->samples.clear();
    model->loadUsage();
    drain();
    EXPECT_EQ(model->usage().dictationCount, 1) << "an unreadable history publishes nothing";
}

TEST(HomeViewModelTest, NoHistorySourceLeavesFiguresEmpty) {
    Fixture f;
    f.usage.reset();
    auto model = f.make();
    model->start();
    EXPECT_TRUE(f.loads.empty());
    EXPECT_EQ(model->usage(), HomeUsage{});
}

}  // namespace
}  // namespace orvel::mainwindow
