// The running application reached without a mouse, read and driven over AT-SPI as a screen reader,
// switch access or voice control drives it: activating a sidebar row, a settings tab or a Dictionary
// segment switches what is shown; every picker of the settings tabs is labelled by its row's label;
// each Home card is reached by Tab and opens with Enter; a sheet or card holds the focus until it
// closes, so nothing behind it acts; a History row is reached, read and copied from the keyboard;
// the Home cards, raised and lowered, leave no stale pixels on a screen without a compositor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/history/history_store_container.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/flite_speech.h"
#include "orvel_build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

// Part of the screen as the X server holds it (no compositor redraws it): what a user sees there.
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
    std::string pixels;  // RGB, row by row

    static ScreenArea grab(const fs::path& folder, int x, int y, int width, int height) {
        const fs::path file = folder / "screen-area.rgb";
        sh("import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) + "+" +
           std::to_string(x) + "+" + std::to_string(y) + " -depth 8 'rgb:" + file.string() + "'");
        return ScreenArea{x, y, width, height, readWholeFile(file)};
    }
    // The colour values that differ from `other`'s, and where the first of them lies.
    std::size_t differences(const ScreenArea& other, std::string* first = nullptr) const {
        if (pixels.size() != other.pixels.size()) return pixels.size() + other.pixels.size();
        std::size_t count = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (pixels[i] != other.pixels[i] && count++ == 0 && first) {
                const int pixel = static_cast<int>(i) / 3;
                *first = std::to_string(x + pixel % width) + "," + std::to_string(y + pixel / width);
            }
        return count;
    }
};

// The area once it holds still: two looks a moment apart show the same pixels.
ScreenArea settledArea(const fs::path& folder, int x, int y, int width, int height) {
    ScreenArea last = ScreenArea::grab(folder, x, y, width, height);
    eventually(
        [&] {
            std::this_thread::sleep_for(300ms);
            ScreenArea now = ScreenArea::grab(folder, x, y, width, height);
            const bool same = now.differences(last) == 0;
            last = std::move(now);
            return same;
        },
        10s);
    return last;
}

const char* const kKeyboardReachTabs[] = {"Personalization", "Shortcuts", "Audio", "Text", "General"};

class KeyboardReachDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-keyboard-reach-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        fs::create_directories(home_ / ".config/orvel");
        // Set up, with the main window shown at launch.
        const nlohmann::json profile = {{"shell.hasCompletedOnboarding", true},
                                        {"shell.onboarding.hasAnsweredUpdateConsent", true},
                                        {"shell.updateConsentRevision", 2},
                                        {"ShellIsMenuBarOnly", false}};
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << profile.dump();
        // Over ten thousand words spoken: Home deals the milestone, the survey and the bug card.
        const fs::path data = home_ / ".local/share/com.orvelapp.orvel";
        fs::create_directories(data);
        auto container = orvel::history::HistoryStoreContainer::open(data / "default.store");
        ASSERT_TRUE(container);
        auto context = container.value()->makeContext();
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < 1001; ++i) {
            orvel::history::Transcription::Init init;
            init.text = "Orvel took this note for me in the quiet morning today";
            init.duration = 6;
            context->insert(orvel::history::Transcription::make(init, now - std::chrono::minutes(i)));
        }
        ASSERT_TRUE(context->save());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    std::unique_ptr<DesktopProgram> launch() {
        auto shell = std::make_unique<DesktopProgram>(
            ORVEL_SHELL_PROGRAM, home_,
            std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
        EXPECT_TRUE(shows(shell->pid(), "Home cards", 60s)) << shell->log();
        return shell;
    }
    bool shows(pid_t pid, const std::string& name, std::chrono::seconds limit = 20s) {
        return eventually([&] { return tree_.named(pid, name).has_value(); }, limit);
    }
    bool gone(pid_t pid, const std::string& name, std::chrono::seconds limit = 20s) {
        return eventually([&] { return !tree_.named(pid, name).has_value(); }, limit);
    }
    // An element on screen named `name` in this role.
    bool showsAs(pid_t pid, const std::string& name, const std::string& role, std::chrono::seconds limit = 20s) {
        return eventually(
            [&] {
                for (const auto& element : tree_.find(pid, name))
                    if (element.name == name && element.role == role && element.onScreen()) return true;
                return false;
            },
            limit);
    }
    // A label on screen named `name` (a page's or a tab's title, not the row that opens it).
    bool showsLabel(pid_t pid, const std::string& name, std::chrono::seconds limit = 20s) {
        return eventually(
            [&] {
                for (const auto& element : tree_.find(pid, name))
                    if (element.name == name && element.role == "label" && element.onScreen()) return true;
                return false;
            },
            limit);
    }
    // Activates a control as a screen reader does: the action Qt offers it (a checkable row's
    // toggle, a button's press), never the pointer.
    bool activate(pid_t pid, const std::string& name) {
        return tree_.act(pid, name, "Toggle") || tree_.act(pid, name, "Press");
    }
    // The first element on screen whose name starts with `prefix`, looked for until it shows.
    std::optional<Element> waitForPrefix(pid_t pid, const std::string& prefix) {
        std::optional<Element> found;
        eventually([&] { return (found = tree_.first(pid, prefix)).has_value(); });
        return found;
    }
    bool openSettings(pid_t pid) {
        return shows(pid, "Settings") && activate(pid, "Settings") && shows(pid, "Shortcuts");
    }

    // Presses Tab `presses` times, each let to land before the next, and returns every control the
    // focus rested on, as "name (role)".
    std::vector<std::string> tabThrough(pid_t pid, int presses) {
        std::vector<std::string> rested;
        std::optional<Element> focus = tree_.focused(pid);
        for (int press = 0; press < presses; ++press) {
            const std::string before =
                focus ? focus->name + "@" + std::to_string(focus->x) + "," + std::to_string(focus->y) : "";
            sh("xdotool key Tab");
            eventually(
                [&] {
                    focus = tree_.focused(pid);
                    return focus &&
                           focus->name + "@" + std::to_string(focus->x) + "," + std::to_string(focus->y) != before;
                },
                3s);
            rested.push_back(focus ? focus->name + " (" + focus->role + ")" : "nothing");
        }
        return rested;
    }
    // Moves the focus to the control as a screen reader's review cursor does, then presses Space: the
    // control that opens something holds the focus when it opens it.
    bool pressFromKeyboard(pid_t pid, const std::string& name) {
        if (!tree_.act(pid, name, "SetFocus") || !focusedIs(pid, name)) return false;
        sh("xdotool key space");
        return true;
    }
    bool focusedIs(pid_t pid, const std::string& name, std::chrono::seconds limit = 10s) {
        return eventually(
            [&] {
                const auto focus = tree_.focused(pid);
                return focus && focus->name == name;
            },
            limit);
    }

    fs::path scratch_, home_;
    AccessibilityTree tree_;
};

