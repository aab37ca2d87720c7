// The application in the interface language the user chose, on a session that names no language
// and a machine without generated locales: the stored "AppLanguagePreference" alone decides. The
// main window and the Settings sheet are read through accessibility in German, Simplified Chinese
// and Japanese; a screenshot of each, and of the open tray menu, goes to the build's screenshots
// folder. Settings → General and its file dialog hold no English word in German and Chinese, and a
// copy of the bundle, away from the build tree, still finds its catalogs. Under "Follow System" on a
// desktop that names German formats beside English messages, the month chart, the spoken-language
// sentence, the file panel's dates and the import preview are all English.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dictionary/dictionary_store.h"
#include "app/shell/tests/desktop/english_words.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/file_panel.h"
#include "orvel_build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

struct Language {
    const char* choice;      // the stored raw value
    const char* history;     // the sidebar's History
    const char* settings;    // the sidebar's Settings
    const char* tabHeading;  // a row of the Personalization tab
    const char* mainWindowShot;
    const char* settingsShot;
};

class LanguageDesktopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-interface-language-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        fs::create_directories(home_ / ".config/orvel");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // A user past the setup guide whose main window opens at launch, in the chosen language.
    void writeProfile(const std::string& choice) {
        const nlohmann::json profile = {{"shell.hasCompletedOnboarding", true},
                                        {"shell.onboarding.hasAnsweredUpdateConsent", true},
                                        {"shell.updateConsentRevision", 2},
                                        {"ShellIsMenuBarOnly", false},
                                        {"AppLanguagePreference", choice}};
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << profile.dump();
    }

    std::optional<Element> waitFor(pid_t pid, const std::string& name, std::chrono::seconds limit = 20s) {
        std::optional<Element> found;
        eventually([&] { return (found = tree_.named(pid, name)).has_value(); }, limit);
        return found;
    }

    fs::path scratch_, home_;
    AccessibilityTree tree_;
};

class InterfaceLanguageDesktopTest : public ::testing::WithParamInterface<Language>, public LanguageDesktopFixture {};

TEST_P(InterfaceLanguageDesktopTest, MainWindowTrayMenuAndSettingsSpeakTheChosenLanguage) {
    const Language& language = GetParam();
    writeProfile(language.choice);
    // The session names no language, and "C" is all a fresh machine has.
    DesktopProgram shell(ORVEL_SHELL_PROGRAM, home_, {"LANG=C", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});

    auto history = waitFor(shell.pid(), language.history, 60s);
    ASSERT_TRUE(history) << shell.log();
    EXPECT_TRUE(waitFor(shell.pid(), language.settings));
    EXPECT_FALSE(tree_.named(shell.pid(), "History")) << "no English left in the sidebar";
    std::this_thread::sleep_for(500ms);
    if (*language.mainWindowShot) screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, language.mainWindowShot);

    // The tray host's popup menu is not in the application's accessibility tree on the test
    // desktop: it is shown for review instead.
    ASSERT_TRUE(openTrayMenu()) << "no tray host window";
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, std::string("tray-menu-") + language.choice + ".png");
    sh("xdotool key Escape");

    auto settings = waitFor(shell.pid(), language.settings);
    ASSERT_TRUE(settings);
    click(*settings);
    EXPECT_TRUE(waitFor(shell.pid(), language.tabHeading)) << "the Personalization tab";
    EXPECT_FALSE(tree_.named(shell.pid(), "Interface Language"));
    std::this_thread::sleep_for(500ms);
    if (*language.settingsShot) screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, language.settingsShot);
}

// The build's own bundle renamed away while a copy of it runs from another folder; put back after.
class CopiedBundleDesktopTest : public LanguageDesktopFixture {
protected:
    void SetUp() override {
        LanguageDesktopFixture::SetUp();
        restore();  // left renamed by an earlier run that did not end
    }
    void TearDown() override {
        restore();
        LanguageDesktopFixture::TearDown();
    }
    void restore() {
        std::error_code ignored;
        if (fs::exists(away()) && !fs::exists(built())) fs::rename(away(), built(), ignored);
    }
    static fs::path built() { return ORVEL_SHELL_BUNDLE; }
    static fs::path away() { return built().string() + ".away"; }
};

