// The settings window and its layout blocks in process, on Qt's offscreen platform: tabs made
// afresh per group, the notices page over a General tab that survives it, Close, and the blocks'
// help buttons, switches and captions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "app/settings/qt/settings_blocks.h"
#include "app/settings/qt/settings_window_view.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/windowkit/qt/info_popover_view.h"
#include "testsupport/accessible_action.h"
#include "testsupport/eventually.h"
#include "testsupport/small_disk.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/unmarked_texts.h"

namespace orvel::settings {
namespace {

using testsupport::named;

// Plays the part of the window's owner: it supplies the tabs, the notices file and the Close
// callback, and records what the view does with them. The callbacks handed out by pieces() capture
// this, so a fixture is declared before its view, outlives it, and is neither copied nor moved in
// between.
struct WindowFixture {
    // Tabs built per group. Reading a group that was never built gives 0, since operator[] inserts
    // a zero, so a count of 1 means one maker call.
    std::map<SettingsGroup, int> made;
    // Empty until a General tab has been made, and calling an empty std::function throws. A test
    // therefore opens General before it calls this.
    std::function<void()> showNotices;
    int closed = 0;
    // One file per fixture: the tests run as parallel processes, and a shared name let one test
    // truncate the file while another read it.
    std::filesystem::path notices = std::filesystem::temp_directory_path() /
                                    ("orvel-settings-view-notices-" + std::to_string(std::random_device{}()) + ".txt");
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the whole test process.
    ~WindowFixture() {
        std::error_code ignored;
        std::filesystem::remove(notices, ignored);
    }

