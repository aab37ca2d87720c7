/*
 * Drives the shortcuts tab's model over an in-memory store and checks the keys it shows, the
 * settings it writes and the conflict lines it raises. The permission state and the desktop's key
 * reach the model through callbacks over test variables, so a test changes a variable, calls
 * pollTrust and reads the result. That poll returns true when something shown has changed since
 * the last one. An observer on the store records each key written, which lets the tests tell a
 * real change from a repeated choice.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/settings/tabs/shortcuts_tab_model.h"

namespace orvel::settings {
namespace {

using K = dictation::RecordingHotkeyKey;
using M = dictation::RecordingHotkeyMode;

struct ShortcutsTabTest : ::testing::Test {
    runtime::InMemorySettingsStore defaults;
    bool trusted = false;
    int opened = 0;
    std::vector<std::string> written;

    void SetUp() override {
        // Records the test's own writes as well as the model's; a test that counts from a prepared
        // store has to clear the list first.
        defaults.addObserver([this](const std::string& key) { written.push_back(key); });
    }
    ShortcutsTabModel make() {
        return ShortcutsTabModel({&defaults, [this] { return trusted; }, [this] { ++opened; }, {}});
    }
};

TEST_F(ShortcutsTabTest, NothingStoredShowsTheShortcutsInForceAndOpeningWritesNothing) {
    defaults.set("pasteLastShortcut", std::string("leftFoot"));
    written.clear();
    auto tab = make();
    EXPECT_EQ(tab.mode(), M::hybrid);
    // The four keys shown from here on all differ, and retry starts switched off. The conflict
    // cases start from the same state: rightOption records, rightCommand takes feedback,
    // rightShift re-pastes and rightControl retries.
    EXPECT_EQ(tab.key(), K::rightOption);
    EXPECT_EQ(tab.feedbackKey(), K::rightCommand);
    EXPECT_TRUE(tab.feedbackEnabled());
    EXPECT_EQ(tab.pasteLastKey(), K::rightShift);  // the unknown name reads as absent
    EXPECT_TRUE(tab.pasteLastEnabled());
    EXPECT_EQ(tab.retryKey(), K::rightControl);
    EXPECT_FALSE(tab.retryEnabled());
    EXPECT_FALSE(tab.feedbackConflict() || tab.pasteLastConflict() || tab.retryConflict());
    // Choosing what the control already shows is no change.
    tab.setKey(K::rightOption);
    tab.setRetryEnabled(false);
    // rightOption is shown but not stored. Writing it would turn a default into a stored choice,
    // so a setter has to compare with the value shown, not with the stored one.
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(defaults.stringValue("pasteLastShortcut"), "leftFoot");
    EXPECT_FALSE(defaults.hasStoredValue("primaryRecordingShortcut"));
}

TEST_F(ShortcutsTabTest, EachControlWritesItsKeyAtOnce) {
    auto tab = make();
    tab.setMode(M::toggle);
    tab.setKey(K::rightCommand);
    tab.setFeedbackEnabled(false);
    tab.setPasteLastKey(K::rightControl);
    tab.setRetryEnabled(true);
    tab.setRetryKey(K::rightShift);
    EXPECT_EQ(defaults.stringValue("primaryRecordingShortcutMode"), "toggle");
    EXPECT_EQ(defaults.stringValue("primaryRecordingShortcut"), "rightCommand");
    EXPECT_EQ(defaults.boolValue("feedbackNoteShortcutEnabled"), false);
    EXPECT_EQ(defaults.stringValue("pasteLastShortcut"), "rightControl");
    EXPECT_EQ(defaults.boolValue("retryTranscriptionShortcutEnabled"), true);
    EXPECT_EQ(defaults.stringValue("retryTranscriptionShortcut"), "rightShift");
    // Six different keys are checked above, so a count of six means one write per change and none
    // to a neighbouring key.
    EXPECT_EQ(written.size(), 6u);
    // A new tab reads what the last one wrote.
    auto again = make();
    EXPECT_EQ(again.mode(), M::toggle);
    EXPECT_EQ(again.key(), K::rightCommand);
    EXPECT_FALSE(again.feedbackEnabled());
}

// Which conflict lines show after a series of changes, and which go again.
TEST_F(ShortcutsTabTest, ConflictLinesFollowTheRankingOfSharedKeys) {
    struct Case {
        const char* name;
        std::function<void(ShortcutsTabModel&)> change;
        bool feedback, pasteLast, retry;
    };
    // Recording ranks first, then feedback, re-paste and retranscribe, and the line appears on the
    // lower-ranked of two that share a key. A shortcut that is switched off neither holds a key
    // against the others nor raises a line.
    const std::vector<Case> cases = {
        {"recording on the feedback key", [](auto& t) { t.setKey(K::rightCommand); }, true, false, false},
        {"... feedback switched off",
         [](auto& t) {
             t.setKey(K::rightCommand);
             t.setFeedbackEnabled(false);
         },
         false, false, false},
        {"... feedback on another key",
         [](auto& t) {
             t.setKey(K::rightCommand);
             // rightControl is retry's own key, yet no line appears because retry is still off.
             t.setFeedbackKey(K::rightControl);
         },
         false, false, false},
        {"re-paste on the recording key", [](auto& t) { t.setPasteLastKey(K::rightOption); }, false, true, false},
        {"... re-paste off",
         [](auto& t) {
             t.setPasteLastKey(K::rightOption);
             t.setPasteLastEnabled(false);
         },
         false, false, false},
        {"re-paste on the feedback key", [](auto& t) { t.setPasteLastKey(K::rightCommand); }, false, true, false},
        {"... feedback off frees it",
         [](auto& t) {
             t.setPasteLastKey(K::rightCommand);
             t.setFeedbackEnabled(false);
         },
         false, false, false},
        {"retranscribe on the re-paste key",
         [](auto& t) {
             t.setRetryEnabled(true);
             t.setRetryKey(K::rightShift);
         },
         false, false, true},
        {"retranscribe off on a taken key", [](auto& t) { t.setRetryKey(K::rightOption); }, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A store per case, so that one row's changes do not become the next row's starting state.
        runtime::InMemorySettingsStore store;
        ShortcutsTabModel tab({&store, [] { return true; }, {}, {}});
        c.change(tab);
        EXPECT_EQ(tab.feedbackConflict().has_value(), c.feedback);
        EXPECT_EQ(tab.pasteLastConflict().has_value(), c.pasteLast);
        EXPECT_EQ(tab.retryConflict().has_value(), c.retry);
        if (c.feedback) {
            EXPECT_EQ(*tab.feedbackConflict(), ShortcutsTabModel::kFeedbackConflict);
        }
    }
    // The recording key taking the feedback key leaves the feedback key's own setting as it was.
    auto tab = make();
    tab.setKey(K::rightCommand);
    EXPECT_FALSE(defaults.hasStoredValue("feedbackNoteShortcut"));
    EXPECT_EQ(tab.feedbackKey(), K::rightCommand);
}

// On a Wayland session the tab names the key the desktop gave for its native windows, whether
// hold-to-talk works there, and the re-paste chord it gave beside it; the poll follows a binding made
// meanwhile. An X11 session says nothing.
TEST_F(ShortcutsTabTest, NamesTheKeyAWaylandDesktopGaveAndWhetherHoldToTalkWorksThere) {
    using DesktopKey = ShortcutsTabModel::Dependencies::DesktopKey;
    std::optional<DesktopKey> desktop;
    // The last callback captures the variable by reference, so assigning to it acts as a binding
    // made while the tab is open. Each assignment is followed by a poll before the line is read.
    ShortcutsTabModel tab({&defaults, [] { return true; }, {}, [&] { return desktop; }});
    EXPECT_FALSE(tab.desktopKeyLine().has_value());

    // An empty state means the desktop gave no key, which has a line of its own; no value at all
    // gives no line.
    desktop = DesktopKey{"sway", {}};
    EXPECT_TRUE(tab.pollTrust());
    ASSERT_TRUE(tab.desktopKeyLine().has_value());
    EXPECT_NE(tab.desktopKeyLine()->find("sway does not pass this key"), std::string::npos) << *tab.desktopKeyLine();
    // The same key a second time is no change, so the poll compares with what it last saw.
    EXPECT_FALSE(tab.pollTrust());

    // The state's second flag decides the wording: true gives "hold it to talk", false gives
    // pressing to start and stop, plus the sentence that holding does not work.
    desktop = DesktopKey{"sway", {true, true, "Super+Alt+D", {}}};
    EXPECT_TRUE(tab.pollTrust());
    EXPECT_NE(tab.desktopKeyLine()->find("sway gives Orvel Super+Alt+D: hold it to talk"), std::string::npos)
        << *tab.desktopKeyLine();

    desktop = DesktopKey{"GNOME", {true, false, "Super+Alt+D", {}}};
    EXPECT_TRUE(tab.pollTrust());
    EXPECT_NE(tab.desktopKeyLine()->find("Hold to talk does not work there."), std::string::npos)
        << *tab.desktopKeyLine();
    // The re-paste key the desktop binds beside it, and a change of that key alone shows.
    desktop->state.rePasteKey = "Super+Alt+V";
    EXPECT_TRUE(tab.pollTrust());
    EXPECT_EQ(tab.desktopKeyLine(),
              "With a Wayland window in front, GNOME gives Orvel Super+Alt+D: press it to start and again to stop. "
              "Hold to talk does not work there. Super+Alt+V pastes the last dictation again.");

    // Bound by the desktop's shortcuts portal: the chord, and the older road to a lone modifier
    // where KWin offers one.
    DesktopKey chord{"KDE Plasma", {true, true, "Ctrl+Alt+D", {}}, true, true};
    // The two trailing flags set this key apart from the earlier ones: they bring in the portal's
    // wording about lone modifiers, and the last one, legacyX11Keys, adds the Legacy X11 advice.
    desktop = chord;
    EXPECT_TRUE(tab.pollTrust());
    EXPECT_NE(tab.desktopKeyLine()->find("KDE Plasma gives Orvel Ctrl+Alt+D: hold it to talk"), std::string::npos)
        << *tab.desktopKeyLine();
    EXPECT_NE(tab.desktopKeyLine()->find("never a lone modifier key"), std::string::npos) << *tab.desktopKeyLine();
    EXPECT_NE(tab.desktopKeyLine()->find("Legacy X11 App Support"), std::string::npos) << *tab.desktopKeyLine();
    // With another desktop and legacyX11Keys off, the advice changes to binding Orvel's command to
    // a key, while the chord stays the same.
    chord.desktop = "GNOME";
    chord.legacyX11Keys = false;
    desktop = chord;
    EXPECT_TRUE(tab.pollTrust());
    EXPECT_NE(tab.desktopKeyLine()->find("bind Orvel's command to a key"), std::string::npos) << *tab.desktopKeyLine();
    EXPECT_EQ(tab.desktopKeyLine()->find("Legacy X11"), std::string::npos) << *tab.desktopKeyLine();
    EXPECT_EQ(tab.desktopKeyLine()->find("paste the last dictation"), std::string::npos) << *tab.desktopKeyLine();

    // The re-paste chord the portal bound beside it, named after the recording chord; the poll
    // follows it coming.
    chord.state.rePasteKey = "Ctrl+Alt+V";
    desktop = chord;
    EXPECT_TRUE(tab.pollTrust());
    const std::string line = *tab.desktopKeyLine();
    EXPECT_NE(line.find("GNOME gives Orvel Ctrl+Alt+D: hold it to talk"), std::string::npos) << line;
    EXPECT_NE(line.find(" Ctrl+Alt+V pastes the last dictation again."), std::string::npos) << line;
}

TEST_F(ShortcutsTabTest, AccessibilityRowComesAndGoesWithThePollAndItsButtonTurnsAccessibilityOn) {
    auto tab = make();
    auto row = tab.accessibilityRow();
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isGranted);
    EXPECT_TRUE(row->showsButton());
    EXPECT_EQ(row->text(), ShortcutsTabModel::kAccessibilityDeniedTitle);
    EXPECT_EQ(row->openSettingsTitle, "Turn On");
    // Runs the callback given as the third dependency. It only counts here and leaves trusted
    // alone, so the poll that follows still finds nothing new.
    row->openSettings();
    EXPECT_EQ(opened, 1);

    EXPECT_FALSE(tab.pollTrust());  // nothing changed yet
    trusted = true;
    EXPECT_TRUE(tab.pollTrust());
    EXPECT_FALSE(tab.accessibilityRow());
    trusted = false;
    EXPECT_TRUE(tab.pollTrust());
    EXPECT_TRUE(tab.accessibilityRow());

    // A granted row shows no button and neither title.
    const SettingsPermissionRow granted{true, "denied", "open", {}};
    // A granted row ignores both titles it was given and can do without an action, since it has no
    // button.
    EXPECT_EQ(granted.text(), "Granted");
    EXPECT_FALSE(granted.showsButton());
}

}  // namespace
}  // namespace orvel::settings
