// The General tab's model: the login switch shows what is in place, update checks on a virtual
// clock, the diagnostics report in a real scratch download folder, and the settings backup over a
// real dictionary store and settings file, with the inline confirmation and the safety copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/dictionary/dictionary_store.h"
#include "app/feedback/diagnostics_report_file.h"
#include "app/preferences/settings_keys.h"
#include "app/settings/tabs/settings_general_tab_model.h"
#include "app/text/interface_text.h"
#include "testsupport/interface_language.h"

using namespace orvel;
using namespace orvel::settings;
using namespace orvel::preferences;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so comparing with known content also proves that the file exists.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stands in for the updater and counts requests without checking anything. Turning automatic
// checks on also marks it as started, and turning them off does not undo that. It never sets a
// check date itself; the tests do that through `lastCheck`.
class FakeChecker final : public updates::UpdateChecking {
public:
    bool automaticallyChecks() const override { return automatic; }
    void setAutomaticallyChecks(bool value) override {
        automatic = value;
        if (value) started = true;
    }
    std::optional<runtime::WallTime> lastCheckDate() const override { return lastCheck; }
    void checkForUpdates() override { ++checks; }
    bool isStarted() const override { return started; }
    void checkOnceNow() override { ++onceNow; }

    bool automatic = false, started = false;
    std::optional<runtime::WallTime> lastCheck;
    // Two counters keep the two kinds of request apart: `checks` for checkForUpdates() and
    // `onceNow` for the single check that Check Now asks for.
    int checks = 0, onceNow = 0;
};

// Combines real parts, a settings file and a dictionary store under a scratch folder, with a
// manual clock and executor and a hand-run background queue. The flags below steer the callbacks,
// and the counters and lists record what the model asked for.
class SettingsGeneralTabModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of its own for every test, so files left by one cannot change the outcome of
        // another.
        root_ = fs::temp_directory_path() / ("orvel-general-tab-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "config");
        defaults_ =
            std::make_unique<runtime::FileSettingsStore>("com.orvelapp.orvel.shell", (root_ / "config").string());
        // Registered defaults give values to keys nobody has written, so the model starts as it
        // would with a new settings file.
        defaults_->registerDefaults(SettingsKeys::registeredDefaults());
        // The clock of a machine in use: not the epoch.
        main_.manualClock().setNow(runtime::WallTime{} + std::chrono::seconds(1765868130));
    }
    void TearDown() override {
        // The error code overload does not throw, so a failed cleanup cannot turn a passing test
        // into a failing one.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The callbacks capture the fixture, so they see its flags as they are at the time of the
    // call, and a test can change an answer after the model has been made. Each call returns a
    // fresh set, which some tests adjust before passing it on.
    SettingsGeneralTabModel::Services services() {
        SettingsGeneralTabModel::Services s;
        s.defaults = defaults_.get();
        s.main = &main_;
        s.loginItemEnabled = [this] { return loginItem_; };
        s.setLoginItemEnabled = [this](bool on) {
            // A refusal leaves the state alone, and the return value tells what is really in place
            // and not what was asked for.
            if (!loginRefused_) loginItem_ = on;
            return loginItem_;
        };
        // The key has the opposite sense of the switch: showing in the taskbar stores false.
        s.setShowInTaskbar = [this](bool on) { defaults_->set("ShellIsMenuBarOnly", !on); };
        s.checker = &checker_;
        s.confirmCheckNow = [this] {
            ++confirmations_;
            return confirmAnswer_;
        };
        // The work is only collected, so a test can look at the state between the request and its
        // execution.
        s.runInBackground = [this](std::function<void()> work) { background_.push_back(std::move(work)); };
        s.gatherReport = [](runtime::WallTime) { return std::string("report of the last day\n"); };
        s.downloadFolder = [this]() -> std::optional<fs::path> {
            if (!hasDownloads_) return std::nullopt;
            // SetUp does not create this folder, so a successful export shows that the model
            // creates it when needed.
            return root_ / "home" / "Downloads";
        };
        s.revealFile = [this](const fs::path& file) { revealed_.push_back(file); };
        s.backupContext = [this] {
            return SettingsBackupTransfer::Context{
                *defaults_, root_ / "data", main_.clock(), SettingsKeys::registeredDefaults(), nullptr, nullptr};
        };
        s.chooseExportFile = [this](const std::string& proposed) -> std::optional<fs::path> {
            proposedNames_.push_back(proposed);
            // An empty `chosenFile_` stands for a panel the user cancelled; the same variable
            // answers the import panel.
            return chosenFile_;
        };
        s.chooseImportFile = [this]() -> std::optional<fs::path> { return chosenFile_; };
        s.closeSheet = [this] { calls_.push_back("close"); };
        s.replaySetupGuide = [this] { calls_.push_back("replay"); };
        return s;
    }
    // Plays both halves of a background job: the queued work, then the results it posted to the
    // main executor.
    void runBackground() {
        // The queue is emptied before anything runs, because work that queues more would otherwise
        // change the vector being iterated. Such new work waits for the next call.
        auto work = std::move(background_);
        background_.clear();
        for (auto& w : work) w();
        main_.runUntilIdle();
    }
    // Opens the store anew at each call, so a test reads what is on disk and not what an earlier
    // instance had in memory. The tests use the result within one statement and so do not keep the
    // store open.
    std::unique_ptr<dictionary::DictionaryStore> dictionaryStore() {
        auto opened = dictionary::DictionaryStore::open(root_ / "data" / "dictionary.store");
        EXPECT_TRUE(opened);
        return std::move(opened.value());
    }

    fs::path root_;
    std::unique_ptr<runtime::FileSettingsStore> defaults_;
    runtime::ManualExecutor main_;
    FakeChecker checker_;
    bool loginItem_ = false, loginRefused_ = false, confirmAnswer_ = false, hasDownloads_ = true;
    int confirmations_ = 0;
    std::vector<std::function<void()>> background_;
    std::vector<fs::path> revealed_;
    std::vector<std::string> proposedNames_, calls_;
    std::optional<fs::path> chosenFile_;
};

