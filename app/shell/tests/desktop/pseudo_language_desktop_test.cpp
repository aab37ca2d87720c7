// The running application in the pseudo language, read over AT-SPI as a screen reader reads it:
// the pseudo catalog (every text of the sources marked "⟦…⟧") stands in for the German one through
// ORVEL_LOCALE_DIR, and the main window's pages and every settings tab, reached through the
// accessibility actions a screen reader performs, show no text a user sees that was not looked up.
// Qt's own texts (its translations of scroll bars and the like) and the figures ICU writes are not
// the catalog's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/text/interface_format.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/pseudo_language.h"
#include "orvel_build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

class PseudoLanguageDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-pseudo-language-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        fs::create_directories(home_ / ".config/orvel");
        const fs::path pseudo = fs::path(ORVEL_SHELL_BUNDLE).parent_path() / "pseudo-locale/qps/LC_MESSAGES/orvel.mo";
        ASSERT_TRUE(fs::exists(pseudo)) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
        fs::create_directories(scratch_ / "locale/de/LC_MESSAGES");
        fs::copy_file(pseudo, scratch_ / "locale/de/LC_MESSAGES/orvel.mo");
        const nlohmann::json profile = {{"shell.hasCompletedOnboarding", true},
                                        {"shell.onboarding.hasAnsweredUpdateConsent", true},
                                        {"shell.updateConsentRevision", 2},
                                        {"ShellIsMenuBarOnly", false},
                                        {"AppLanguagePreference", "de"}};
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << profile.dump();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // Each text on screen with a letter outside its marks, with its role.
    std::vector<std::string> unmarkedOnScreen(pid_t pid) {
        // The month names of the dates ICU writes in German, the product's name, the languages in
        // their own names (and ICU's German names of the spoken ones), the sounds' own names and the
        // sound server's name of the test desktop's microphone.
        std::set<std::string> words = {
            "Orvel",   "English",   "Deutsch",  "简体中文", "繁體中文",        "Italiano", "한국어",
            "Español", "Português", "Français", "日本語",   "Русский",         "Tink",     "Pop",
            "Glass",   "Ping",      "Sosumi",   "Blow",     "Unix FIFO source"};
        using namespace std::chrono;
        for (unsigned month = 1; month <= 12; ++month)
            words.insert(
                orvel::text::InterfaceFormat::monthAbbreviation(sys_days(year(2026) / month / 15), "de", "UTC"));
        std::vector<std::string> found;
        for (const auto& element : tree_.find(pid, "")) {
            if (!element.onScreen()) continue;
            // Qt's own parts, named by Qt's translations.
            if (element.role == "scroll bar" || element.role == "page tab list") continue;
            // A path (the microphone's pipe) is the system's, not a text.
            static const std::regex path(R"(/[^\s⟧]*)");
            if (hasUnmarkedLetters(std::regex_replace(element.name, path, " "), words))
                found.push_back(element.name + " (" + element.role + ")");
        }
        return found;
    }
    std::optional<Element> waitFor(pid_t pid, const std::string& name, std::chrono::seconds limit = 20s) {
        std::optional<Element> found;
        eventually([&] { return (found = tree_.named(pid, name)).has_value(); }, limit);
        return found;
    }
    // A label on screen named `name` (a tab's title, not the row that opens it).
    bool showsLabel(pid_t pid, const std::string& name) {
        return eventually([&] {
            for (const auto& element : tree_.find(pid, name))
                if (element.name == name && element.role == "label" && element.onScreen()) return true;
            return false;
        });
    }
    // An element on screen named `name` in this role.
    bool showsAs(pid_t pid, const std::string& name, const std::string& role) {
        return eventually([&] {
            for (const auto& element : tree_.find(pid, name))
                if (element.name == name && element.role == role && element.onScreen()) return true;
            return false;
        });
    }
    // Activates a checkable row as a screen reader does (the toggle Qt offers it).
    bool activate(pid_t pid, const std::string& name) {
        return tree_.act(pid, name, "Toggle") || tree_.act(pid, name, "Press");
    }

    fs::path scratch_, home_;
    AccessibilityTree tree_;
};

TEST_F(PseudoLanguageDesktopTest, EveryTextOfTheMainWindowAndTheSettingsTabsIsLookedUp) {
    DesktopProgram shell(
        ORVEL_SHELL_PROGRAM, home_,
        {"LANG=C", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "ORVEL_LOCALE_DIR=" + (scratch_ / "locale").string()});
    ASSERT_TRUE(waitFor(shell.pid(), "⟦History⟧", 60s)) << shell.log();
    // The readiness rows, each read as one text (its label with its value) under their heading.
    ASSERT_TRUE(waitFor(shell.pid(), "⟦Can you use it right now⟧")) << "Home's rows";
    ASSERT_TRUE(eventually([&] { return tree_.first(shell.pid(), "⟦⟦Recording Shortcut⟧").has_value(); }))
        << "the shortcut's row";
    EXPECT_EQ(unmarkedOnScreen(shell.pid()), std::vector<std::string>{}) << "Home";
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "pseudo-language-home.png");

    // Each page with what only it shows, read once that is on screen.
    for (const auto& [page, own] :
         {std::pair{"⟦History⟧", "⟦No transcriptions yet⟧"}, std::pair{"⟦Dictionary⟧", "⟦New Word⟧"}}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(activate(shell.pid(), page));
        ASSERT_TRUE(eventually([&] { return !tree_.named(shell.pid(), "⟦Home cards⟧").has_value(); }, 10s))
            << "the page switched";
        ASSERT_TRUE(waitFor(shell.pid(), own)) << "the page's own element";
        EXPECT_EQ(unmarkedOnScreen(shell.pid()), std::vector<std::string>{});
    }

    // The new word's card over the Dictionary page, a dialog to a screen reader, named by its title.
    ASSERT_TRUE(activate(shell.pid(), "⟦New Word⟧"));
    ASSERT_TRUE(showsAs(shell.pid(), "⟦New dictionary word⟧", "dialog")) << "the card, as a dialog";
    ASSERT_TRUE(waitFor(shell.pid(), "⟦Save word⟧")) << "the card's own button";
    EXPECT_EQ(unmarkedOnScreen(shell.pid()), std::vector<std::string>{}) << "the new word's card";
    sh("xdotool key Escape");
    ASSERT_TRUE(
        eventually([&] { return !tree_.named(shell.pid(), "⟦New dictionary word⟧", "dialog").has_value(); }, 10s))
        << "the card closed";

    auto settings = waitFor(shell.pid(), "⟦Settings⟧");
    ASSERT_TRUE(settings);
    click(*settings);
    ASSERT_TRUE(waitFor(shell.pid(), "⟦Shortcuts⟧")) << "the settings sheet";
    EXPECT_TRUE(showsAs(shell.pid(), "⟦Settings⟧", "dialog")) << "the settings sheet, as a dialog";
    for (const char* tab : {"⟦Personalization⟧", "⟦Shortcuts⟧", "⟦Audio⟧", "⟦Text⟧", "⟦General⟧"}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(activate(shell.pid(), tab));
        ASSERT_TRUE(showsLabel(shell.pid(), tab)) << "the tab's title";
        EXPECT_EQ(unmarkedOnScreen(shell.pid()), std::vector<std::string>{});
    }
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "pseudo-language-settings.png");
}

}  // namespace
