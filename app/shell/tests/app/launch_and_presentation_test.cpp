// The launch steps' order, the presentation decisions with their log lines, and the backlog
// question over a real recordings folder.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/preferences/settings_keys.h"
#include "app/shell/app_presentation_policy.h"
#include "app/shell/audio_backlog_question.h"
#include "app/shell/install_location_check.h"
#include "app/shell/launch_sequence.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;

// Records each launch step under its own name instead of carrying it out, so a whole run can be
// compared as one list.
class RecordingLaunch final : public LaunchActions {
public:
    void registerDefaults() override { steps.push_back("registerDefaults"); }
    void runUpdateConsentAtLaunch() override { steps.push_back("runUpdateConsentAtLaunch"); }
    void applyInterfaceLanguage() override { steps.push_back("applyInterfaceLanguage"); }
    void applyPresentationPolicy() override { steps.push_back("applyPresentationPolicy"); }
    void watchStage() override { steps.push_back("watchStage"); }
    void trapTerminationSignals() override { steps.push_back("trapTerminationSignals"); }
    void startController() override { steps.push_back("startController"); }
    void startDoubleTaps() override { steps.push_back("startDoubleTaps"); }
    void startEscapeMonitor() override { steps.push_back("startEscapeMonitor"); }
    void restartUserInputMonitor() override { steps.push_back("restartUserInputMonitor"); }
    void runInstallLocationCheckIfDue() override { steps.push_back("runInstallLocationCheckIfDue"); }
    void askAboutTheBacklogIfThereIsOne() override { steps.push_back("askAboutTheBacklogIfThereIsOne"); }
    void recoverUnfinishedDictations() override { steps.push_back("recoverUnfinishedDictations"); }
    std::vector<std::string> steps;
};

TEST(LaunchSequenceTest, StepsRunOnceInOrder) {
    RecordingLaunch launch;
    // The list comparison fails on a step that is missing, repeated or out of place, so a new
    // launch step has to be added to the expected list at its exact position.
    LaunchSequence::run(launch);
    // Defaults before anything reads them (the update consent reads them next); signals trapped before the engine can start; the
    // questions after the controller; the recovery last.
    EXPECT_EQ(launch.steps, (std::vector<std::string>{
                                "registerDefaults", "runUpdateConsentAtLaunch", "applyInterfaceLanguage", "applyPresentationPolicy", "watchStage",
                                "trapTerminationSignals", "startController", "startDoubleTaps", "startEscapeMonitor",
                                "restartUserInputMonitor", "runInstallLocationCheckIfDue",
                                "askAboutTheBacklogIfThereIsOne", "recoverUnfinishedDictations"}));
}

// Holds the activation policy and window facts in plain fields that a test sets beforehand and
// reads afterwards.
class FakeApplication final : public PresentationApplication {
public:
    ActivationPolicy activationPolicy() const override { return policy; }
    // The policy changes whatever accepts says; the flag only sets the returned answer, which the
    // reports show as "policyChange=accepted".
    bool setActivationPolicy(ActivationPolicy p) override {
        policy = p;
        return accepts;
    }
    void activate() override { ++activations; }
    void deactivate() override { ++deactivations; }
    std::vector<PresentationWindowFacts> windowFacts() const override { return windows; }

    ActivationPolicy policy = ActivationPolicy::regular;
    bool accepts = true;
    int activations = 0, deactivations = 0;
    std::vector<PresentationWindowFacts> windows;
};