TEST_F(SettingsGeneralTabModelTest, TheLoginSwitchShowsWhatIsInPlaceSoARefusedChangeSpringsBack) {
    auto tab = SettingsGeneralTabModel::make(services());
    tab->setLaunchAtLogin(true);
    EXPECT_TRUE(tab->launchAtLogin());
    // Switching off is now refused and the item stays in place, so the switch must read on again
    // although the user asked for off.
    loginRefused_ = true;
    tab->setLaunchAtLogin(false);
    EXPECT_TRUE(tab->launchAtLogin());
    loginItem_ = false;  // removed from outside
    // No call on the tab announced the change, so this only holds if the state is asked for again
    // and not remembered.
    EXPECT_FALSE(tab->launchAtLogin()) << "read live at every drawing";
}

// Follows one switch from off to on and back, and checks three things at each turn: the stored
// consent, the checker and the status line.
TEST_F(SettingsGeneralTabModelTest, AutomaticChecksRecordTheConsentAndTellTheChecker) {
    auto tab = SettingsGeneralTabModel::make(services());
    EXPECT_EQ(tab->updateStatusLine(), "Off.");
    tab->setAutomaticUpdateChecks(true);
    // One action writes three keys: the permission, the fact that the question was answered, and
    // the revision of the consent that was given.
    EXPECT_TRUE(defaults_->boolOr("shell.updateChecksAllowed", false));
    EXPECT_TRUE(defaults_->boolOr("shell.onboarding.hasAnsweredUpdateConsent", false));
    EXPECT_EQ(defaults_->intOr("shell.updateConsentRevision", 0), 2);
    EXPECT_TRUE(checker_.automatic);
    // The fake counts as started as soon as automatic checks are on, which is the condition for
    // this immediate check.
    EXPECT_EQ(checker_.checks, 1) << "turned on with a started updater: one check at once";
    EXPECT_EQ(tab->updateStatusLine(), "On — a check only reads a version number from the update feed.");
    // The epoch is noted before time passes, so the comparison below proves exactly one refresh
    // and not merely some refresh.
    const auto epoch = tab->statusEpoch();
    // The date is set by hand, as the updater would record it while the five seconds run.
    checker_.lastCheck = main_.clock().now();
    main_.advance(5s);
    EXPECT_EQ(tab->statusEpoch(), epoch + 1) << "read again once the check had time to record its date";
    // rfind with position 0 matches only at the start of the string, so this tests the prefix.
    EXPECT_EQ(tab->updateStatusLine().rfind("Last check: ", 0), 0u) << tab->updateStatusLine();
    // The date in the interface language's own form: 17 December 2026, 20:21 UTC.
    checker_.lastCheck = runtime::WallTime{} + std::chrono::seconds(1797538860);
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const auto& [language, month] : {std::pair{"de", "Dez."}, {"fr", "déc."}, {"ru", "дек."}}) {
        ASSERT_TRUE(text::InterfaceText::use(std::string(language))) << "the build's catalog";
        const std::string line = tab->updateStatusLine();
        EXPECT_NE(line.find(month), std::string::npos) << line;
        EXPECT_NE(line.find("2026"), std::string::npos) << line;
        EXPECT_EQ(line.find("Last check"), std::string::npos) << line;
        // None of the three expected month forms contains "Dec", so finding it would mean the date
        // was still formatted in English.
        EXPECT_EQ(line.find("Dec"), std::string::npos) << line;
    }
    // The loop leaves Russian chosen, and the "Off." compared below is the English text.
    text::InterfaceText::use(std::nullopt);
    tab->setAutomaticUpdateChecks(false);
    EXPECT_FALSE(checker_.automatic);
    EXPECT_EQ(tab->updateStatusLine(), "Off.");
}