TEST_F(KeyboardReachDesktopTest, ActivatingARowATabOrASegmentSwitchesWhatIsShown) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    // A screen reader meets the main window as a window (a frame), not a filler of one.
    std::multiset<std::string> roles;
    for (const auto& element : tree_.find(pid, "Orvel"))
        if (element.name == "Orvel" && element.onScreen()) roles.insert(element.role);
    EXPECT_EQ(roles.count("frame"), 1u) << "the main window";
    EXPECT_EQ(roles.count("filler"), 0u) << "the main window";

    // Sidebar rows, settings tabs and the Dictionary's segments read as page tabs, not check boxes.
    EXPECT_TRUE(showsAs(pid, "History", "page tab"));
    ASSERT_TRUE(activate(pid, "History"));
    EXPECT_TRUE(gone(pid, "Home cards")) << "Home stays shown";
    EXPECT_TRUE(shows(pid, "Transcriptions")) << "the History page";

    ASSERT_TRUE(activate(pid, "Dictionary"));
    EXPECT_TRUE(gone(pid, "Transcriptions")) << "History stays shown";
    EXPECT_TRUE(shows(pid, "New Word")) << "the Dictionary page";
    const auto rules = waitForPrefix(pid, "Rules ");
    ASSERT_TRUE(rules) << "the Rules segment";
    EXPECT_EQ(rules->role, "page tab");
    ASSERT_TRUE(activate(pid, rules->name));
    EXPECT_TRUE(shows(pid, "New Rule")) << "the Rules list";
    EXPECT_TRUE(gone(pid, "New Word"));
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "keyboard-reach-rules.png");

    ASSERT_TRUE(openSettings(pid)) << "the settings sheet";
    for (const char* tab : kKeyboardReachTabs) {
        SCOPED_TRACE(tab);
        EXPECT_TRUE(showsAs(pid, tab, "page tab"));
        ASSERT_TRUE(activate(pid, tab));
        EXPECT_TRUE(showsLabel(pid, tab)) << "the tab's title";
        for (const char* other : kKeyboardReachTabs)
            if (std::string(other) != tab) {
                EXPECT_FALSE(showsLabel(pid, other, 0s)) << other << " still shown";
            }
    }
}

TEST_F(KeyboardReachDesktopTest, EveryPickerOfTheSettingsTabsIsLabelledByItsLabel) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    ASSERT_TRUE(openSettings(pid)) << "the settings sheet";
    int pickers = 0;
    for (const char* tab : kKeyboardReachTabs) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(activate(pid, tab));
        ASSERT_TRUE(showsLabel(pid, tab));
        for (const auto& picker : tree_.labelled(pid, "combo box")) {
            ++pickers;
            std::set<std::string> labels;
            for (const auto& label : picker.labels)
                if (!label.empty()) labels.insert(label);
            EXPECT_FALSE(labels.empty()) << "the picker showing \"" << picker.element.name << "\" has no label";
            // A label that is only the picker's value tells a screen reader nothing more.
            EXPECT_FALSE(labels.contains(picker.element.name) && labels.size() == 1)
                << "the picker \"" << picker.element.name << "\" is labelled by its own value";
        }
    }
    EXPECT_GT(pickers, 0) << "no picker was read at all";
}

