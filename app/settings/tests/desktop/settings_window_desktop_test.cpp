// The settings sheet of the real application on the test desktop, driven by accessible names and
// checked against the settings file it writes: the sheet's size, Escape and the backdrop, the
// notices page and Back, tabs that write nothing by appearing, and the Personalization tab's
// interface language (with a real restart), spoken languages and history suggestion.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/history/history_store_container.h"
#include "testsupport/desktop_driver.h"
#include "orvel_build_paths.h"

namespace orvel::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

void screenshot(const std::string& name) { screenshotTo(ORVEL_SCREENSHOT_DIR, name); }

class SettingsWindowDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-settings-window-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        fs::create_directories(home_ / ".config/orvel");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    fs::path settingsFile() const { return home_ / ".config/orvel/com.orvelapp.orvel.shell.json"; }
    nlohmann::json stored() const { return nlohmann::json::parse(readWholeFile(settingsFile()), nullptr, false); }

    // A user past the setup guide whose main window opens at launch.
    void writeProfile(nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json profile = {{"shell.hasCompletedOnboarding", true},
                                  {"shell.onboarding.hasAnsweredUpdateConsent", true},
                                  {"shell.updateConsentRevision", 2},
                                  {"ShellIsMenuBarOnly", false}};
        profile.update(extra);
        std::ofstream(settingsFile()) << profile.dump();
    }

    void seedHistory(int german, int total) {
        const fs::path data = home_ / ".local/share/com.orvelapp.orvel";
        fs::create_directories(data);
        auto container = history::HistoryStoreContainer::open(data / "default.store");
        ASSERT_TRUE(container);
        auto context = container.value()->makeContext();
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < total; ++i) {
            history::Transcription::Init init;
            init.text = i < german ? "Wir treffen uns morgen früh im Büro und besprechen die neuen Aufgaben"
                                   : "We meet tomorrow morning in the office and talk about the new tasks";
            init.duration = 5;
            context->insert(history::Transcription::make(init, now - std::chrono::hours(1 + i)));
        }
        ASSERT_TRUE(context->save());
    }

    std::optional<Element> waitFor(DesktopProgram& shell, const std::string& name, std::chrono::seconds limit = 20s) {
        std::optional<Element> found;
        eventually([&] { return (found = tree_.named(shell.pid(), name)).has_value(); }, limit);
        return found;
    }
    bool gone(DesktopProgram& shell, const std::string& name) {
        return eventually([&] { return !tree_.named(shell.pid(), name).has_value(); });
    }
    // The main window is up and the sheet opened from its sidebar.
    std::optional<Element> openSettings(DesktopProgram& shell) {
        auto button = waitFor(shell, "Settings", 60s);
        if (!button) return std::nullopt;
        click(*button);
        // The sheet's Personalization content is on screen.
        if (!waitFor(shell, "Interface Language")) return std::nullopt;
        std::this_thread::sleep_for(300ms);
        // The card is the dialog a screen reader announces by what it shows.
        return tree_.named(shell.pid(), "Settings", "dialog");
    }

    fs::path scratch_, home_;
    AccessibilityTree tree_;
};

TEST_F(SettingsWindowDesktopTest, OpensOnPersonalizationClosesAndLeavesTheSettingsFileAsItWas) {
    writeProfile();
    DesktopProgram shell(ORVEL_SHELL_PROGRAM, home_);
    auto card = openSettings(shell);
    ASSERT_TRUE(card) << shell.log();
    EXPECT_EQ(card->width, 783);
    EXPECT_EQ(card->height, 522);
    screenshot("settings-window.png");

    sh("xdotool key Escape");
    EXPECT_TRUE(gone(shell, "Interface Language")) << "Escape closes the sheet";
    card = openSettings(shell);
    ASSERT_TRUE(card);
    sh("xdotool mousemove " + std::to_string(card->x - 30) + " " + std::to_string(card->centreY()) + " click 1");
    EXPECT_TRUE(gone(shell, "Interface Language")) << "a backdrop click closes the sheet";

    // Back from the notices shows the General tab as it was: scrolled where it was left.
    ASSERT_TRUE(openSettings(shell));
    auto general = waitFor(shell, "General");
    ASSERT_TRUE(general);
    click(*general);
    ASSERT_TRUE(waitFor(shell, "General settings"));
    auto licenses = scrolledIntoView(tree_, shell.pid(), "General settings", "Open Source Licenses");
    ASSERT_TRUE(licenses);
    std::this_thread::sleep_for(300ms);
    licenses = tree_.named(shell.pid(), "Open Source Licenses");
    click(*licenses);
    auto back = waitFor(shell, "Back");
    ASSERT_TRUE(back);
    // The notices text bears the same name; the tab's button is the push button.
    auto noticesButton = [&]() -> std::optional<Element> {
        for (const auto& element : tree_.find(shell.pid(), "Open Source Licenses"))
            if (element.name == "Open Source Licenses" && element.role == "push button" && element.onScreen())
                return element;
        return std::nullopt;
    };
    EXPECT_FALSE(noticesButton()) << "the tab is hidden under the notices";
    screenshot("settings-notices.png");
    click(*back);
    std::optional<Element> again;
    ASSERT_TRUE(eventually([&] { return (again = noticesButton()).has_value(); })) << "the General tab is back";
    EXPECT_EQ(again->y, licenses->y) << "the same tab, not a new one at its top";
    EXPECT_TRUE(gone(shell, "Back"));
    sh("xdotool key Escape");
    ASSERT_TRUE(gone(shell, "General settings"));

    // Every tab shown and the sheet closed: the settings file is byte for byte what it was.
    std::this_thread::sleep_for(2s);
    const std::string before = readWholeFile(settingsFile());
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(openSettings(shell));
    for (const char* group : {"Shortcuts", "Audio", "Text", "General", "Personalization"}) {
        auto row = waitFor(shell, group);
        ASSERT_TRUE(row) << group;
        click(*row);
        std::this_thread::sleep_for(700ms);
    }
    sh("xdotool key Escape");
    ASSERT_TRUE(gone(shell, "Interface Language"));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(readWholeFile(settingsFile()), before);

    // "Go to Home" closes the sheet.
    ASSERT_TRUE(openSettings(shell));
    auto home = waitFor(shell, "Go to Home");
    ASSERT_TRUE(home);
    click(*home);
    EXPECT_TRUE(gone(shell, "Interface Language"));
}