TEST_F(SettingsGeneralTabModelTest, CheckNowHoldsItsButtonForThreeSecondsAndAsksOnlyWhenNeverAnswered) {
    auto tab = SettingsGeneralTabModel::make(services());
    // A snapshot of everything stored, so that an answer of "Not Now" can be shown to write no key
    // at all, the fact of having been asked included.
    const auto before = defaults_->storedValues();
    tab->checkNow();  // never answered; "Not Now"
    EXPECT_EQ(confirmations_, 1);
    EXPECT_EQ(checker_.onceNow, 0);
    EXPECT_EQ(defaults_->storedValues(), before) << "Not Now changes nothing";
    EXPECT_TRUE(tab->isCheckingNow());
    // The hold ends at exactly 3000 ms: at 2999 the button is still held, and one more millisecond
    // frees it. It applies although no check was started.
    main_.advance(2999ms);
    EXPECT_TRUE(tab->isCheckingNow());
    main_.advance(1ms);
    EXPECT_FALSE(tab->isCheckingNow());

    // Even a recorded "no" counts as an answer. It refuses automatic checks, while a check the
    // user asks for still goes ahead without a question.
    updates::UpdateCheckPolicy::recordAnswer(false, *defaults_);
    tab->checkNow();
    EXPECT_EQ(confirmations_, 1) << "an answered consent is not asked again";
    EXPECT_EQ(checker_.onceNow, 1);
    EXPECT_EQ(tab->updateStatusLine(), "Off.") << "one check does not turn automatic checks on";
}

// With the application's one checking flag, Check Now holds its button exactly as long as a check
// runs, whoever started it, and lowers the flag itself only when no check started.
TEST_F(SettingsGeneralTabModelTest, CheckNowFollowsTheApplicationsCheckingFlag) {
    // These two stand for state the application shares. The callbacks hold them by reference, so
    // they are declared before the tab that uses them.
    bool checking = false;
    std::vector<std::function<void()>> observers;
    auto s = services();
    s.isChecking = [&] { return checking; };
    s.setChecking = [&](bool value) {
        checking = value;
        // Every change is announced to all observers, whether it comes from the tab or from
        // elsewhere.
        for (const auto& observer : observers) observer();
    };
    s.observeChecking = [&](std::function<void()> observer) { observers.push_back(std::move(observer)); };
    auto tab = SettingsGeneralTabModel::make(std::move(s));
    int redraws = 0;
    tab->setOnChange([&] { ++redraws; });

    // The refusal means no updater will ever report an end, so the tab has to lower the flag
    // itself or the button would stay held.
    tab->checkNow();  // never answered; "Not Now": no check started
    EXPECT_FALSE(checking);
    EXPECT_FALSE(tab->isCheckingNow());

    updates::UpdateCheckPolicy::recordAnswer(false, *defaults_);
    tab->checkNow();
    EXPECT_EQ(checker_.onceNow, 1);
    EXPECT_TRUE(tab->isCheckingNow());
    // Far beyond the three seconds that apply without a shared flag: here time alone does not free
    // the button.
    main_.advance(60s);
    EXPECT_TRUE(tab->isCheckingNow()) << "a slow check still holds the button";
    // Reset so that the count covers the end of the check only and not the redraws from its start.
    redraws = 0;
    checking = false;  // the updater's answer ends the check
    for (const auto& observer : observers) observer();
    EXPECT_FALSE(tab->isCheckingNow());
    EXPECT_EQ(redraws, 1);
}