    // Makes the application first, because no QWidget may be created without one. With withNotices
    // false the file is still written but the view is not told its path, which is how the case
    // without a notices file is made.
    SettingsViewPieces pieces(bool withNotices = true) {
        testsupport::offscreenApplication();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is on disk before a view can read it.
        std::ofstream(notices) << "libexample 1.0\nMIT licence\n";
        SettingsViewPieces p;
        p.onClose = [this] { ++closed; };
        if (withNotices) p.noticesURL = notices;
        // The outer lambda binds the group by value and returns the maker proper, which runs once
        // for each tab built. The label is made without a parent and handed over: the view deletes
        // it when another group is chosen.
        auto maker = [this](SettingsGroup group) {
            return [this, group](const SettingsTabContext& context) -> QWidget* {
                ++made[group];
                if (group == SettingsGroup::general) showNotices = context.onShowNotices;
                auto* tab = new QLabel(QString::fromStdString(title(group)));
                tab->setObjectName("tab");
                return tab;
            };
        };
        // Shortcuts gets no maker here; the tests rely on that for the empty page.
        p.tabs.personalization = maker(SettingsGroup::personalization);
        p.tabs.audio = maker(SettingsGroup::audio);
        p.tabs.general = maker(SettingsGroup::general);
        return p;
    }
};

// Finds a sidebar row by its object name, not its caption, so General can still be clicked when
// every caption is in the pseudo language.
QAbstractButton* row(SettingsView& view, SettingsGroup group) {
    return named<QAbstractButton>(view, QString("settings.group.") + rawValue(group));
}

// A switch flipped on a full disk holds for the run only: the window says so once, in plain words.
TEST(SettingsViewTest, AChangeThatCouldNotBeSavedIsToldOnce) {
    // Declared before the store and the view, so it is destroyed after both and the folder stays
    // in place while they are in use.
    testsupport::SmallDisk disk(std::filesystem::temp_directory_path() /
                                ("orvel-settings-view-disk-" + std::to_string(std::random_device{}())));
    // GTEST_SKIP returns from the test, so nothing below runs without the mounted disk, and the
    // run is reported as skipped rather than passed.
    if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
    runtime::FileSettingsStore defaults("com.orvelapp.orvel.shell", disk.folder().string());
    // The writes to this key go true, false, true, so none of them repeats the value already held.
    ASSERT_TRUE(defaults.set("isSystemMuteEnabled", true));
    WindowFixture f;
    auto pieces = f.pieces();
    // The view gets only a pointer, so the store has to live longer than the view.
    pieces.defaults = &defaults;
    SettingsView view(std::move(pieces));
    view.resize(783, 522);
    view.show();
    // The notice is looked for as an object, not as a visible label: while all is well it does not
    // exist at all.
    EXPECT_EQ(view.findChild<QLabel*>("settings.notSaved"), nullptr);
    ASSERT_TRUE(defaults.set("isSystemMuteEnabled", false)) << "written while there is room";
    QApplication::processEvents();
    EXPECT_EQ(view.findChild<QLabel*>("settings.notSaved"), nullptr);

    disk.fill();
    // Two different keys fail before any event is processed, so the count of one notice below
    // covers two separate failures, not one failure seen once.
    EXPECT_FALSE(defaults.set("isSystemMuteEnabled", true));
    EXPECT_FALSE(defaults.set("showAllAudioInputDevices", true));
    // The notice may arrive through the event loop, so each try runs the pending events before it
    // looks.
    ASSERT_TRUE(testsupport::eventually([&] {
        QApplication::processEvents();
        return view.findChild<QLabel*>("settings.notSaved") != nullptr;
    }));
    // One more pass gives a second notice, had one been queued for the second failure, the chance
    // to appear before the labels are counted.
    QApplication::processEvents();
    EXPECT_EQ(view.findChildren<QLabel*>("settings.notSaved").size(), 1);
    const QString text = view.findChild<QLabel*>("settings.notSaved")->text();
    EXPECT_TRUE(text.startsWith("Your change could not be saved")) << text.toStdString();
    EXPECT_FALSE(text.contains("No space left")) << "the system's own words go to the log";
}

// Something in the settings file's place (a folder): every launch runs on the defaults, and the
// window says so, naming the file.
TEST(SettingsViewTest, ASettingsFileThatCannotBeReadIsNamed) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("orvel-settings-view-unreadable-" + std::to_string(std::random_device{}()));
    const auto file = folder / "com.orvelapp.orvel.shell.json";
    // Creating the child also creates a folder at the very path of the settings file. Being
    // non-empty, it cannot be cleared by a plain remove or replaced by renaming a file over it, so
    // writes fail as well as reads.
    std::filesystem::create_directories(file / "inside");
    // Made after the folder is in place: the window is expected to know of the failed read at
    // once, and the notice is looked for below without running the event loop.
    runtime::FileSettingsStore defaults("com.orvelapp.orvel.shell", folder.string());
    WindowFixture f;
    auto pieces = f.pieces();
    pieces.defaults = &defaults;
    {
        // The inner scope ends the view before the folder is removed.
        SettingsView view(std::move(pieces));
        view.show();
        auto* notice = view.findChild<QLabel*>("settings.notSaved");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->text().contains(QString::fromStdString(file.string()))) << notice->text().toStdString();
        // A failed write on top of the failed read must not add a second notice.
        EXPECT_FALSE(defaults.set("isSystemMuteEnabled", true));
        QApplication::processEvents();
        EXPECT_EQ(view.findChildren<QLabel*>("settings.notSaved").size(), 1) << "told once";
    }
    std::filesystem::remove_all(folder);
}