// A copy of the bundle in another folder speaks German with the build's bundle gone: the catalogs
// and Qt's translations travel inside it and are found beside its executable, though the copy's
// folder is not named "*.app".
TEST_F(CopiedBundleDesktopTest, ACopyOfTheBundleAwayFromTheBuildTreeSpeaksTheChosenLanguage) {
    const fs::path copy = scratch_ / "elsewhere" / "orvel-1.4";
    fs::create_directories(copy.parent_path());
    fs::copy(built(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(fs::exists(copy / "Contents/MacOS/OrvelShell"));
    ASSERT_TRUE(fs::exists(copy / "Contents/Resources/locale/de/LC_MESSAGES/orvel.mo"));
    ASSERT_TRUE(fs::exists(copy / "Contents/Resources/qt-translations/qtbase_de.qm"));
    fs::rename(built(), away());

    writeProfile("de");
    DesktopProgram shell((copy / "Contents/MacOS/OrvelShell").string(), home_,
                         {"LANG=C", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
    EXPECT_TRUE(waitFor(shell.pid(), "Verlauf", 60s)) << shell.log();
    EXPECT_TRUE(waitFor(shell.pid(), "Einstellungen"));
    EXPECT_FALSE(tree_.named(shell.pid(), "History"));
    std::this_thread::sleep_for(500ms);
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "copied-bundle-de.png");
}

struct NoEnglish {
    const char* choice;
    const char* settings;      // the sidebar's Settings
    const char* general;       // the General tab
    const char* generalRow;    // a row of the General tab
    const char* importButton;  // "Import Settings"
    const char* generalArea;   // the General tab's scroll area
};

class NoEnglishDesktopTest : public ::testing::WithParamInterface<NoEnglish>, public LanguageDesktopFixture {
protected:
    const NoEnglish& noEnglish() const { return GetParam(); }
};

// Settings → General and the file dialog of "Import Settings", read through accessibility: no
// English word, including Qt's own labels and buttons of the dialog.
TEST_P(NoEnglishDesktopTest, SettingsGeneralAndItsFileDialogHoldNoEnglishWord) {
    const NoEnglish& language = noEnglish();
    writeProfile(language.choice);
    DesktopProgram shell(ORVEL_SHELL_PROGRAM, home_, {"LANG=C", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
    auto settings = waitFor(shell.pid(), language.settings, 60s);
    ASSERT_TRUE(settings) << shell.log();
    click(*settings);
    auto general = waitFor(shell.pid(), language.general);
    ASSERT_TRUE(general);
    click(*general);
    ASSERT_TRUE(waitFor(shell.pid(), language.generalRow)) << "the General tab";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(englishOnScreen(tree_, shell.pid(), language.choice), std::vector<std::string>{});
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, std::string("settings-general-") + language.choice + ".png");

    // Further down the tab: the backup buttons, the Updates note and the licence notices.
    const auto importButton = scrolledIntoView(tree_, shell.pid(), language.generalArea, language.importButton);
    ASSERT_TRUE(importButton);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(englishOnScreen(tree_, shell.pid(), language.choice), std::vector<std::string>{});
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, std::string("settings-general-lower-") + language.choice + ".png");

    click(*importButton);
    // The dialog is titled "Import Settings" in the interface language, like the button.
    ASSERT_TRUE(eventually([&] { return tree_.find(shell.pid(), language.importButton).size() > 1; }, 10s));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(englishOnScreen(tree_, shell.pid(), language.choice), std::vector<std::string>{});
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, std::string("import-dialog-") + language.choice + ".png");
    sh("xdotool key Escape");
}

// "Follow System" on a desktop whose environment names one language for messages and another for
// formats: every text and figure of the window is English, as its messages are.
struct FollowSystem {
    const char* name;
    std::vector<std::string> environment;
};

void PrintTo(const FollowSystem& environment, std::ostream* out) { *out << environment.name; }

class FollowSystemFixture : public LanguageDesktopFixture {
protected:
    // A user past the setup guide on "Follow System" who speaks Chinese, German and English, with two
    // learned words; started in `environment` (the session's language variables cleared first).
    std::unique_ptr<DesktopProgram> launch(const std::vector<std::string>& environment) {
        writeProfile("system");
        auto profile = nlohmann::json::parse(readWholeFile(home_ / ".config/orvel/com.orvelapp.orvel.shell.json"));
        profile["SpokenLanguages"] = "zh,de,en";
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << profile.dump();
        seedDictionary();
        std::vector<std::string> variables = {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_TIME", "LANGUAGE"};
        variables.insert(variables.end(), environment.begin(), environment.end());
        return std::make_unique<DesktopProgram>(ORVEL_SHELL_PROGRAM, home_, variables);
    }
    // Two learned words, one this month and one the month before, for Home's month chart.
    void seedDictionary() {
        const fs::path data = home_ / ".local/share/com.orvelapp.orvel";
        fs::create_directories(data);
        auto store = orvel::dictionary::DictionaryStore::open(data / "dictionary.store");
        ASSERT_TRUE(store);
        const auto now = std::chrono::system_clock::now();
        orvel::dictionary::VocabularyWord thisMonth("Orvel", now), lastMonth("Kubernetes", startOfMonth(now) - 24h);
        ASSERT_TRUE(store.value()->insert(thisMonth));
        ASSERT_TRUE(store.value()->insert(lastMonth));
    }
    static std::chrono::system_clock::time_point startOfMonth(std::chrono::system_clock::time_point when) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        local.tm_mday = 1;
        local.tm_hour = local.tm_min = local.tm_sec = 0;
        local.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&local));
    }
    static int monthIndex(std::chrono::system_clock::time_point when) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        return local.tm_mon;
    }
    static std::string englishMonth(std::chrono::system_clock::time_point when) {
        static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        return names[monthIndex(when)];
    }
    static std::string germanMonth(std::chrono::system_clock::time_point when) {
        static const char* const names[] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                            "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
        return names[monthIndex(when)];
    }
    // A settings backup of 20,000 dictionary words, dated 2026-12-16 12:00 UTC (the 16th of
    // December in every time zone), alone in a folder of its own.
    fs::path writeBackup() {
        nlohmann::json terms = nlohmann::json::array();
        for (int i = 0; i < 20000; ++i)
            terms.push_back({{"word", "word" + std::to_string(i)}, {"dateAdded", 0.0}, {"isAlwaysInjected", false}});
        const nlohmann::json backup = {{"dictionary", {{"terms", terms}, {"rules", nlohmann::json::array()}}},
                                       {"exportedAt", 0.0},
                                       {"hotkeys", nlohmann::json::object()},
                                       {"polishExclusions", nlohmann::json::array()},
                                       {"preferences", nlohmann::json::object()},
                                       {"prompts", nlohmann::json::array()},
                                       {"version", 1}};
        const fs::path file = scratch_ / "backups" / "Orvel-Settings.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << backup.dump();
        const auto noon = std::chrono::system_clock::time_point{} + std::chrono::seconds(1797422400);
        fs::last_write_time(file, fs::file_time_type::clock::from_sys(noon));
        return file;
    }
    // Types into the open file panel's name field once it holds the focus, and presses Return.
    void typeIntoFilePanel(pid_t pid, const std::string& text) {
        const std::string failure = typedIntoFileName(tree_, pid, text);
        ASSERT_TRUE(failure.empty()) << failure;
        sh("xdotool key Return");
    }
};