// Goes through success, replacement, a missing folder and a blocked one with the same tab, so each
// result must also clear away the one before it.
TEST_F(SettingsGeneralTabModelTest, DiagnosticsGoToTheDownloadFolderAndAFailureSaysWhy) {
    auto tab = SettingsGeneralTabModel::make(services());
    tab->exportDiagnostics();
    EXPECT_TRUE(tab->isExportingDiagnostics());
    tab->exportDiagnostics();  // the button is disabled meanwhile
    // The second click queued nothing, so there is one report and not two.
    EXPECT_EQ(background_.size(), 1u);
    runBackground();
    EXPECT_FALSE(tab->isExportingDiagnostics());
    ASSERT_TRUE(tab->exportedDiagnostics());
    const fs::path file = *tab->exportedDiagnostics();
    EXPECT_EQ(file.parent_path(), root_ / "home" / "Downloads");
    // The clock has not moved since the export was asked for, so the name can be worked out again
    // here.
    EXPECT_EQ(file.filename(), feedback::DiagnosticsReportFile::name(main_.clock().now()));
    EXPECT_EQ(readFile(file), "report of the last day\n");
    // The mask keeps the nine read, write and execute bits, and the comparison is exact: any right
    // for group or others would fail it.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "readable by the user only, as the logs it is made from";
    tab->showExportedDiagnostics();
    EXPECT_EQ(revealed_, std::vector<fs::path>{file});

    // A second export in the same second replaces the file; "Show in File Manager" goes while it runs.
    tab->exportDiagnostics();
    // The earlier path is withdrawn as soon as the new export starts, before its work has run.
    EXPECT_FALSE(tab->exportedDiagnostics());
    runBackground();
    // The manual clock stands still, so both exports get the same name and the folder must still
    // hold a single file.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    hasDownloads_ = false;
    tab->exportDiagnostics();
    runBackground();
    EXPECT_EQ(tab->diagnosticsFailure(), std::optional<std::string>("The Downloads folder could not be found."));
    EXPECT_FALSE(tab->exportedDiagnostics());
    // The failure is cleared here so that the one found below must come from the next attempt.
    tab->dismissDiagnosticsFailure();

    // A download folder whose place a plain file holds: the system's reason, and no report.
    hasDownloads_ = true;
    fs::remove_all(root_ / "home" / "Downloads");
    std::ofstream(root_ / "home" / "Downloads") << "in the way";
    tab->exportDiagnostics();
    runBackground();
    ASSERT_TRUE(tab->diagnosticsFailure());
    // A path that leads through a plain file fails with ENOTDIR, and the user is shown the
    // system's own text for it.
    EXPECT_EQ(*tab->diagnosticsFailure(), std::strerror(ENOTDIR));
    EXPECT_FALSE(tab->exportedDiagnostics());
    // The file that blocked the folder must come through the failed export unchanged.
    EXPECT_EQ(readFile(root_ / "home" / "Downloads"), "in the way");
}

// The queued work must hold all it needs without the tab, and the result that comes back on the
// main executor must cope with the tab being gone.
TEST_F(SettingsGeneralTabModelTest, AReportStillLandsWhenTheTabWasClosedMeanwhile) {
    auto tab = SettingsGeneralTabModel::make(services());
    tab->exportDiagnostics();
    tab.reset();
    runBackground();
    EXPECT_TRUE(fs::exists(root_ / "home" / "Downloads" / feedback::DiagnosticsReportFile::name(main_.clock().now())));
}