TEST_F(KeyboardReachDesktopTest, EachHomeCardIsReachedByTabAndOpensWithEnter) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    const std::set<std::string> cards = {"10,000 words spoken", "3 quick questions", "Report a bug"};
    for (const auto& card : cards) ASSERT_TRUE(shows(pid, card)) << card << " is no control of its own";
    std::set<std::string> reached;
    for (const auto& card : cards) {
        SCOPED_TRACE(card);
        // Tab through the window's controls from wherever the focus is until it rests on the card.
        // Each press is let to land (the focus moves on) before the next: AT-SPI tells of the move
        // a moment after it.
        bool onCard = false;
        std::optional<Element> focus = tree_.focused(pid);
        for (int press = 0; press < 60 && !onCard; ++press) {
            const std::string before = focus ? focus->name + "@" + std::to_string(focus->x) : "";
            sh("xdotool key Tab");
            eventually(
                [&] {
                    focus = tree_.focused(pid);
                    return focus && focus->name + "@" + std::to_string(focus->x) != before;
                },
                3s);
            if (focus && cards.contains(focus->name)) reached.insert(focus->name);
            onCard = focus && focus->name == card;
        }
        ASSERT_TRUE(onCard) << "Tab never reached the card";
        sh("xdotool key Return");
        // The open card: its sheet, with its close button and what only that card holds.
        const bool open = card == "Report a bug"        ? shows(pid, "Email address")
                          : card == "3 quick questions" ? showsLabel(pid, card)
                                                        : shows(pid, "Save image");
        EXPECT_TRUE(open && shows(pid, "Close")) << "Enter did not open the card";
        EXPECT_TRUE(showsAs(pid, card, "dialog")) << "the open card is a dialog named by its title";
        screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "keyboard-reach-card.png");
        sh("xdotool key Escape");
        ASSERT_TRUE(gone(pid, "Close")) << "the card stays open";
        ASSERT_TRUE(shows(pid, card));
    }
    EXPECT_EQ(reached, cards);
}

// What a screen reader's user met: Toggle on a settings switch checked it on screen and saved
// nothing (the switches acted on a click, which the accessible action never makes). Every enabled
// switch of every settings tab, toggled over AT-SPI, changes what is stored (the settings file, the
// login entry), and changes it back when toggled again.
TEST_F(KeyboardReachDesktopTest, EverySwitchsAccessibleToggleChangesWhatIsStored) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    const auto stored = [&] {
        std::string all = readWholeFile(home_ / ".config/orvel/com.orvelapp.orvel.shell.json");
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(home_ / ".config/autostart", ignored))
            all += entry.path().string() + readWholeFile(entry.path());
        return all;
    };
    ASSERT_TRUE(openSettings(pid)) << "the settings sheet";
    int switches = 0;
    for (const char* tab : kKeyboardReachTabs) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(activate(pid, tab));
        ASSERT_TRUE(showsLabel(pid, tab));
        for (const auto& candidate : tree_.find(pid, "")) {
            if (candidate.role != "check box" || !candidate.onScreen() || !candidate.enabled || candidate.name.empty())
                continue;
            SCOPED_TRACE(candidate.name);
            ++switches;
            for (int turn = 0; turn < 2; ++turn) {
                const std::string before = stored();
                ASSERT_TRUE(tree_.act(pid, candidate.name, "Toggle"));
                EXPECT_TRUE(eventually([&] { return stored() != before; }, 5s)) << "nothing stored";
            }
        }
    }
    EXPECT_GT(switches, 5) << "few switches were found";
}