// Closing a window turns the application back into an accessory only if the preference is on and
// no ordinary window remains. The rows take these conditions in turn: both met, a window left, the
// preference off.
TEST(PresentationPolicyTest, WindowCloseDecisions) {
    // The next two facts each differ from this one in a single value: the panel has 3 instead of
    // 0, the untitled window 0 instead of 1. The first row shows that either difference is enough
    // not to count as an ordinary window.
    const PresentationWindowFacts titled{true, 0, 1};
    const PresentationWindowFacts floatingPanel{true, 3, 1};
    const PresentationWindowFacts untitled{true, 0, 0};
    struct Case {
        bool menuBarOnly;
        std::vector<PresentationWindowFacts> windows;
        std::string line;
    };
    const Case cases[] = {
        {true, {floatingPanel, untitled},
         "outcome=restoredAccessory reason=userFacingWindowWillClose policyBefore=regular policyAfter=accessory "
         "policyChange=accepted menuBarOnly=1 ordinaryWindows=0"},
        {true, {titled},
         "outcome=skippedWindowStillVisible reason=userFacingWindowWillClose policyBefore=regular "
         "policyAfter=regular policyChange=none requested menuBarOnly=1 ordinaryWindows=1"},
        {false, {},
         "outcome=skippedPreferenceOff reason=userFacingWindowWillClose policyBefore=regular policyAfter=regular "
         "policyChange=none requested menuBarOnly=0 ordinaryWindows=0"},
    };
    for (const auto& c : cases) {
        FakeApplication app;
        app.windows = c.windows;
        runtime::InMemorySettingsStore defaults;
        defaults.set(preferences::SettingsKeys::kShellIsMenuBarOnly.name, c.menuBarOnly);
        // Takes the place of the scheduler: the decision is queued here and runs only when the
        // test calls it.
        std::vector<std::function<void()>> later;
        std::vector<std::string> lines;
        AppPresentationPolicy::restoreAccessoryIfNeededAfterUserFacingWindowClosed(
            "userFacingWindowWillClose", app, defaults, [&](std::function<void()> f) { later.push_back(f); },
            [&](const PresentationReport& report) { lines.push_back(report.line()); });
        EXPECT_TRUE(lines.empty()) << "the decision never runs inline";
        ASSERT_EQ(later.size(), 1u);
        // The callbacks refer to locals of this loop pass, so the queued work has to run before
        // the pass ends.
        later[0]();
        // The full text is compared, so renaming or reordering a field of the log line breaks this
        // test.
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}

// Starts as an accessory with the menu bar preference on, and opening a window must still switch
// to regular. Unlike the close path, the report comes back directly, with nothing to schedule.
TEST(PresentationPolicyTest, OpeningAWindowMakesTheApplicationRegularAndActive) {
    FakeApplication app;
    app.policy = ActivationPolicy::accessory;
    runtime::InMemorySettingsStore defaults;
    defaults.set(preferences::SettingsKeys::kShellIsMenuBarOnly.name, true);
    const auto report = AppPresentationPolicy::activateForUserFacingWindow("MenuOpenMainWindow", app, defaults);
    EXPECT_EQ(report.line(),
              "outcome=activated reason=MenuOpenMainWindow policyBefore=accessory policyAfter=regular "
              "policyChange=accepted menuBarOnly=1 ordinaryWindows=0");
    EXPECT_EQ(app.activations, 1);
    // An empty store, with no defaults registered, must read as not menu bar only.
    EXPECT_FALSE(DockIconSettings::isMenuBarOnly(runtime::InMemorySettingsStore()));
}

// The main window stays reachable: from the taskbar unless the user chose the tray and a tray shows.
TEST(PresentationPolicyTest, TheMainWindowIsReachableFromTheTaskbarOrTheTray) {
    using Launch = MainWindowReach::AtLaunch;
    struct Case {
        // No value means the key is never stored, which must behave like a stored false: the first
        // two rows expect the same results.
        std::optional<bool> menuBarOnly;
        bool setUp, tray;
        MainWindowCloseAction close;
        Launch launch;
    };
    // Hiding to the tray needs both the preference and a tray. In the fifth row the preference is
    // on but no tray shows, so the window is minimised on closing and opened minimised at launch;
    // hidden, it would be out of reach. In the last row setup is unfinished, so launch opens the
    // window even though closing it may still hide it.
    const Case cases[] = {
        {std::nullopt, true, true, MainWindowCloseAction::minimiseToTaskbar, Launch::open},
        {false, true, true, MainWindowCloseAction::minimiseToTaskbar, Launch::open},
        {false, true, false, MainWindowCloseAction::minimiseToTaskbar, Launch::open},
        {true, true, true, MainWindowCloseAction::hideToTray, Launch::stayClosed},
        {true, true, false, MainWindowCloseAction::minimiseToTaskbar, Launch::openMinimised},
        {true, false, true, MainWindowCloseAction::hideToTray, Launch::open},
    };
    for (const auto& c : cases) {
        runtime::InMemorySettingsStore defaults;
        // Stores only a value that is there, so the first row really tests an absent key.
        if (c.menuBarOnly) defaults.set(preferences::SettingsKeys::kShellIsMenuBarOnly.name, *c.menuBarOnly);
        defaults.set("shell.hasCompletedOnboarding", c.setUp);
        const std::string label = "tray-only " + std::to_string(c.menuBarOnly.value_or(false)) + ", tray " + std::to_string(c.tray);
        EXPECT_EQ(MainWindowReach::onClose(defaults, c.tray), c.close) << label;
        EXPECT_EQ(MainWindowReach::atLaunch(defaults, c.tray), c.launch) << label;
    }
}

// Gives each test its own temporary folder with an empty Recordings folder inside, and its own
// settings in memory. The question therefore meets real files, while the stored answer ends with
// the test.
class BacklogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps runs at the same time, or leftovers of a run that was cut short,
        // from sharing recordings.
        root_ = fs::temp_directory_path() / ("orvel-backlog-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "Recordings");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes 100 filler bytes, not real audio. That is enough for the survey, which counts such
    // files as recordings, as the count of 2 further down shows.
    void keepRecording(const std::string& name) {
        std::ofstream(root_ / "Recordings" / (name + ".wav"), std::ios::binary) << std::string(100, 'x');
    }
    // With withStore false the container comes back null, which plays a history store that cannot
    // be opened. The recordings folder is the same either way.
    std::shared_ptr<history::DictationHistoryWriter> writer(bool withStore) {
        history::DictationHistoryWriter::Options options;
        const fs::path storeFile = root_ / "default.store";
        // Both values are captured by copy because the writer keeps the options after this
        // function has returned.
        options.makeContainer = [withStore, storeFile]() -> std::shared_ptr<history::HistoryStoreContainer> {
            return withStore ? history::DictationHistoryWriter::openStore(storeFile) : nullptr;
        };
        options.audio = history::AudioRecordingStore(root_ / "Recordings");
        options.retention = [] { return history::AudioRetentionPreference::forever; };
        options.log = [](const std::string&) {};
        return std::make_shared<history::DictationHistoryWriter>(options);
    }

    fs::path root_;
    runtime::InMemorySettingsStore defaults_;
};

// The folder exists but is empty, so the run must end before the question. The answered key has to
// stay unstored, since nobody has given an answer.
TEST_F(BacklogTest, NoRecordingsAsksNothingAndStoresNothing) {
    int asked = 0;
    const auto result = AudioBacklogQuestion::run(
        history::AudioRecordingStore(root_ / "Recordings"), defaults_, [&] { return writer(true); },
        [&](const auto&, const auto&) {
            // Would answer if called, so a needless question shows up in the count and not as a
            // missing answer.
            ++asked;
            return std::optional(AudioBacklogQuestion::Answer::keepAll);
        });
    EXPECT_EQ(result, AudioBacklogQuestion::Result::nothingKept);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(defaults_.hasStoredValue(history::kAudioBacklogAnsweredKey));
}

// Deleting everything is chosen, but the writer has no store to work with. The run must then put
// the whole matter off: the recording stays on disk, the question stays open for another launch
// and one line is logged.
TEST_F(BacklogTest, DeleteAllWithoutAHistoryStoreLeavesTheQuestionOpen) {
    keepRecording("a");
    keepRecording("b");
    std::vector<std::string> lines;
    history::AudioBacklogDecision::Survey seen;
    const auto result = AudioBacklogQuestion::run(
        history::AudioRecordingStore(root_ / "Recordings"), defaults_, [&] { return writer(false); },
        [&](const auto& survey, const auto&) {
            // Copied out because the survey is only handed to the callback; the count is checked
            // after the run.
            seen = survey;
            return std::optional(AudioBacklogQuestion::Answer::deleteAll);
        },
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(result, AudioBacklogQuestion::Result::deferredStoreUnavailable);
    EXPECT_EQ(seen.count, 2);
    // Accepts a key that is absent as well as one stored as false, since both leave the question
    // open.
    EXPECT_FALSE(defaults_.boolValue(history::kAudioBacklogAnsweredKey).value_or(false));
    EXPECT_TRUE(fs::exists(root_ / "Recordings" / "a.wav"));
    EXPECT_EQ(lines.size(), 1u);
}

// The first run carries out keepAll and stores the key as true. The second uses the same settings
// and must stop at that key.
TEST_F(BacklogTest, AnswersAreStoredForGoodWhenCarriedOut) {
    keepRecording("a");
    const auto result = AudioBacklogQuestion::run(
        history::AudioRecordingStore(root_ / "Recordings"), defaults_, [&] { return writer(true); },
        [&](const auto&, const auto&) { return std::optional(AudioBacklogQuestion::Answer::keepAll); });
    EXPECT_EQ(result, AudioBacklogQuestion::Result::applied);
    EXPECT_TRUE(defaults_.boolValue(history::kAudioBacklogAnsweredKey).value_or(false));
    // This callback gives no answer, so alreadyAnswered can only come from the stored key.
    EXPECT_EQ(AudioBacklogQuestion::run(history::AudioRecordingStore(root_ / "Recordings"), defaults_,
                                        [&] { return writer(true); },
                                        [&](const auto&, const auto&) { return std::optional<AudioBacklogQuestion::Answer>(); }),
              AudioBacklogQuestion::Result::alreadyAnswered);
}

}  // namespace
}  // namespace orvel::shell