class FollowSystemDesktopTest : public ::testing::WithParamInterface<FollowSystem>, public FollowSystemFixture {};

TEST_P(FollowSystemDesktopTest, EveryTextAndFigureOfTheWindowFollowsTheMessagesLanguage) {
    const auto now = std::chrono::system_clock::now();
    const fs::path backup = writeBackup();
    const auto program = launch(GetParam().environment);
    DesktopProgram& shell = *program;
    ASSERT_TRUE(waitFor(shell.pid(), "History", 60s)) << shell.log();

    // Home's month chart: each column names its month in English.
    const std::string thisMonth = englishMonth(now) + ": 1 new word",
                      lastMonth = englishMonth(startOfMonth(now) - 24h) + ": 1 new word";
    const auto shown = [&](const std::string& month) {
        std::string names;
        for (const Element& element : tree_.find(shell.pid(), month)) names += " \"" + element.name + "\"";
        return names.empty() ? std::string(" nothing") : names;
    };
    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), thisMonth).has_value(); }))
        << thisMonth << "; shown:" << shown(englishMonth(now));
    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), lastMonth).has_value(); }))
        << lastMonth << "; shown:" << shown(englishMonth(startOfMonth(now) - 24h));

    // Personalization names the spoken languages in English.
    click(*waitFor(shell.pid(), "Settings"));
    EXPECT_TRUE(eventually([&] {
        return tree_.first(shell.pid(), "Polish keeps Chinese, German, and English as you spoke them.").has_value();
    })) << "the effect line";

    // General → Import Settings: the panel dates its rows in English, and the preview counts in
    // English figures and words.
    click(*waitFor(shell.pid(), "General"));
    ASSERT_TRUE(waitFor(shell.pid(), "Launch Orvel when I log in"));
    const auto importButton = scrolledIntoView(tree_, shell.pid(), "General settings", "Import Settings");
    ASSERT_TRUE(importButton);
    click(*importButton);
    ASSERT_TRUE(eventually([&] { return visibleWindowTitled("Import Settings"); }, 20s));
    typeIntoFilePanel(shell.pid(), backup.parent_path().string() + "/");
    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), "Dec 16, 2026").has_value(); }))
        << "the backup's row dated in English";
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, std::string("import-dialog-follow-system-") + GetParam().name + ".png");
    typeIntoFilePanel(shell.pid(), backup.filename().string());
    const std::string summary =
        "20,000 dictionary terms, 0 replacement rules, 0 prompts, 0 excluded apps, 0 hotkey settings, and "
        "0 preferences";
    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), summary).has_value(); })) << summary;
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, std::string("import-preview-follow-system-") + GetParam().name + ".png");
}

