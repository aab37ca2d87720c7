// The Text and General tabs of the settings sheet in the real application on the test desktop,
// driven by accessible names; each effect is read back from the settings file, the home folder, the
// engine the application starts, or the file manager stood in for on the session bus. A screenshot
// of each tab and of the notices page goes to the build's screenshots folder.
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include <sys/stat.h>

#include "app/dictionary/dictionary_page_model.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/file_panel.h"
#include "testsupport/process_environment.h"
#include "orvel_build_paths.h"

namespace orvel::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

class SettingsTabsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-settings-tabs-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        // Set up, and past the update question: the main window opens at launch.
        fs::create_directories(home_ / ".config/orvel");
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json")
            << R"({"shell.hasCompletedOnboarding": true, "shell.onboarding.hasAnsweredUpdateConsent": true, )"
            << R"("shell.updateConsentRevision": 2, "ScreenContextConsentGranted": true})";
    }
    void TearDown() override {
        shell_.reset();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    void launch() {
        shell_ = std::make_unique<DesktopProgram>(ORVEL_SHELL_PROGRAM, home_);
        ASSERT_TRUE(eventually([&] { return tree_.named(pid(), "Settings").has_value(); }, 60s)) << shell_->log();
    }
    pid_t pid() const { return shell_->pid(); }
    Element await(const std::string& name, std::chrono::milliseconds limit = 20s) {
        std::optional<Element> found;
        EXPECT_TRUE(eventually([&] { return (found = tree_.named(pid(), name)).has_value(); }, limit))
            << "no element named \"" << name << "\"\n"
            << shell_->log();
        return found.value_or(Element{});
    }
    // The first on-screen element of that name and role (a label may share a control's name).
    Element awaitRole(const std::string& name, const std::string& role) {
        std::optional<Element> found;
        EXPECT_TRUE(eventually([&] {
            for (const auto& element : tree_.find(pid(), name))
                if (element.name == name && element.role == role && element.onScreen())
                    return (found = element).has_value();
            return false;
        })) << "no "
            << role << " named \"" << name << "\"" << [&] {
                   std::string seen;
                   for (const auto& element : tree_.find(pid(), ""))
                       if (element.role == role || element.name == name)
                           seen += "\n  " + element.name + " (" + element.role + ") " + std::to_string(element.width) +
                                   "x" + std::to_string(element.height);
                   return seen;
               }();
        return found.value_or(Element{});
    }
    // Scrolls the tab's page with the wheel until the control lies inside it, as a user would. Each
    // turn of the wheel is let to land (the control moves) before the next look.
    Element reveal(const std::string& page, const std::string& name, const std::string& role = {}) {
        const Element area = await(page);
        Element control = role.empty() ? await(name) : awaitRole(name, role);
        const auto moved = [&](int from) {
            for (const auto& element : tree_.find(pid(), name))
                if (element.name == name && (role.empty() || element.role == role) && element.onScreen()) {
                    control = element;
                    return control.y != from;
                }
            return false;
        };
        for (int step = 0; step < 40; ++step) {
            if (control.y >= area.y && control.y + control.height <= area.y + area.height) return control;
            moveTo(area);
            sh(std::string("xdotool click ") + (control.y < area.y ? "4" : "5"));
            const int from = control.y;
            eventually([&] { return moved(from); }, 2s);
        }
        ADD_FAILURE() << name << " never came into view";
        return await(name);
    }
    // Opens the settings on the tab of `group` ("Text", "General"), once its page shows.
    void openTab(const std::string& group) {
        click(await("Settings"));
        await("Close");
        click(await(group));
        await(group + " settings");
    }
    std::string settingsFile() const { return readWholeFile(home_ / ".config/orvel/com.orvelapp.orvel.shell.json"); }
    bool stored(const std::string& fragment) const { return settingsFile().find(fragment) != std::string::npos; }
    std::string deliveryLog() const { return readWholeFile(home_ / ".local/state/orvel/logs/orvel-delivery.log"); }
    // The engine spawned after `offset` in the delivery log, once healthy.
    std::optional<pid_t> engineSpawnedAfter(std::size_t offset) {
        const std::string marker = "lifecycle: spawn healthy pid=";
        if (!eventually([&] { return deliveryLog().find(marker, offset) != std::string::npos; }, 90s))
            return std::nullopt;
        const std::string log = deliveryLog();
        return static_cast<pid_t>(std::atoi(log.c_str() + log.find(marker, offset) + marker.size()));
    }
    // Types a path into the open file panel and accepts it, as a user does (testsupport/file_panel.h).
    void answerFilePanel(const std::string& title, const fs::path& file) {
        const std::string failed = orvel::testsupport::answerFilePanel(tree_, pid(), title, file);
        ASSERT_TRUE(failed.empty()) << failed;
    }

    fs::path scratch_, home_;
    std::unique_ptr<DesktopProgram> shell_;
    AccessibilityTree tree_;
};