// The round trip: export one state, change the setting and the dictionary, import, and find the
// first state again. On the way it checks which thread each part belongs to.
TEST_F(SettingsGeneralTabModelTest, ExportThenImportRestoresAndNamesTheSafetyCopy) {
    dictionary::VocabularyWord kept("Orvel", main_.clock().now(), true);
    ASSERT_TRUE(dictionaryStore()->insert(kept));
    defaults_->set("InputMode", std::string("wholeDictation"));
    auto tab = SettingsGeneralTabModel::make(services());

    tab->exportBackup();  // cancelled panel
    // The proposed name comes from the manual clock: 1765868130 seconds after the epoch is 16
    // December 2025, 06:55:30 UTC. It is proposed even though the panel is then cancelled, and a
    // cancel is no failure.
    EXPECT_EQ(proposedNames_, std::vector<std::string>{"Orvel-Settings-20251216-065530.json"});
    EXPECT_FALSE(tab->backupFailure());

    chosenFile_ = root_ / "moved" / "Orvel-Settings.json";
    fs::create_directories(chosenFile_->parent_path());
    tab->exportBackup();
    ASSERT_TRUE(fs::exists(*chosenFile_));
    EXPECT_FALSE(tab->backupFailure()) << "a successful export says nothing";

    // From here the live state differs from the backup in both places: another input mode and a
    // second word.
    defaults_->set("InputMode", std::string("streaming"));
    dictionary::VocabularyWord later("Later", main_.clock().now());
    ASSERT_TRUE(dictionaryStore()->insert(later));
    tab->pickBackupToImport();
    runBackground();
    // Reading the file only prepares the import. It stays pending until it is confirmed or
    // cancelled.
    ASSERT_TRUE(tab->pendingBackupImport());
    EXPECT_NE(tab->pendingSummary()->find("1"), std::string::npos) << *tab->pendingSummary();
    EXPECT_EQ(defaults_->stringValue("InputMode"), "streaming") << "nothing changes before Replace";

    tab->confirmBackupImport();
    // The safety copy and the dictionary's replacement are written off the interface thread.
    EXPECT_FALSE(fs::exists(root_ / "data" / "settings-backups")) << "the import ran on the interface thread";
    EXPECT_EQ(defaults_->stringValue("InputMode"), "streaming");
    ASSERT_EQ(background_.size(), 1u);
    // A real second thread runs the work, so anything tied to the main executor has to be posted
    // there. Joining it before the next check means the two threads do not touch the fixture at
    // the same time.
    std::thread worker([this] {
        auto work = std::move(background_);
        background_.clear();
        for (auto& w : work) w();
    });
    worker.join();
    EXPECT_EQ(defaults_->stringValue("InputMode"), "streaming") << "settings are written back on the main executor";
    // Only now does the posted second half run: it writes the settings back, ends the pending
    // state and sets the notice.
    main_.runUntilIdle();
    EXPECT_FALSE(tab->pendingBackupImport());
    ASSERT_TRUE(tab->backupNotice()) << tab->backupFailure().value_or("");
    EXPECT_EQ(defaults_->stringValue("InputMode"), "wholeDictation");
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(root_ / "data" / "settings-backups"))
        copies.push_back(entry.path());
    // One import makes one safety copy, whose name the notice must repeat exactly so that the user
    // can find it.
    ASSERT_EQ(copies.size(), 1u);
    const std::string name = copies[0].filename().string();
    EXPECT_EQ(name.rfind("Settings.backup-", 0), 0u);
    EXPECT_EQ(*tab->backupNotice(), "Your previous settings were saved to " + name + " before anything was replaced");
    const auto words = dictionaryStore()->fetchWords();
    ASSERT_TRUE(words);
    // "Later" is gone, so the import replaces the dictionary and does not merge into it.
    ASSERT_EQ(words.value().size(), 1u);
    EXPECT_EQ(words.value()[0].word, "Orvel");
    tab->dismissBackupNotice();
    EXPECT_FALSE(tab->backupNotice());
}

TEST_F(SettingsGeneralTabModelTest, AFileOfANewerFormatIsRefusedAndCancelDropsAPendingImport) {
    auto tab = SettingsGeneralTabModel::make(services());
    chosenFile_ = root_ / "good.json";
    tab->exportBackup();
    tab->pickBackupToImport();
    runBackground();
    ASSERT_TRUE(tab->pendingBackupImport());
    tab->cancelBackupImport();
    EXPECT_FALSE(tab->pendingBackupImport());

    // Makes an import pending again, so the refused file below has something to clear.
    tab->pickBackupToImport();
    runBackground();
    chosenFile_ = root_ / "newer.json";
    // The file is valid JSON, so it is turned down for its format version and not because it
    // cannot be parsed.
    std::ofstream(*chosenFile_) << R"({"version": 2, "exportedAt": 0})";
    tab->pickBackupToImport();
    runBackground();
    EXPECT_FALSE(tab->pendingBackupImport()) << "a failed pick clears the pending one";
    ASSERT_TRUE(tab->backupFailure());
    // Nothing was confirmed in this test, so no safety copy may have been made.
    EXPECT_FALSE(fs::exists(root_ / "data" / "settings-backups"));
}