// The same on the Dictionary page: Toggle on a rule's switch showed it off while the rule stayed on.
// A rule switched off over AT-SPI reads off after a relaunch, from the store.
TEST_F(KeyboardReachDesktopTest, ARuleSwitchedOffByItsAccessibleToggleStaysOff) {
    const std::string name = "Switch rule kay eight s";
    const auto switchState = [&](pid_t pid) -> std::optional<bool> {
        std::optional<bool> checked;
        eventually([&] {
            for (const auto& element : tree_.find(pid, name))
                if (element.name == name && element.role == "check box" && element.onScreen())
                    checked = element.checked;
            return checked.has_value();
        });
        return checked;
    };
    const auto showRules = [&](pid_t pid) {
        ASSERT_TRUE(activate(pid, "Dictionary"));
        const auto rules = waitForPrefix(pid, "Rules ");
        ASSERT_TRUE(rules);
        ASSERT_TRUE(activate(pid, rules->name));
        ASSERT_TRUE(shows(pid, "New Rule"));
    };
    {
        auto shell = launch();
        const pid_t pid = shell->pid();
        showRules(pid);
        ASSERT_TRUE(pressFromKeyboard(pid, "New Rule"));
        ASSERT_TRUE(eventually([&] {
            const auto focus = tree_.focused(pid);
            return focus && focus->role == "text";
        })) << "the New Rule card did not open on its field";
        sh("xdotool type --delay 20 'kay eight s'");
        sh("xdotool key Tab");
        sh("xdotool type --delay 20 Kubernetes");
        sh("xdotool key Return");
        ASSERT_EQ(switchState(pid), std::optional<bool>(true)) << "the rule was not added, switched on";
        ASSERT_TRUE(tree_.act(pid, name, "Toggle"));
        ASSERT_TRUE(eventually([&] { return switchState(pid) == std::optional<bool>(false); }));
    }
    // The window opens again where it was left: on the rules.
    DesktopProgram again(ORVEL_SHELL_PROGRAM, home_,
                         std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
    ASSERT_TRUE(shows(again.pid(), "Dictionary", 60s)) << again.log();
    showRules(again.pid());
    EXPECT_EQ(switchState(again.pid()), std::optional<bool>(false)) << "the store kept the rule on";
}

// What a keyboard user met on Home: Tab reached the cards at the bottom before the reminder's "Turn On"
// above them. Tab from the sidebar now meets the page's controls as they stand, the cards last.
TEST_F(KeyboardReachDesktopTest, OnHomeTabReachesTheReminderBeforeTheCardsBelowIt) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    ASSERT_TRUE(shows(pid, "Report a bug"));
    ASSERT_TRUE(tree_.act(pid, "Home", "SetFocus"));
    ASSERT_TRUE(focusedIs(pid, "Home"));
    const auto rested = tabThrough(pid, 20);
    const auto at = [&](const std::string& prefix) {
        return std::find_if(rested.begin(), rested.end(),
                            [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
    };
    const auto turnOn = at("Turn On");
    const auto card = std::min({at("10,000 words spoken"), at("3 quick questions"), at("Report a bug")});
    ASSERT_NE(turnOn, rested.end()) << "Tab never reached the reminder's button";
    ASSERT_NE(card, rested.end()) << "Tab never reached a card";
    EXPECT_LT(turnOn, card) << "Tab reached " << *card << " before " << *turnOn;
}

// What a user without a compositor saw: a card raised by the pointer or the keyboard's focus and
// lowered again left slices of itself above the hand, painted over the page. The hand is masked to
// its cards, and the page under it is opaque (a scroll area fills its content's background), so
// what the card's old shape covered was drawn again by nobody. The screen's pixels over the hand,
// once the cards rest again, are those of the same page freshly shown.
TEST_F(KeyboardReachDesktopTest, RaisedAndLoweredHomeCardsLeaveNoTrails) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    const auto first = tree_.named(pid, "10,000 words spoken");
    const auto last = tree_.named(pid, "Report a bug");
    ASSERT_TRUE(first && last);
    // The hand and the room above it where a raised card stands, inside the window.
    const int left = first->x - 30, top = first->y - 120;
    const int width = last->x + last->width + 30 - left, height = first->height + 120;
    const auto rest = [&] { return settledArea(scratch_, left, top, width, height); };
    sh("xdotool mousemove 5 5");
    const ScreenArea before = rest();
    ASSERT_EQ(before.pixels.size(), static_cast<std::size_t>(width * height * 3)) << "the screen was not read";

    // The pointer sweeps across the hand and leaves it; then the keyboard's focus walks the cards.
    for (int x = first->x - 20; x <= last->x + last->width + 20; x += 6)
        sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(first->y + 40));
    sh("xdotool mousemove 5 5");
    const ScreenArea afterPointer = rest();
    ASSERT_TRUE(tree_.act(pid, "10,000 words spoken", "SetFocus"));
    ASSERT_TRUE(focusedIs(pid, "10,000 words spoken"));
    tabThrough(pid, 3);
    ASSERT_TRUE(tree_.act(pid, "Settings", "SetFocus"));
    ASSERT_TRUE(focusedIs(pid, "Settings"));
    const ScreenArea afterFocus = rest();
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "home-cards-after-raises.png");

    // The same page shown afresh: every pixel painted again.
    ASSERT_TRUE(activate(pid, "History"));
    ASSERT_TRUE(gone(pid, "Home cards"));
    ASSERT_TRUE(activate(pid, "Home"));
    ASSERT_TRUE(shows(pid, "Report a bug"));
    const ScreenArea fresh = rest();
    std::string where;
    EXPECT_EQ(before.differences(fresh, &where), 0u) << "the page itself changed, first at " << where;
    EXPECT_EQ(afterPointer.differences(fresh, &where), 0u) << "the pointer's raises left pixels, first at " << where;
    EXPECT_EQ(afterFocus.differences(fresh, &where), 0u) << "the focus's raises left pixels, first at " << where;
}