TEST_F(SettingsTabsDesktopTest, TextTabWritesInputModeAndFreshnessAndTheNextEngineGetsThem) {
    launch();
    const auto firstEngine = engineSpawnedAfter(0);
    ASSERT_TRUE(firstEngine) << deliveryLog();
    EXPECT_EQ(environmentOf(*firstEngine)["ORVEL_STREAM_AGREEMENT_N"], "2");
    openTab("Text");

    // "Faster": the item above the default in the freshness menu.
    // A menu button is named by its current choice.
    click(reveal("Text settings", "Balanced (default)", "combo box"));
    std::this_thread::sleep_for(500ms);
    sh("xdotool key Up Return");
    ASSERT_TRUE(eventually([&] { return stored("\"StreamingAgreementN\": 1"); })) << settingsFile();
    EXPECT_TRUE(eventually([&] { return stored("\"StreamingCommitLagUnits\": 4"); })) << settingsFile();

    click(reveal("Text settings", "Whole-Dictation Input", "check box"));
    ASSERT_TRUE(eventually([&] { return stored("\"InputMode\": \"wholeDictation\""); })) << settingsFile();
    // No polish server named on this desktop: the engine reports no backend, and the tab says how to
    // name one; nothing is offered for download.
    EXPECT_TRUE(eventually([&] { return tree_.first(pid(), "Polish is unavailable").has_value(); })) << shell_->log();
    EXPECT_TRUE(tree_.find(pid(), "Download").empty());
    screenshotTo(ORVEL_SCREENSHOT_DIR, "settings-text.png");

    // The next engine the application starts carries the new freshness.
    const std::size_t before = deliveryLog().size();
    shell_->stop();
    if (::kill(*firstEngine, 0) == 0) ::kill(*firstEngine, SIGKILL);
    launch();
    const auto nextEngine = engineSpawnedAfter(before);
    ASSERT_TRUE(nextEngine) << deliveryLog();
    EXPECT_EQ(environmentOf(*nextEngine)["ORVEL_STREAM_AGREEMENT_N"], "1");
    EXPECT_EQ(environmentOf(*nextEngine)["ORVEL_STREAM_COMMIT_LAG_UNITS"], "4");
}

TEST_F(SettingsTabsDesktopTest, TextTabAddsARunningAppToThePolishExclusionsAndRemovesIt) {
    // Another application with a window of its own, running beside Orvel.
    QtFieldWindow other;
    ASSERT_TRUE(eventually([&] { return visibleWindowTitled("Orvel test field"); }, 20s));
    launch();
    openTab("Text");
    // The menu lists the running applications (only the field window and Orvel itself run on this
    // desktop, and Orvel never offers itself): the first item is the other program.
    const std::string name = "orvel_delivery_test_field";
    click(reveal("Text settings", "Add App"));
    std::this_thread::sleep_for(500ms);
    screenshotTo(ORVEL_SCREENSHOT_DIR, "settings-text-add-app.png");
    sh("xdotool key Down Return");

    // Stored under the exclusion key (a list kept as data: base64 of its JSON), and listed with
    // its remove button.
    const auto exclusionList = [&]() -> std::optional<std::string> {
        const std::string file = settingsFile();
        const auto key = file.find("\"polishExcludedApps\"");
        if (key == std::string::npos) return std::nullopt;
        const std::string marker = "\"$data\": \"";
        const auto start = file.find(marker, key);
        if (start == std::string::npos) return std::nullopt;
        const std::string encoded =
            file.substr(start + marker.size(), file.find('"', start + marker.size()) - start - marker.size());
        gsize length = 0;
        guchar* bytes = g_base64_decode(encoded.c_str(), &length);
        std::string decoded(reinterpret_cast<const char*>(bytes), length);
        g_free(bytes);
        return decoded;
    };
    const auto excluded = [&] {
        const auto list = exclusionList();
        return list && list->find("\"name\":\"" + name + "\"") != std::string::npos;
    };
    ASSERT_TRUE(eventually(excluded)) << settingsFile();
    const Element remove = reveal("Text settings", "Remove " + name);
    EXPECT_TRUE(tree_.named(pid(), name).has_value());
    screenshotTo(ORVEL_SCREENSHOT_DIR, "settings-text-excluded-app.png");

    click(remove);
    ASSERT_TRUE(eventually([&] { return exclusionList() == "[]"; })) << settingsFile();
    EXPECT_TRUE(eventually([&] { return !tree_.named(pid(), "Remove " + name).has_value(); }));
}