TEST(SettingsViewTest, MakesEachTabAfreshPerGroupAndKeepsGeneralUnderTheNotices) {
    WindowFixture f;
    SettingsView view(f.pieces());
    view.resize(783, 522);
    view.show();
    // The view opens on Personalization by itself; no row has been clicked yet.
    EXPECT_EQ(f.made[SettingsGroup::personalization], 1);
    EXPECT_EQ(named<QLabel>(view, "settings.title")->text(), "Personalization");
    EXPECT_TRUE(row(view, SettingsGroup::personalization)->isChecked());
    EXPECT_FALSE(named(view, "settings.back")->isVisible());

    // A group without a maker shows an empty page.
    row(view, SettingsGroup::shortcuts)->click();
    // Even without a maker there is a current tab, a widget named after its group, so callers need
    // not handle null here.
    ASSERT_NE(view.currentTab(), nullptr);
    EXPECT_EQ(view.currentTab()->objectName(), "settings.tab.shortcuts");
    EXPECT_FALSE(row(view, SettingsGroup::personalization)->isChecked());

    row(view, SettingsGroup::general)->click();
    // A QPointer turns null when its widget is deleted, which lets the steps below tell a hidden
    // tab from a discarded one.
    QPointer<QWidget> general = view.currentTab();
    ASSERT_TRUE(f.showNotices);
    f.showNotices();
    EXPECT_EQ(named<QLabel>(view, "settings.title")->text(), "Open Source Licenses");
    EXPECT_TRUE(named(view, "settings.back")->isVisible());
    EXPECT_FALSE(general->isVisible()) << "hidden, not discarded";
    auto* text = qobject_cast<QPlainTextEdit*>(view.noticesPage());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_TRUE(text->toPlainText().contains("MIT licence"));

    static_cast<QAbstractButton*>(named(view, "settings.back"))->click();
    // Deletions asked for with deleteLater are carried out here. Without this, a General tab
    // wrongly marked for deletion would still look alive in the next checks.
    testsupport::flushDeletions();
    EXPECT_EQ(view.currentTab(), general.data());
    EXPECT_TRUE(general->isVisible());
    EXPECT_EQ(named<QLabel>(view, "settings.title")->text(), "General");

    // A click on General with the notices open shows the same tab; another row discards it.
    f.showNotices();
    row(view, SettingsGroup::general)->click();
    testsupport::flushDeletions();
    EXPECT_EQ(view.currentTab(), general.data());
    EXPECT_EQ(f.made[SettingsGroup::general], 1);
    // Leaving the notices hides their page; the object can still be asked for.
    EXPECT_FALSE(view.noticesPage()->isVisible());
    f.showNotices();
    row(view, SettingsGroup::audio)->click();
    testsupport::flushDeletions();
    // Choosing another group while the notices are open must discard both layers: the hidden
    // General tab is deleted and the notices give way to Audio.
    EXPECT_TRUE(general.isNull());
    EXPECT_FALSE(view.noticesPage()->isVisible());
    EXPECT_EQ(named<QLabel>(view, "settings.title")->text(), "Audio");

    row(view, SettingsGroup::personalization)->click();
    // One from the opening of the window and one from this click.
    EXPECT_EQ(f.made[SettingsGroup::personalization], 2) << "made afresh on every selection";

    static_cast<QAbstractButton*>(named(view, "settings.close"))->click();
    EXPECT_EQ(f.closed, 1);
}

// A screen reader's activate (the toggle Qt offers a checkable row) opens the tab as a click does,
// with one row checked; activating the open tab's row keeps it.
TEST(SettingsViewTest, ActivatingATabsRowAccessiblyOpensTheTab) {
    WindowFixture f;
    SettingsView view(f.pieces());
    view.resize(783, 522);
    view.show();
    QApplication::processEvents();
    // Audio comes twice in a row: the second activation hits the row that is already checked,
    // where a plain toggle would uncheck it. The count of 1 for Audio at the end shows that the
    // open tab was not rebuilt either.
    for (SettingsGroup group : {SettingsGroup::audio, SettingsGroup::audio, SettingsGroup::general}) {
        SCOPED_TRACE(rawValue(group));
        ASSERT_TRUE(testsupport::activateAccessibly(*row(view, group)));
        EXPECT_EQ(named<QLabel>(view, "settings.title")->text().toStdString(), title(group));
        for (SettingsGroup other : kSettingsGroups) {
            EXPECT_EQ(row(view, other)->isChecked(), other == group);
            // Read as a page tab, selected while its tab is open.
            const auto read = testsupport::readChoice(*row(view, other));
            EXPECT_EQ(read.role, QAccessible::PageTab) << rawValue(other);
            EXPECT_EQ(read.chosen, other == group) << rawValue(other);
        }
    }
    EXPECT_EQ(f.made[SettingsGroup::audio], 1);
    EXPECT_EQ(f.made[SettingsGroup::general], 1);
}

TEST(SettingsViewTest, SidebarSetsPersonalizationApartAndWorksWithoutANoticesFile) {
    WindowFixture f;
    SettingsView view(f.pieces(false));
    view.resize(783, 522);
    view.show();
    QApplication::processEvents();
    const auto dividers = view.findChildren<QWidget*>("settings.sidebar.divider");
    ASSERT_EQ(dividers.size(), 1);
    // Mapped into the view's coordinates, and read only after the events have run, when the layout
    // has given the widgets their places.
    const int y = dividers.front()->mapTo(&view, QPoint(0, 0)).y();
    EXPECT_GT(y, row(view, SettingsGroup::personalization)->geometry().bottom());
    EXPECT_LT(y, row(view, SettingsGroup::shortcuts)->mapTo(&view, QPoint(0, 0)).y());
    EXPECT_EQ(named(view, "settings.sidebar")->width(), SettingsView::kSidebarWidth);

    row(view, SettingsGroup::general)->click();
    f.showNotices();
    // With no file there is no text edit, yet the notices still cover the tab and Back still leads
    // out of them.
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(view.noticesPage()), nullptr) << "nothing below the header";
    EXPECT_FALSE(view.currentTab()->isVisible());
    static_cast<QAbstractButton*>(named(view, "settings.back"))->click();
    EXPECT_TRUE(view.currentTab()->isVisible());
}