// German messages over the "C" locale, as on a machine without generated locales: the window is
// German through and through, month names and the languages named in Personalization included.
TEST_F(FollowSystemFixture, GermanMessagesOverTheCLocaleNameMonthsAndLanguagesInGerman) {
    const auto now = std::chrono::system_clock::now();
    const auto program = launch({"LANG=C", "LANGUAGE=de"});
    DesktopProgram& shell = *program;
    ASSERT_TRUE(waitFor(shell.pid(), "Verlauf", 60s)) << shell.log();
    const std::string thisMonth = germanMonth(now) + ": 1 neues Wort",
                      lastMonth = germanMonth(startOfMonth(now) - 24h) + ": 1 neues Wort";
    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), thisMonth).has_value(); })) << thisMonth;
    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), lastMonth).has_value(); })) << lastMonth;
    click(*waitFor(shell.pid(), "Einstellungen"));
    EXPECT_TRUE(eventually([&] {
        return tree_
            .first(shell.pid(),
                   "Die Überarbeitung belässt diese Sprachen so, wie Sie sie gesprochen haben: Chinesisch, Deutsch "
                   "und Englisch.")
            .has_value();
    })) << "the effect line";
}

INSTANTIATE_TEST_SUITE_P(
    Environments, FollowSystemDesktopTest,
    ::testing::Values(FollowSystem{"GermanDesktopEnglishMessages", {"LANG=de_DE.UTF-8", "LANGUAGE=en_US:en"}},
                      FollowSystem{"EnglishWithGermanFormats", {"LANG=en_US.UTF-8", "LC_TIME=de_DE.UTF-8"}}),
    [](const ::testing::TestParamInfo<FollowSystem>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Languages, InterfaceLanguageDesktopTest,
                         ::testing::Values(Language{"de", "Verlauf", "Einstellungen", "Sprache der Oberfläche",
                                                    "main-window-de.png", "settings-de.png"},
                                           Language{"zh-Hans", "历史记录", "设置", "界面语言",
                                                    "main-window-zh-Hans.png", "settings-zh-Hans.png"},
                                           Language{"ja", "履歴", "設定", "インターフェースの言語",
                                                    "main-window-ja.png", "settings-ja.png"}),
                         [](const ::testing::TestParamInfo<Language>& info) {
                             std::string name = info.param.choice;
                             std::erase(name, '-');
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(
    Languages, NoEnglishDesktopTest,
    ::testing::Values(NoEnglish{"de", "Einstellungen", "Allgemein", "Orvel bei der Anmeldung starten",
                                "Einstellungen importieren", "Allgemeine Einstellungen"},
                      NoEnglish{"zh-Hans", "设置", "通用", "登录时启动 Orvel", "导入设置", "通用设置"}),
    [](const ::testing::TestParamInfo<NoEnglish>& info) {
        std::string name = info.param.choice;
        std::erase(name, '-');
        return name;
    });

}  // namespace