// A backup file is read and decoded off the interface thread: picking it changes nothing until the
// background work has run and its result has come back to the main executor.
TEST_F(SettingsGeneralTabModelTest, ABackupIsReadAndDecodedOffTheInterfaceThread) {
    auto tab = SettingsGeneralTabModel::make(services());
    chosenFile_ = root_ / "good.json";
    tab->exportBackup();
    tab->pickBackupToImport();
    EXPECT_FALSE(tab->pendingBackupImport()) << "nothing is read on the interface thread";
    ASSERT_EQ(background_.size(), 1u);
    // Running the work on another thread and draining the main executor separately makes the state
    // between the two visible.
    std::thread worker([this] {
        auto work = std::move(background_);
        background_.clear();
        for (auto& w : work) w();
    });
    worker.join();
    EXPECT_FALSE(tab->pendingBackupImport()) << "the result comes back through the main executor";
    main_.runUntilIdle();
    EXPECT_TRUE(tab->pendingBackupImport());
}

TEST_F(SettingsGeneralTabModelTest, AFailedReplaceKeepsTheConfirmationForAnotherTry) {
    auto tab = SettingsGeneralTabModel::make(services());
    chosenFile_ = root_ / "good.json";
    tab->exportBackup();
    tab->pickBackupToImport();
    runBackground();
    ASSERT_TRUE(tab->pendingBackupImport());
    // The safety copy cannot be written: its folder's place is taken by a file.
    std::ofstream(root_ / "data" / "settings-backups") << "in the way";
    tab->confirmBackupImport();
    runBackground();
    // The import stops when its safety copy fails. The decoded backup stays pending, so the user
    // can try again without picking the file anew.
    EXPECT_TRUE(tab->pendingBackupImport());
    ASSERT_TRUE(tab->backupFailure());
    EXPECT_FALSE(tab->backupNotice());
}

TEST_F(SettingsGeneralTabModelTest, ShowAgainClosesTheSheetBeforeTheGuideStarts) {
    auto tab = SettingsGeneralTabModel::make(services());
    tab->showSetupGuideAgain();
    // One list records both calls, so this checks their order as well as that each happened once.
    EXPECT_EQ(calls_, (std::vector<std::string>{"close", "replay"}));
}

TEST_F(SettingsGeneralTabModelTest, TheTaskbarAndScreenReadingSwitchesWriteTheirKeys) {
    auto s = services();
    // Overrides the starting state, so that switching on below is a real change.
    s.showsInTaskbar = false;
    auto tab = SettingsGeneralTabModel::make(std::move(s));
    EXPECT_FALSE(tab->showsInTaskbar());
    tab->setShowsInTaskbar(true);
    // Switched on, yet stored as false, because the key says the opposite of what the switch
    // shows.
    EXPECT_EQ(defaults_->boolValue("ShellIsMenuBarOnly"), false);
    EXPECT_FALSE(tab->screenContextConsent());
    tab->setScreenContextConsent(true);
    EXPECT_EQ(defaults_->boolValue("ScreenContextConsentGranted"), true);
}

// Two ways to show a file, each replaced by a recorder: first the file manager is asked by
// address, and a command runs only when that reports failure.
TEST(FileReveal, TheFileManagerSelectsTheFileElseItsFolderIsOpened) {
    const fs::path file = "/home/a b/Downloads/Orvel-diagnostics-1.txt";
    std::vector<std::string> asked;
    std::vector<std::vector<std::string>> ran;
    // Records the command without starting a process.
    const auto run = [&](const std::vector<std::string>& argv) {
        ran.push_back(argv);
        return true;
    };
    FileReveal::reveal(
        file,
        [&](const std::string& uri) {
            asked.push_back(uri);
            return true;
        },
        run);
    // The address is percent-encoded, so the space in "a b" arrives as %20.
    EXPECT_EQ(asked, (std::vector<std::string>{"file:///home/a%20b/Downloads/Orvel-diagnostics-1.txt"}));
    EXPECT_TRUE(ran.empty());
    FileReveal::reveal(
        file, [](const std::string&) { return false; }, run);
    ASSERT_EQ(ran.size(), 1u);
    // The command gets the folder as a plain path in an argument of its own, so the space needs
    // neither escaping nor quotes. It opens the folder and does not select the file.
    EXPECT_EQ(ran[0], (std::vector<std::string>{"xdg-open", "/home/a b/Downloads"}));
}

}  // namespace