// The processes whose environment names `home` and the given predecessor.
std::vector<pid_t> relaunchedFrom(pid_t predecessor, const fs::path& home) {
    return processesWithEnvironment(
        {"ORVEL_RELAUNCH_AFTER_PID=" + std::to_string(predecessor), "HOME=" + home.string()});
}

// The X windows of the process that are mapped now.
std::set<std::string> visibleWindows(pid_t pid) {
    std::set<std::string> windows;
    FILE* pipe = ::popen(("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null").c_str(), "r");
    if (!pipe) return windows;
    char line[64];
    while (std::fgets(line, sizeof line, pipe)) windows.insert(std::string(line, std::strcspn(line, "\n")));
    ::pclose(pipe);
    return windows;
}

// Clicks `opener` and waits until the popup it opens is mapped: keys pressed before that reach
// the window beneath instead, and a loaded machine can take seconds to show it.
bool openPopup(pid_t pid, const Element& opener) {
    const auto before = visibleWindows(pid);
    click(opener);
    return eventually([&] {
        for (const auto& window : visibleWindows(pid))
            if (!before.contains(window)) return true;
        return false;
    });
}

TEST_F(SettingsWindowDesktopTest, PersonalizationWritesLanguagesTakesTheSuggestionAndRestarts) {
    writeProfile({{"SpokenLanguages", "en"}, {"AppLanguagePreference", "en"}});
    seedHistory(5, 40);
    DesktopProgram shell(ORVEL_SHELL_PROGRAM, home_);
    ASSERT_TRUE(openSettings(shell)) << shell.log();

    // German in 5 of 40 recent texts: the line offers it, and Add stores it.
    auto line = waitFor(shell, "Your recent dictations often contain German words.");
    ASSERT_TRUE(line) << shell.log();
    screenshot("settings-personalization.png");
    auto add = waitFor(shell, "Add");
    ASSERT_TRUE(add);
    click(*add);
    EXPECT_TRUE(eventually([&] { return stored().value("SpokenLanguages", "") == "en,de"; })) << stored().dump();
    EXPECT_TRUE(
        waitFor(shell, "Your recent dictations often contain German words — that language is already on your list."));

    // Add Language, then Move Up on the new last row.
    auto menu = waitFor(shell, "Add Language");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(openPopup(shell.pid(), *menu));
    // The menu lists what is missing in its order: 中文, Español, Français, ...
    ASSERT_TRUE(waitFor(shell, "Français"));
    sh("xdotool key Down Down Down Return");
    ASSERT_TRUE(eventually([&] { return stored().value("SpokenLanguages", "") == "en,de,fr"; })) << stored().dump();
    ASSERT_TRUE(waitFor(shell, "3 Français, Mixed in sometimes"));
    ASSERT_TRUE(tree_.act(shell.pid(), "3 Français, Mixed in sometimes", "Move Up"));
    EXPECT_TRUE(eventually([&] { return stored().value("SpokenLanguages", "") == "en,fr,de"; })) << stored().dump();
    EXPECT_TRUE(waitFor(shell, "2 Français, Mixed in most"));

    // "Deutsch" from the interface-language menu, then a real restart.
    auto interface = waitFor(shell, "Interface Language");
    ASSERT_TRUE(interface);
    // The menu button reads as its current choice.
    std::optional<Element> combo;
    for (const auto& element : tree_.find(shell.pid(), "English"))
        if (element.role == "combo box" && element.onScreen()) combo = element;
    ASSERT_TRUE(combo);
    ASSERT_TRUE(openPopup(shell.pid(), *combo));
    // Off the list, so no hover moves its current row; then the list's own search: "D" is Deutsch
    // alone, and one letter leaves no pause between keys for the search to forget.
    sh("xdotool mousemove 0 0");
    sh("xdotool key d Return");
    EXPECT_TRUE(eventually([&] { return stored().value("AppLanguagePreference", "") == "de"; })) << stored().dump();
    // The offer reads in the language just chosen.
    auto restart = waitFor(shell, "Jetzt neu starten");
    ASSERT_TRUE(restart);
    const pid_t old = shell.pid();
    click(*restart);
    std::vector<pid_t> successors;
    EXPECT_TRUE(eventually([&] { return !(successors = relaunchedFrom(old, home_)).empty(); }, 20s));
    EXPECT_TRUE(eventually([&] { return shell.ended(); }, 30s)) << "the old process ends";
    ASSERT_EQ(successors.size(), 1u);
    const pid_t successor = successors.front();
    // The new process gets as far as its main window, in the language chosen.
    EXPECT_TRUE(eventually([&] { return tree_.named(successor, "Einstellungen").has_value(); }, 60s));
    ::kill(successor, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !running(successor); }, 20s));
}

}  // namespace
}  // namespace orvel::settings