// What a keyboard user met: with the Dictionary page shown and Settings opened, Tab walked out of the
// sheet onto the page under it, and Space on "Delete Kubernetes" deleted the word behind the sheet.
// Now each sheet and card opens on its own control, Tab stays inside it, and closing it gives the
// focus back to the control that opened it.
TEST_F(KeyboardReachDesktopTest, ASheetOrCardHoldsTheFocusAndNothingBehindItActs) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    ASSERT_TRUE(activate(pid, "Dictionary"));
    ASSERT_TRUE(shows(pid, "New Word"));
    // The New Word card opens on its field.
    ASSERT_TRUE(pressFromKeyboard(pid, "New Word"));
    ASSERT_TRUE(eventually([&] {
        const auto focus = tree_.focused(pid);
        return focus && focus->role == "text";
    })) << "the New Word card did not open on its field";
    sh("xdotool type --delay 20 Kubernetes");
    sh("xdotool key Return");
    ASSERT_TRUE(shows(pid, "Delete Kubernetes")) << "the word was not added";
    EXPECT_TRUE(focusedIs(pid, "New Word")) << "closing the card gave the focus back elsewhere";

    ASSERT_TRUE(pressFromKeyboard(pid, "Settings"));
    ASSERT_TRUE(shows(pid, "Shortcuts")) << "the settings sheet";
    const auto opened = tree_.focused(pid);
    ASSERT_TRUE(opened);
    EXPECT_NE(opened->name, "Dismiss") << "the sheet opened on its backdrop";
    const std::set<std::string> behind = {"Delete Kubernetes (push button)",
                                          "New Word (push button)",
                                          "Dismiss (push button)",
                                          "Home (page tab)",
                                          "History (page tab)",
                                          "Dictionary (page tab)",
                                          "Settings (push button)",
                                          "Dismiss (filler)"};
    for (const auto& rested : tabThrough(pid, 24)) EXPECT_FALSE(behind.contains(rested)) << "Tab reached " << rested;
    sh("xdotool key Escape");
    ASSERT_TRUE(gone(pid, "Shortcuts")) << "Escape left the sheet open";
    EXPECT_TRUE(shows(pid, "Delete Kubernetes")) << "the word behind the sheet is gone";
    EXPECT_TRUE(focusedIs(pid, "Settings")) << "the focus did not come back to Settings";

    // An open Home card holds the focus the same way.
    ASSERT_TRUE(activate(pid, "Home"));
    ASSERT_TRUE(shows(pid, "Report a bug"));
    ASSERT_TRUE(activate(pid, "Report a bug"));
    ASSERT_TRUE(shows(pid, "Email address")) << "the card did not open";
    const std::set<std::string> underCard = {"10,000 words spoken (push button)",
                                             "3 quick questions (push button)",
                                             "Report a bug (push button)",
                                             "Home (page tab)",
                                             "History (page tab)",
                                             "Dictionary (page tab)",
                                             "Settings (push button)"};
    for (const auto& rested : tabThrough(pid, 16))
        EXPECT_FALSE(underCard.contains(rested)) << "Tab reached " << rested << " under the open card";
    sh("xdotool key Escape");
    ASSERT_TRUE(gone(pid, "Email address")) << "the card stays open";
}

// What a keyboard user met: Tab to Cancel on the New Word card, Return, and the word was stored; the
// same on the New Rule card stored a rule that rewrote every later dictation. Return on a focused
// Cancel now cancels, and Return in the field still saves.
TEST_F(KeyboardReachDesktopTest, ReturnOnAFocusedCancelCancelsTheCard) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    // Tab from the card's field until `name` holds the focus.
    const auto tabTo = [&](const std::string& name) {
        for (int press = 0; press < 8; ++press) {
            if (focusedIs(pid, name, 1s)) return true;
            sh("xdotool key Tab");
        }
        return focusedIs(pid, name, 1s);
    };
    const auto openOnItsField = [&](const std::string& opener) {
        if (!pressFromKeyboard(pid, opener)) return false;
        return eventually([&] {
            const auto focus = tree_.focused(pid);
            return focus && focus->role == "text";
        });
    };
    ASSERT_TRUE(activate(pid, "Dictionary"));
    ASSERT_TRUE(shows(pid, "New Word"));
    ASSERT_TRUE(openOnItsField("New Word")) << "the New Word card did not open on its field";
    sh("xdotool type --delay 20 Zorkcancel");
    ASSERT_TRUE(tabTo("Cancel"));
    sh("xdotool key Return");
    ASSERT_TRUE(gone(pid, "Save word")) << "Return on Cancel left the card open";
    EXPECT_FALSE(tree_.named(pid, "Delete Zorkcancel").has_value()) << "the cancelled word was stored";
    ASSERT_TRUE(openOnItsField("New Word"));
    sh("xdotool type --delay 20 Zorksaved");
    sh("xdotool key Return");
    EXPECT_TRUE(shows(pid, "Delete Zorksaved")) << "Return in the field did not save";

    const auto rules = waitForPrefix(pid, "Rules ");
    ASSERT_TRUE(rules);
    ASSERT_TRUE(activate(pid, rules->name));
    ASSERT_TRUE(shows(pid, "New Rule"));
    ASSERT_TRUE(openOnItsField("New Rule")) << "the New Rule card did not open on its field";
    sh("xdotool type --delay 20 'zork cancel'");
    sh("xdotool key Tab");
    sh("xdotool type --delay 20 Zork");
    ASSERT_TRUE(tabTo("Cancel"));
    sh("xdotool key Return");
    ASSERT_TRUE(gone(pid, "Add rule")) << "Return on Cancel left the card open";
    EXPECT_TRUE(shows(pid, rules->name)) << "the cancelled rule was stored";
}