namespace orvel::shell {
namespace {

// Runs the check twice on a bundle whose Resources folder is empty, then fills in the engine files
// and asks again. The first part must alert once, the second must find no problem.
TEST(InstallLocationCheckTest, ABundleWithoutItsEngineIsReportedOnce) {
    // The bundle's own name is fixed, so the random part sits in its parent folder; the clean-up
    // at the end removes that parent.
    const fs::path bundle = fs::temp_directory_path() / ("orvel-bundle-" + std::to_string(std::random_device{}())) / "Orvel.app";
    fs::create_directories(bundle / "Contents/Resources");
    runtime::InMemorySettingsStore defaults;
    std::vector<std::string> alerts;
    auto alert = [&](const std::string& message) { alerts.push_back(message); };

    InstallLocationCheck::runIfDue(defaults, bundle, alert);
    // Same bundle and same settings store as the call before: the problem is still there, but it
    // must not be reported again.
    InstallLocationCheck::runIfDue(defaults, bundle, alert);
    // Stops the test if the count is wrong, because the next line reads the first alert.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Contents/Resources"), std::string::npos) << alerts[0];

    // A complete layout is silent and stores nothing.
    const fs::path resources = bundle / "Contents/Resources";
    fs::create_directories(resources / "engine-runtime/bin");
    fs::create_directories(resources / "engine");
    std::ofstream(resources / "engine-runtime/bin/OrvelEngine") << "#!/bin/sh\n";
    // A file made by ofstream has no execute permission, so it is added here to make the engine
    // file a runnable one.
    fs::permissions(resources / "engine-runtime/bin/OrvelEngine", fs::perms::owner_all);
    // Writes nothing but still creates the file; an empty script is enough for the check to pass.
    std::ofstream(resources / "engine/orvel_engine.py") << "";
    // Asks problem directly, because runIfDue has already alerted with this store and kept silent
    // on its second call even with the engine absent; its silence would prove nothing here.
    EXPECT_EQ(InstallLocationCheck::problem(bundle), std::nullopt);
    fs::remove_all(bundle.parent_path());
}

}  // namespace
}  // namespace orvel::shell