// In the pseudo language every text of the sheet around its tabs is looked up: the sidebar, the
// title, Close and the notices page.
TEST(SettingsViewTest, EveryTextShownIsLookedUp) {
    // Set up before the view, so the texts the view is built with are already looked up in the
    // pseudo language.
    const testsupport::PseudoLanguageScope pseudo;
    WindowFixture f;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    SettingsView view(f.pieces());
    view.resize(783, 522);
    view.show();
    QApplication::processEvents();
    // The helper returns the texts that lack the pseudo mark, so a failure prints the very
    // captions that were not looked up. The fixture's own tab shows title(group) and is held to
    // the same rule.
    EXPECT_EQ(testsupport::unmarkedTexts(view), std::vector<std::string>{});
    row(view, SettingsGroup::general)->click();
    ASSERT_TRUE(f.showNotices);
    f.showNotices();
    QApplication::processEvents();
    // The two extra words come from the notices file, whose content is shown as it is and not
    // translated.
    EXPECT_EQ(testsupport::unmarkedTexts(view, {"libexample", "MIT licence"}), std::vector<std::string>{});
}

TEST(SettingsBlocksTest, HelpButtonOnlyWithTextAndGroupAndSwitchesForToggles) {
    testsupport::offscreenApplication();
    runtime::ManualExecutor main;
    windowkit::InfoPopoverGroup group(main);
    // The three sections cover a help text without a group, a group without a text, and both; only
    // the last has what a popover button needs.
    SettingsSection textOnly("globe", "Backup", std::nullopt, SettingsHelp{"backup", "Carries your settings."},
                             nullptr);
    EXPECT_EQ(textOnly.infoButton(), nullptr);
    SettingsSection groupOnly("globe", "Backup", std::nullopt, std::nullopt, &group);
    EXPECT_EQ(groupOnly.infoButton(), nullptr);
    SettingsSection both("globe", "Backup", std::nullopt, SettingsHelp{"backup", "Carries your settings."}, &group);
    ASSERT_NE(both.infoButton(), nullptr);
    EXPECT_EQ(both.infoButton()->accessibleName(), "About Backup");
    EXPECT_EQ(both.infoButton()->helpID(), "backup");
    EXPECT_EQ(both.infoButton()->objectName(), "help.backup");
    EXPECT_EQ(both.noteLabel(), nullptr);

    // 13 characters repeated 40 times make 520, far more than one line holds, so the label has to
    // wrap.
    const QString note = QString("A long note. ").repeated(40);
    SettingsSection noted("globe", "Language", note);
    ASSERT_NE(noted.noteLabel(), nullptr);
    EXPECT_TRUE(noted.noteLabel()->wordWrap());
    EXPECT_EQ(noted.noteLabel()->text(), note) << "never cut short";

    auto* toggle = new QCheckBox;
    noted.addLabelledRow("Show learning notifications", toggle);
    // The style is recognised by its measure: an indicator 30 wide belongs to the switch, and any
    // other width to a different look.
    EXPECT_EQ(toggle->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, toggle), 30) << "drawn as a switch";
    EXPECT_EQ(toggle->accessibleName(), "Show learning notifications");
    auto* own = new QCheckBox("Own look");
    // This property lets a check box keep its own style. It is set before addRow so that it is
    // already there when the section takes the row in.
    own->setProperty("orvelOwnStyle", true);
    noted.addRow(own);
    EXPECT_NE(own->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, own), 30);

    SettingsInfoLabel label("Recording key", {"recordingKey", "The key you hold."}, group);
    // The button's name is built from the label's title, "About " and then "Recording key", as it
    // is for a section.
    auto* button = label.findChild<windowkit::InfoPopoverButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), "About Recording key");
}

}  // namespace
}  // namespace orvel::settings