// One sheet, card or dialog of the main window, walked by keyboard: shown from `page`, after pressing
// each of `way` in turn, `opener` (focused, then Space) opens it and `shown` appears; it is closed by
// `close`: a key, or the control of that name reached by Tab and pressed with Space. `role`: the
// role `shown` has, where its name alone would not tell it from the window behind. `back`: where
// the focus goes on closing it, if not to `opener`.
struct DialogWalk {
    const char* page;
    std::vector<std::string> way;
    const char* opener;
    const char* shown;
    std::string close;
    std::string role = "";
    std::string back = "";
};

const DialogWalk kDialogWalks[] = {
    {"Dictionary", {}, "Settings", "Shortcuts", "key:Escape"},
    {"Dictionary", {}, "Settings", "Shortcuts", "Close"},
    {"Home", {"Settings", "General"}, "Open Source Licenses", "Back", "Back"},
    {"Dictionary", {}, "New Word", "Save word", "key:Escape"},
    {"Dictionary", {}, "New Word", "Save word", "Cancel"},
    {"Home", {}, "10,000 words spoken", "Save image", "key:Escape"},
    {"Home", {}, "3 quick questions", "Close", "key:Escape"},
    {"Home", {}, "Report a bug", "Email address", "Close"},
    {"Dictionary", {"Rules *"}, "New Rule", "Add rule", "key:Escape"},
    {"Dictionary", {"Rules *"}, "New Rule", "Add rule", "Cancel"},
    {"Home", {}, "Turn On Screen Reading", "Orvel", "key:Escape", "alert"},
    {"History", {}, "Import Audio", "Choose an audio file to transcribe", "key:Escape"},
    {"Home", {"Settings", "General"}, "Export Settings", "Export Settings", "key:Escape", "dialog"},
    {"Home", {"Settings", "General"}, "Import Settings", "Import Settings", "key:Escape", "dialog"},
    // The guide shown again closes the sheet it was asked for from.
    {"Home", {"Settings", "General"}, "Show Again", "Set up Orvel", "Close", "", "Settings"},
    // A build without an update key says why it checks nothing; one with a key asks for consent.
    {"Home", {}, "Check for Updates", "Orvel", "key:Escape", "alert"},
};

// What a keyboard user met: after a dialog closed the focus went elsewhere than the control that
// opened it. Each one opens on a control of its own, Tab never rests on the page, the sidebar or the
// opener behind it, and closing it, by a key or its own button, gives the focus back to its opener.
TEST_F(KeyboardReachDesktopTest, EachDialogHoldsTheFocusAndGivesItBackToItsOpener) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    for (const auto& walk : kDialogWalks) {
        SCOPED_TRACE(std::string(walk.opener) + " closed by " + walk.close);
        ASSERT_TRUE(activate(pid, walk.page));
        for (std::string step : walk.way) {
            // A name that ends in "*" is the start of a name that also counts something.
            if (step.ends_with("*")) {
                const auto found = waitForPrefix(pid, step.substr(0, step.size() - 1));
                ASSERT_TRUE(found) << step;
                step = found->name;
            }
            ASSERT_TRUE(pressFromKeyboard(pid, step)) << step;
            ASSERT_TRUE(shows(pid, step));
        }
        const auto open = [&] {
            for (const auto& element : tree_.find(pid, walk.shown))
                if (element.name == walk.shown && element.onScreen() &&
                    (walk.role.empty() || element.role == walk.role))
                    return true;
            return false;
        };
        ASSERT_TRUE(pressFromKeyboard(pid, walk.opener));
        ASSERT_TRUE(eventually(open)) << "it did not open";
        const std::set<std::string> behind = {"Home (page tab)",
                                              "History (page tab)",
                                              "Dictionary (page tab)",
                                              "Settings (push button)",
                                              "Check for Updates (push button)",
                                              "Dismiss (push button)",
                                              "Dismiss (filler)",
                                              "New Word (push button)",
                                              "Import Audio (push button)",
                                              "Search transcriptions... (text)",
                                              std::string(walk.opener) + " (push button)"};
        std::optional<Element> opened;
        EXPECT_TRUE(eventually([&] {
            opened = tree_.focused(pid);
            return opened && !behind.contains(opened->name + " (" + opened->role + ")");
        })) << "it opened with the focus on "
            << (opened ? opened->name : "nothing");
        for (const auto& rested : tabThrough(pid, 6)) EXPECT_FALSE(behind.contains(rested)) << "Tab reached " << rested;
        if (walk.close.rfind("key:", 0) == 0) {
            sh("xdotool key " + walk.close.substr(4));
        } else {
            bool onClose = false;
            for (int press = 0; press < 30 && !onClose; ++press)
                onClose = tabThrough(pid, 1)[0].rfind(walk.close + " (", 0) == 0;
            ASSERT_TRUE(onClose) << "Tab never reached " << walk.close;
            sh("xdotool key space");
        }
        ASSERT_TRUE(eventually([&] { return !open(); })) << "it stays open";
        EXPECT_TRUE(focusedIs(pid, walk.back.empty() ? walk.opener : walk.back))
            << "the focus went to " << (tree_.focused(pid) ? tree_.focused(pid)->name : "nothing");
        // Out of the Settings sheet a way led through.
        if (!walk.way.empty() && walk.way[0] == "Settings" && shows(pid, "Shortcuts", 0s)) {
            sh("xdotool key Escape");
            ASSERT_TRUE(gone(pid, "Shortcuts"));
        }
    }
}

