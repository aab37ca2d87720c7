// The application in the interface language the user chose, on a session that names no language
// and a machine without generated locales: the stored "AppLanguagePreference" alone decides. The
// main window and the Settings sheet are read through accessibility in German, Simplified Chinese
// and Japanese; a screenshot of each, and of the open tray menu, goes to the build's screenshots
// folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "testsupport/desktop_driver.h"
#include "orvel_build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

struct Language {
    const char* choice;       // the stored raw value
    const char* history;      // the sidebar's History
    const char* settings;     // the sidebar's Settings
    const char* tabHeading;   // a row of the Personalization tab
    const char* mainWindowShot;
    const char* settingsShot;
};

class InterfaceLanguageDesktopTest : public ::testing::TestWithParam<Language> {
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

INSTANTIATE_TEST_SUITE_P(
    Languages, InterfaceLanguageDesktopTest,
    ::testing::Values(Language{"de", "Verlauf", "Einstellungen", "Sprache der Oberfläche",
                               "main-window-de.png", "settings-de.png"},
                      Language{"zh-Hans", "历史记录", "设置", "界面语言", "main-window-zh-Hans.png",
                               "settings-zh-Hans.png"},
                      Language{"ja", "履歴", "設定", "インターフェースの言語", "main-window-ja.png",
                               "settings-ja.png"}),
    [](const ::testing::TestParamInfo<Language>& info) {
        std::string name = info.param.choice;
        std::erase(name, '-');
        return name;
    });

}  // namespace