TEST_F(SettingsTabsDesktopTest, GeneralTabReachesTheLoginItemDiagnosticsBackupAndSetupGuide) {
    // What the Dictionary page stores before the application starts: a long Chinese term and an
    // address with a tab and a line break; beside them a word pasted with a tab, as an earlier build's
    // page kept it, and a paste method no reader knows, as `orvel-settings set` stores it. The backup
    // below carries them back.
    const fs::path store = home_ / ".local/share/com.orvelapp.orvel/dictionary.store";
    std::string term;
    for (int i = 0; i < 100; ++i) term += "\u8bcd";
    const std::string address = "Ada Lovelace\tRoom 4\n12 Example Street";
    const std::string pasted = "Orvel\tpasted";
    {
        fs::create_directories(store.parent_path());
        auto opened = dictionary::DictionaryStore::open(store);
        ASSERT_TRUE(opened);
        dictionary::LiveDictionaryWriteGate gate(store);
        dictionary::DictionaryPageModel page(*opened.value(), gate, [] { return std::chrono::system_clock::now(); });
        ASSERT_EQ(page.addWord(term, false).kind, dictionary::DictionaryPageModel::AddOutcome::Kind::added);
        ASSERT_EQ(page.addRule("my address", address, {}).kind,
                  dictionary::DictionaryPageModel::RuleAddOutcome::Kind::added);
        dictionary::VocabularyWord earlier(pasted, std::chrono::system_clock::now(), false);
        ASSERT_TRUE(opened.value()->insert(earlier));
    }
    std::string settings = settingsFile();
    settings.insert(settings.rfind('}'), R"(, "pasteMethod": "bogus")");
    std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << settings;
    launch();
    openTab("General");
    screenshotTo(ORVEL_SCREENSHOT_DIR, "settings-general.png");

    // The login switch writes and removes the autostart entry.
    const fs::path entry = home_ / ".config/autostart/com.orvelapp.orvel.desktop";
    click(reveal("General settings", "Launch Orvel when I log in", "check box"));
    ASSERT_TRUE(eventually([&] { return fs::exists(entry); }));
    EXPECT_NE(readWholeFile(entry).find(ORVEL_SHELL_PROGRAM), std::string::npos) << readWholeFile(entry);
    click(reveal("General settings", "Launch Orvel when I log in", "check box"));
    ASSERT_TRUE(eventually([&] { return !fs::exists(entry); }));

    // Screen reading's consent can be withdrawn here.
    click(reveal("General settings", "Read the front window for context", "check box"));
    ASSERT_TRUE(eventually([&] { return stored("\"ScreenContextConsentGranted\": false"); })) << settingsFile();

    // The diagnostics report lands in the download folder; "Show in File Manager" is offered then.
    click(reveal("General settings", "Export Diagnostics"));
    std::optional<fs::path> report;
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code ec;
            for (const auto& file : fs::directory_iterator(home_ / "Downloads", ec))
                if (file.path().filename().string().rfind("Orvel-diagnostics-", 0) == 0) report = file.path();
            return report.has_value();
        },
        60s))
        << shell_->log();
    EXPECT_EQ(report->extension(), ".txt");
    EXPECT_FALSE(readWholeFile(*report).empty());
    struct stat info {};
    ASSERT_EQ(::stat(report->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "readable by the user only, as the logs it is made from";

    // "Show in File Manager" asks the desktop's file manager to select the report.
    const fs::path asked = scratch_ / "file-manager-calls.txt";
    struct Stub {
        pid_t pid = ::fork();
        ~Stub() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } fileManager;
    if (fileManager.pid == 0) {
        ::execl(ORVEL_FILE_MANAGER_STUB, ORVEL_FILE_MANAGER_STUB, asked.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(eventually([&] { return readWholeFile(asked).find("ready\n") != std::string::npos; }));
    click(reveal("General settings", "Show in File Manager"));
    EXPECT_TRUE(eventually([&] {
        return readWholeFile(asked).find("file://" + report->string() + "\n") != std::string::npos;
    })) << readWholeFile(asked);

    // Backup: export with the taskbar entry off, turn it on, import and replace: it is off again, and
    // the notice names the safety copy.
    click(reveal("General settings", "Show in taskbar", "check box"));
    ASSERT_TRUE(eventually([&] { return stored("\"ShellIsMenuBarOnly\": true"); })) << settingsFile();
    const fs::path backup = scratch_ / "Orvel-Settings-test.json";
    click(reveal("General settings", "Export Settings"));
    answerFilePanel("Export Settings", backup);
    ASSERT_TRUE(eventually([&] { return fs::exists(backup); }));
    EXPECT_NE(readWholeFile(backup).find("ShellIsMenuBarOnly"), std::string::npos) << readWholeFile(backup);
    click(reveal("General settings", "Show in taskbar", "check box"));
    ASSERT_TRUE(eventually([&] { return stored("\"ShellIsMenuBarOnly\": false"); })) << settingsFile();
    click(reveal("General settings", "Import Settings"));
    answerFilePanel("Import Settings", backup);
    click(reveal("General settings", "Replace"));
    const std::string prefix = "Your previous settings were saved to Settings.backup-";
    std::optional<Element> notice;
    ASSERT_TRUE(eventually([&] { return (notice = tree_.first(pid(), prefix)).has_value(); })) << shell_->log();
    const std::string copy =
        notice->name.substr(std::string("Your previous settings were saved to ").size(),
                            notice->name.find(" before") - std::string("Your previous settings were saved to ").size());
    EXPECT_TRUE(fs::exists(home_ / ".local/share/com.orvelapp.orvel/settings-backups" / copy)) << copy;
    EXPECT_TRUE(eventually([&] { return stored("\"ShellIsMenuBarOnly\": true"); })) << settingsFile();
    {
        auto opened = dictionary::DictionaryStore::open(store);
        ASSERT_TRUE(opened);
        const auto words = opened.value()->fetchWords();
        const auto rules = opened.value()->fetchRules();
        ASSERT_TRUE(words && rules);
        std::set<std::string> texts;
        for (const auto& word : words.value()) texts.insert(word.word);
        EXPECT_EQ(texts, (std::set<std::string>{term, pasted}));
        ASSERT_EQ(rules.value().size(), 1u);
        EXPECT_EQ(rules.value()[0].replacementText, address);
    }
    screenshotTo(ORVEL_SCREENSHOT_DIR, "settings-restored.png");
    click(await("OK"));
    EXPECT_TRUE(eventually([&] { return !tree_.first(pid(), prefix).has_value(); }));

    // The notices page, then back to the tab.
    if (tree_.named(pid(), "Open Source Licenses")) {
        click(reveal("General settings", "Open Source Licenses"));
        const Element back = await("Back");
        std::this_thread::sleep_for(300ms);
        screenshotTo(ORVEL_SCREENSHOT_DIR, "settings-notices.png");
        click(back);
    }

    // "Show Again" closes the sheet and shows the setup guide.
    click(reveal("General settings", "Show Again"));
    EXPECT_TRUE(eventually([&] { return visibleWindowTitled("Set up Orvel"); })) << shell_->log();
    EXPECT_FALSE(tree_.named(pid(), "Show Again").has_value()) << "the sheet is closed";
}

}  // namespace
}  // namespace orvel::settings