// What a keyboard user met: a word deleted from the keyboard took the focus with it. The focus goes
// on to the next word's delete, and to New Word once none is left.
TEST_F(KeyboardReachDesktopTest, AfterADeleteTheFocusGoesToTheNextWord) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    ASSERT_TRUE(activate(pid, "Dictionary"));
    for (const char* word : {"Kubernetes", "Grafana"}) {
        ASSERT_TRUE(pressFromKeyboard(pid, "New Word"));
        ASSERT_TRUE(eventually([&] {
            const auto focus = tree_.focused(pid);
            return focus && focus->role == "text";
        }));
        sh(std::string("xdotool type --delay 20 ") + word);
        sh("xdotool key Return");
        ASSERT_TRUE(shows(pid, std::string("Delete ") + word)) << word << " was not added";
    }
    ASSERT_TRUE(pressFromKeyboard(pid, "Delete Kubernetes"));
    ASSERT_TRUE(gone(pid, "Delete Kubernetes"));
    EXPECT_TRUE(focusedIs(pid, "Delete Grafana"))
        << "the focus went to " << (tree_.focused(pid) ? tree_.focused(pid)->name : "nothing");
    sh("xdotool key space");
    ASSERT_TRUE(gone(pid, "Delete Grafana"));
    EXPECT_TRUE(focusedIs(pid, "New Word"))
        << "the focus went to " << (tree_.focused(pid) ? tree_.focused(pid)->name : "nothing");
}

// The same for a spoken language removed in Settings: the last one's Remove gives the focus to the
// Remove of the language now last, not to the tab's first picker.
TEST_F(KeyboardReachDesktopTest, AfterALanguageIsRemovedTheFocusGoesToTheLanguageNowLast) {
    auto profile = nlohmann::json::parse(readWholeFile(home_ / ".config/orvel/com.orvelapp.orvel.shell.json"));
    profile["SpokenLanguages"] = "en,de,zh";
    std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << profile.dump();
    auto shell = launch();
    const pid_t pid = shell->pid();
    ASSERT_TRUE(openSettings(pid));
    ASSERT_TRUE(activate(pid, "Personalization"));
    std::vector<std::string> removes;
    ASSERT_TRUE(eventually([&] {
        removes.clear();
        for (const auto& element : tree_.find(pid, "Remove "))
            if (element.role == "push button" && element.onScreen()) removes.push_back(element.name);
        return removes.size() == 3;
    })) << removes.size()
        << " Remove buttons";
    std::sort(removes.begin(), removes.end(), [&](const std::string& a, const std::string& b) {
        return tree_.named(pid, a)->y < tree_.named(pid, b)->y;
    });
    ASSERT_TRUE(pressFromKeyboard(pid, removes[2]));
    ASSERT_TRUE(gone(pid, removes[2]));
    EXPECT_TRUE(focusedIs(pid, removes[1]))
        << "the focus went to " << (tree_.focused(pid) ? tree_.focused(pid)->name : "nothing");
}

// What a keyboard user met: Export Diagnostics, disabled while it exports, handed the focus on to
// the next control and never had it back. Once the export is done it holds the focus again.
TEST_F(KeyboardReachDesktopTest, AButtonBusyWithItsWorkHasTheFocusBackWhenItIsDone) {
    auto shell = launch();
    const pid_t pid = shell->pid();
    ASSERT_TRUE(pressFromKeyboard(pid, "Settings"));
    ASSERT_TRUE(pressFromKeyboard(pid, "General"));
    ASSERT_TRUE(pressFromKeyboard(pid, "Export Diagnostics"));
    ASSERT_TRUE(shows(pid, "Show in File Manager", 60s)) << "the export did not end";
    EXPECT_TRUE(focusedIs(pid, "Export Diagnostics"))
        << "the focus went to " << (tree_.focused(pid) ? tree_.focused(pid)->name : "nothing");
}

// Import Audio, disabled while the file it was given is transcribed, had handed the focus on for
// good; chosen by keyboard in the file dialog, the file is imported and the focus is back on it.
TEST_F(KeyboardReachDesktopTest, AnImportChosenByKeyboardGivesTheFocusBackToImportAudio) {
    if (!fliteAvailable()) GTEST_SKIP() << "flite and sox are needed for speech";
    const fs::path speech = scratch_ / "note.wav";
    ASSERT_TRUE(fliteSpeech("please send a report before friday", speech.string()));
    auto shell = launch();
    const pid_t pid = shell->pid();
    ASSERT_TRUE(activate(pid, "History"));
    ASSERT_TRUE(pressFromKeyboard(pid, "Import Audio"));
    ASSERT_TRUE(shows(pid, "Choose an audio file to transcribe"));
    ASSERT_TRUE(eventually([&] {
        const auto focus = tree_.focused(pid);
        return focus && focus->role == "text";
    })) << "the file dialog did not open on its file name";
    sh("xdotool type --delay 10 '" + speech.string() + "'");
    sh("xdotool key Return");
    ASSERT_TRUE(gone(pid, "Choose an audio file to transcribe"));
    ASSERT_TRUE(eventually([&] { return tree_.first(pid, "Please send a report").has_value(); }, 120s))
        << "the import never filed its row\n"
        << shell->log();
    EXPECT_TRUE(focusedIs(pid, "Import Audio"))
        << "the focus went to " << (tree_.focused(pid) ? tree_.focused(pid)->name : "nothing");
}

// What a keyboard user met on History: no row was a Tab stop, arrows scrolled an unnamed list and
// Ctrl+C copied nothing. Now Tab from the search field rests on the newest row, read as a list item
// by its text with its time and state; Down moves to the next row, Ctrl+C puts that row's text on
// the clipboard (pasted back into the search field), and Tab goes on to the row's Copy button.
TEST_F(KeyboardReachDesktopTest, AHistoryRowIsReachedReadAndCopiedFromTheKeyboard) {
    {
        auto container =
            orvel::history::HistoryStoreContainer::open(home_ / ".local/share/com.orvelapp.orvel" / "default.store");
        ASSERT_TRUE(container);
        auto context = container.value()->makeContext();
        // Filed after the fixture's rows, so these two are the newest.
        const auto now = std::chrono::system_clock::now() + 1s;
        orvel::history::Transcription::Init init;
        init.duration = 3;
        init.text = "send anna the quarterly numbers";
        init.enhancedText = "Send Anna the quarterly numbers.";
        context->insert(orvel::history::Transcription::make(init, now));
        init.text = "Pick up the parcel before noon";
        init.enhancedText.reset();
        context->insert(orvel::history::Transcription::make(init, now + 1s));
        ASSERT_TRUE(context->save());
    }
    auto shell = launch();
    const pid_t pid = shell->pid();
    ASSERT_TRUE(activate(pid, "History"));
    ASSERT_TRUE(shows(pid, "Pick up the parcel before noon")) << "the History page";
    ASSERT_TRUE(tree_.act(pid, "Search transcriptions...", "SetFocus"));
    ASSERT_TRUE(focusedIs(pid, "Search transcriptions..."));

    // Tab from the search field passes Import Audio and rests on the newest row.
    const auto rested = tabThrough(pid, 2);
    EXPECT_EQ(rested,
              (std::vector<std::string>{"Import Audio (push button)", "Pick up the parcel before noon (list item)"}));
    const auto row = tree_.focused(pid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "Pick up the parcel before noon");
    EXPECT_NE(row->description.find("Not Enhanced"), std::string::npos) << row->description;

    sh("xdotool key Down");
    ASSERT_TRUE(focusedIs(pid, "Send Anna the quarterly numbers.")) << "Down did not move to the next row";
    const auto next = tree_.focused(pid);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->role, "list item");
    EXPECT_NE(next->description.find("Original: send anna the quarterly numbers"), std::string::npos)
        << next->description;
    sh("xdotool key ctrl+c");
    screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "keyboard-reach-history.png");
    // The row's Copy button, reached by Tab: "Copied" for a moment after Ctrl+C, then "Copy".
    const auto stops = tabThrough(pid, 1);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0] == "Copied (push button)" || stops[0] == "Copy (push button)") << stops[0];

    // What the clipboard holds, pasted into the search field.
    ASSERT_TRUE(tree_.act(pid, "Search transcriptions...", "SetFocus"));
    ASSERT_TRUE(focusedIs(pid, "Search transcriptions..."));
    sh("xdotool key ctrl+v");
    EXPECT_TRUE(eventually([&] {
        const auto field = tree_.focused(pid);
        return field && field->text == "Send Anna the quarterly numbers.";
    })) << "the clipboard does not hold the row's text";
}

}  // namespace
