// The Text and General tabs in process, on Qt's offscreen platform, over in-memory stores: what a
// click writes and what it shows or hides, the engine's late polish answer, the "Add App" menu
// listed afresh, and an alert cleared by OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/settings/qt/settings_general_tab_view.h"
#include "app/settings/qt/settings_text_tab_view.h"
#include "app/settings/tests/qt/tab_width.h"
#include "app/text/interface_text.h"
#include "testsupport/accessible_action.h"
#include "testsupport/accessible_labels.h"
#include "testsupport/focus_shown.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/unmarked_texts.h"
#include "testsupport/unmarked_texts_popovers.h"

namespace orvel::settings {
namespace {

using testsupport::named;

// Backs one Text tab with stores the test can read and steer. The services and hooks hold pointers
// to these members and lambdas that capture this, so the fixture must stay where it is and outlive
// the view. Each test therefore declares it before the view, which is then destroyed first.
struct TextFixture {
    runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
    runtime::ManualExecutor main;
    std::vector<polish::RunningAppFacts> running;
    // The reply the view hands over when it asks the polish backend. A test calls it to play the
    // engine answering, at a moment of its choosing. It is empty until the view has asked, and
    // calling an empty std::function throws.
    std::function<void(bool)> answer;

    std::unique_ptr<SettingsTextTabView> view() {
        // Qt needs its application object before the first widget is built, so this comes ahead of
        // the view.
        testsupport::offscreenApplication();
        SettingsTextTabModel::Services services;
        services.defaults = &defaults;
        services.legacy = &defaults;
        // Reads the member at each call instead of copying it now, so a test can change the
        // running applications after the view exists and see the next listing pick them up.
        services.runningApplications = [this] { return running; };
        services.ownProcessIdentifier = 1;
        SettingsTextTabHooks hooks;
        hooks.main = &main;
        hooks.askPolishBackend = [this](std::function<void(bool)> reply) { answer = std::move(reply); };
        return std::make_unique<SettingsTextTabView>(std::make_unique<SettingsTextTabModel>(std::move(services)),
                                                     std::move(hooks));
    }
};

// The two switches exclude each other, and the store holds the mode as one string. Turning whole
// dictation on therefore has to clear streaming as well, and turning it off has to name streaming
// again instead of leaving no mode.
TEST(SettingsTextTabView, TheModeSwitchesWriteAndTheStreamedOptionsFollow) {
    TextFixture f;
    auto view = f.view();
    auto* whole = named<QCheckBox>(*view, "settings.text.wholeDictation");
    auto* streaming = named<QCheckBox>(*view, "settings.text.streaming");
    ASSERT_TRUE(whole && streaming);
    EXPECT_TRUE(streaming->isChecked());
    EXPECT_TRUE(named(*view, "settings.text.streamingOptions")->isEnabled());
    whole->click();
    EXPECT_EQ(f.defaults.stringValue("InputMode"), "wholeDictation");
    EXPECT_FALSE(streaming->isChecked());
    EXPECT_FALSE(named(*view, "settings.text.streamingOptions")->isEnabled());
    whole->click();  // off again: streaming comes back on
    EXPECT_EQ(f.defaults.stringValue("InputMode"), "streaming");
    EXPECT_TRUE(streaming->isChecked());
}

// Every button Tab reaches on the Text tab shows when it holds the focus, in both modes (the streamed
// options enabled and not).
TEST(SettingsTextTabView, EveryButtonShowsTheFocus) {
    TextFixture f;
    auto view = f.view();
    view->resize(600, 1400);
    // The view is shown before the check because a hidden widget cannot hold the keyboard focus.
    view->show();
    EXPECT_EQ(testsupport::buttonsHidingTheFocus(*view), std::vector<std::string>{});
    named<QCheckBox>(*view, "settings.text.wholeDictation")->click();
    // Work queued on the manual executor runs only when a test asks for it, so whatever the click
    // queued is finished before the second check.
    f.main.runUntilIdle();
    EXPECT_EQ(testsupport::buttonsHidingTheFocus(*view), std::vector<std::string>{}) << "whole dictations";
}

// A screen reader's, switch access's or voice control's Toggle emits no click: each switch still
// writes what it shows, and what is stored shows without being written again.
TEST(SettingsTextTabView, EachSwitchWritesOnItsAccessibleToggle) {
    TextFixture f;
    auto view = f.view();
    auto* whole = named<QCheckBox>(*view, "settings.text.wholeDictation");
    auto* skipShort = named<QCheckBox>(*view, "settings.text.skipShortPolish");
    ASSERT_TRUE(whole && skipShort);
    const QString toggle = QAccessibleActionInterface::toggleAction();
    ASSERT_TRUE(testsupport::doAccessibleAction(*whole, toggle));
    EXPECT_EQ(f.defaults.stringValue("InputMode"), "wholeDictation");
    // The same action a second time turns the switch off again, so both directions are covered:
    // whole dictation on the first toggle, streaming on the second.
    ASSERT_TRUE(testsupport::doAccessibleAction(*whole, toggle));
    EXPECT_EQ(f.defaults.stringValue("InputMode"), "streaming");
    // The starting state is read and not assumed, so the test holds whatever the default is. If
    // the switch starts on, skipping is true and both the store and the switch must read false
    // after one toggle.
    const bool skipping = skipShort->isChecked();
    ASSERT_TRUE(testsupport::doAccessibleAction(*skipShort, toggle));
    EXPECT_EQ(f.defaults.boolValue("SkipShortEnhancement"), !skipping);
    EXPECT_EQ(skipShort->isChecked(), !skipping);
}

// Backs one General tab, with the login item and the taskbar setting replaced by plain members, so
// no test touches the desktop's own settings. As on the Text side, the view's services point into
// the fixture, which must outlive it.
struct GeneralFixture {
    runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
    runtime::ManualExecutor main;
    bool loginItem = false;
    // Counts the calls and not just the last value: a switch that wrote the same state twice would
    // leave loginItem right and show only here.
    int loginWrites = 0;
    // Empty until the tab writes it, which tells "never written" apart from "written as false".
    std::optional<bool> taskbar;
    QString privacyURL;
    std::function<void()> showNotices;

    // The checker is passed on as a plain pointer, null by default. A test that gives one keeps it
    // alive for as long as the view.
    std::unique_ptr<SettingsGeneralTabView> view(updates::UpdateChecking* checker = nullptr) {
        testsupport::offscreenApplication();
        SettingsGeneralTabModel::Services s;
        s.defaults = &defaults;
        s.main = &main;
        s.checker = checker;
        // Without a Downloads folder, nothing built on this fixture can export a report into the
        // real one.
        s.downloadFolder = [] { return std::nullopt; };
        s.loginItemEnabled = [this] { return loginItem; };
        s.setLoginItemEnabled = [this](bool on) {
            ++loginWrites;
            loginItem = on;
            return true;
        };
        s.setShowInTaskbar = [this](bool on) { taskbar = on; };
        SettingsGeneralTabHooks hooks;
        hooks.main = &main;
        // The address and the notices callback are copied into the hooks here, so a test has to
        // set them before it calls view(). A later change to the members does not reach a view
        // already built.
        hooks.privacyURL = privacyURL;
        hooks.showNotices = showNotices;
        return std::make_unique<SettingsGeneralTabView>(SettingsGeneralTabModel::make(std::move(s)), std::move(hooks));
    }
};

// An update checker that can run but cannot install: isStarted is true and canInstallUpdates
// false. The automatic member is public so that a test can see whether the tab switched the checks
// on.
class KeylessChecker final : public updates::UpdateChecking {
public:
    bool automaticallyChecks() const override { return automatic; }
    void setAutomaticallyChecks(bool value) override { automatic = value; }
    // Gives a date although no check ever ran. A caption that put the last check before the
    // missing key would name this date, and the comparison of the caption's text would then fail.
    std::optional<runtime::WallTime> lastCheckDate() const override { return runtime::WallTime{}; }
    void checkForUpdates() override {}
    bool isStarted() const override { return true; }
    void checkOnceNow() override {}
    bool canInstallUpdates() const override { return false; }
    bool automatic = false;
};

// Goes through the switches one by one by their accessible action and looks at the place each one
// writes to: the login callback, the taskbar callback or the settings store. The login counter is
// read at the start, after its own toggle and at the end, so that showing the tab or toggling
// another switch cannot write it unnoticed.
TEST(SettingsGeneralTabView, EachSwitchWritesOnItsAccessibleToggle) {
    GeneralFixture f;
    auto view = f.view();
    view->show();
    const QString toggle = QAccessibleActionInterface::toggleAction();
    auto* login = named<QCheckBox>(*view, "settings.general.launchAtLogin");
    auto* taskbar = named<QCheckBox>(*view, "settings.general.showInTaskbar");
    auto* automatic = named<QCheckBox>(*view, "settings.general.automaticChecks");
    auto* screen = named<QCheckBox>(*view, "settings.general.screenContext");
    ASSERT_TRUE(login && taskbar && automatic && screen);
    EXPECT_EQ(f.loginWrites, 0) << "showing the stored state writes nothing";

    ASSERT_TRUE(testsupport::doAccessibleAction(*login, toggle));
    EXPECT_TRUE(f.loginItem) << "the autostart entry is written";
    EXPECT_EQ(f.loginWrites, 1);
    ASSERT_TRUE(testsupport::doAccessibleAction(*taskbar, toggle));
    // An empty optional does not equal false, so this also fails when the toggle never reached the
    // callback.
    EXPECT_EQ(f.taskbar, false);
    ASSERT_TRUE(testsupport::doAccessibleAction(*automatic, toggle));
    EXPECT_EQ(f.defaults.boolValue("shell.updateChecksAllowed"), true);
    EXPECT_TRUE(automatic->isChecked());
    // This checks only that the caption has moved on from "Off.", not what it now says.
    EXPECT_NE(named<QLabel>(*view, "settings.general.updateStatus")->text(), "Off.")
        << "the caption follows the switch";
    ASSERT_TRUE(testsupport::doAccessibleAction(*screen, toggle));
    EXPECT_EQ(f.defaults.boolValue("ScreenContextConsentGranted"), true);
    EXPECT_EQ(f.loginWrites, 1) << "no switch wrote twice";
}

// A build without an update key offers no automatic checks: the switch is off and disabled whatever
// was stored, and the caption says why instead of naming a check that never ran.
// Every button Tab reaches shows when it holds the focus: the flat Privacy Policy and Open Source
// Licenses links, and each switch, off and on.
TEST(SettingsGeneralTabView, EveryButtonShowsTheFocus) {
    GeneralFixture f;
    // Both are set ahead of f.view(), which copies them.
    f.privacyURL = "https://example.org/privacy";
    f.showNotices = [] {};
    auto view = f.view();
    view->resize(600, 1400);
    view->show();
    // The focus check can only report buttons that exist. These two assertions keep it from
    // passing just because the links were never built.
    ASSERT_NE(named(*view, "settings.general.privacyPolicy"), nullptr);
    ASSERT_NE(named(*view, "settings.general.openSourceLicenses"), nullptr);
    // Every switch off, then on: the ring must show on the accent-filled track too.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "switches on" : "switches off");
        // Finding the switches by type takes in a newly added one without a change here. Disabled
        // switches are left as they are, since they cannot take the focus.
        for (QCheckBox* box : view->findChildren<QCheckBox*>())
            if (box->isEnabled()) box->setChecked(on);
        // Lets the work queued by the changed switches finish before the focus is checked in this
        // state.
        f.main.runUntilIdle();
        EXPECT_EQ(testsupport::buttonsHidingTheFocus(*view), std::vector<std::string>{});
    }
}

TEST(SettingsGeneralTabView, AKeylessBuildOffersNoAutomaticUpdates) {
    GeneralFixture f;
    // Stored as on beforehand, so that the switch being off below comes from the missing key and
    // not from an empty store.
    f.defaults.set("shell.updateChecksAllowed", true);
    KeylessChecker checker;
    auto view = f.view(&checker);
    view->show();
    auto* automatic = named<QCheckBox>(*view, "settings.general.automaticChecks");
    ASSERT_TRUE(automatic);
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_EQ(named<QLabel>(*view, "settings.general.updateStatus")->text(),
              "This copy of Orvel has no key to check updates with, so it installs none.");
    // Passes in either of two ways: the disabled switch refuses the action, or it accepts it and
    // the checker still stays off. With an accepted action and automatic false, the condition is
    // true && false, which is false as expected.
    EXPECT_FALSE(testsupport::doAccessibleAction(*automatic, QAccessibleActionInterface::toggleAction()) &&
                 checker.automatic)
        << "nothing turns the checks on";
}

// The tab asks the engine and does not wait, so the notice stays hidden until the reply is called.
// The second half calls the same reply after the view is destroyed, which must do nothing instead
// of reaching into the freed widget.
TEST(SettingsTextTabView, ThePolishNoticeAppearsWhenTheEngineAnswersAndALateAnswerIsDropped) {
    TextFixture f;
    auto view = f.view();
    view->show();
    auto* notice = named<QLabel>(*view, "settings.text.polishNotice");
    // isVisible is true only when the widget's parents are shown too. That is why the view is
    // shown first; otherwise the later check for a visible notice could not pass.
    EXPECT_FALSE(notice->isVisible());
    f.answer(false);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_NE(notice->text().indexOf("ORVEL_POLISH_SERVER_URL"), -1) << "it says how to configure one";
    // Every push button on the tab must be the "Add App" one, so the notice cannot bring a button
    // of its own without failing here.
    for (auto* button : view->findChildren<QPushButton*>())
        EXPECT_EQ(button->objectName(), "settings.text.addApp") << "nothing to download";
    auto late = f.answer;
    view.reset();
    late(false);  // the tab is gone: nothing happens
}

// Follows one application through the whole round: absent, listed in the menu, excluded, then
// removed. The store is read after both changes, and the rows are looked up afresh because the
// list's widgets may be replaced when it changes.
TEST(SettingsTextTabView, AddAppListsTheRunningApplicationsAtEachOpeningAndRemoveTakesOneOff) {
    TextFixture f;
    auto view = f.view();
    auto* add = named<QPushButton>(*view, "settings.text.addApp");
    EXPECT_FALSE(add->isEnabled()) << "nothing running to add";
    f.running = {{200, "chat", "Chat", true}};
    QMenu* menu = add->menu();
    // Emitting the signal by hand plays the opening of the menu without a popup on screen. The
    // list changed after the view was built, so the entry for Chat shows that the menu is filled
    // at opening time.
    Q_EMIT menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Chat");
    menu->actions()[0]->trigger();
    EXPECT_EQ(polish::PolishExclusionSettings::excludedApps(f.defaults),
              (std::vector<polish::ExcludedApp>{{"chat", "Chat"}}));
    // Widgets given to deleteLater stay in the object tree until their deferred deletion is
    // delivered, and no event loop runs here to do it. Without this step the lookup by name could
    // find a widget of the old list.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* remove = named<QToolButton>(*view, "settings.text.remove");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->accessibleName(), "Remove Chat");
    remove->click();
    // First the queued events run, then the deletions they may have led to. processEvents on its
    // own does not deliver deferred deletions when no event loop is running, so both calls are
    // needed, in this order.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(polish::PolishExclusionSettings::excludedApps(f.defaults).empty());
    EXPECT_TRUE(named(*view, "settings.text.noExcludedApps"));
}

// The model is made here and not by the fixture because the test keeps its own handle on it: after
// OK is clicked, the model itself must no longer hold the failure, besides the alert being gone
// from the screen.
TEST(SettingsGeneralTabView, AFailedExportShowsItsAlertAndOKClearsIt) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
    runtime::ManualExecutor main;
    SettingsGeneralTabModel::Services s;
    s.defaults = &defaults;
    s.main = &main;
    // This is what makes the export fail, and it leads to the Downloads message checked below.
    s.downloadFolder = [] { return std::nullopt; };
    auto model = SettingsGeneralTabModel::make(std::move(s));
    SettingsGeneralTabHooks hooks;
    hooks.main = &main;
    SettingsGeneralTabView view(model, std::move(hooks));
    view.show();
    EXPECT_FALSE(named(view, "settings.general.showInFiles")->isVisible());
    named<QPushButton>(view, "settings.general.exportDiagnostics")->click();
    // The click alone is not enough: the export's result comes through the main executor, which
    // waits to be run by the test.
    main.runUntilIdle();
    QMessageBox* alert = testsupport::shownWindow<QMessageBox>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Could not export diagnostics");
    EXPECT_EQ(alert->text(), "The Downloads folder could not be found.");
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(model->diagnosticsFailure());
    EXPECT_FALSE(named(view, "settings.general.backupSummary")->isVisible()) << "no import pending";
}

// A refused backup's alert shows the file's pieces as the characters they are, cut short, and at
// once: a link in the file is no link, and a member name of megabytes does not hold up Settings.
TEST(SettingsGeneralTabView, ARefusedBackupsAlertIsPlainTextCutShortAndShownAtOnce) {
    testsupport::offscreenApplication();
    // The process number keeps test runs going on at the same time from sharing one file.
    const auto file =
        std::filesystem::temp_directory_path() / ("orvel-refused-backup-" + std::to_string(::getpid()) + ".json");
    // The link is followed by 5 << 20, or 5,242,880, letters. Each escaped quote reaches the file
    // as a backslash and a quote, which JSON reads back as a plain quote, so the name keeps the
    // form of a working link.
    const std::string name =
        "<a href=\\\"https://example.org\\\">here</a>" + std::string(5 << 20, 'A');  // quotes escaped
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the import reads it. The long name is a key under hotkeys whose "string" holds the
    // number 3; that wrong type gets the backup refused and puts the name into the error's path.
    std::ofstream(file, std::ios::binary)
        << R"({"version": 1, "exportedAt": 0, "dictionary": {"terms": [], "rules": []}, "prompts": [], )"
        << R"("polishExclusions": [], "preferences": {}, "hotkeys": {")" << name << R"(": {"string": 3}}})";
    runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
    runtime::ManualExecutor main;
    SettingsGeneralTabModel::Services s;
    s.defaults = &defaults;
    s.main = &main;
    s.chooseImportFile = [file] { return std::optional<std::filesystem::path>(file); };
    auto model = SettingsGeneralTabModel::make(std::move(s));
    SettingsGeneralTabHooks hooks;
    hooks.main = &main;
    SettingsGeneralTabView view(model, std::move(hooks));
    view.show();

    // The clock starts before the click and stops once the alert has been looked up, so reading
    // the file, building the message and laying out the window all count towards the limit.
    const auto started = std::chrono::steady_clock::now();
    named<QPushButton>(view, "settings.general.importSettings")->click();
    main.runUntilIdle();
    QMessageBox* alert = testsupport::shownWindow<QMessageBox>();
    const auto shownAfter = std::chrono::steady_clock::now() - started;
    // Removed before the first assertion, since a failing ASSERT leaves the test at once and would
    // leave the large file behind.
    std::filesystem::remove(file);
    ASSERT_TRUE(alert);
    EXPECT_LT(shownAfter, std::chrono::seconds(5)) << "the window was held up";
    EXPECT_EQ(alert->windowTitle(), "Backup");
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // Qt gives the label inside a message box this object name. The label draws the text, so its
    // format is checked as well as that of the box.
    auto* label = alert->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Checked before the whole text is compared: a message that was not cut would otherwise be
    // printed in full, megabytes of it, by the failing comparison.
    ASSERT_LT(label->text().size(), 200);
    // The link takes 38 characters, and with two of the letters 40 of the name are kept before the
    // ellipsis. The whole message comes to 146 characters, well under the 200 allowed above.
    EXPECT_EQ(label->text().toStdString(),
              "The data couldn't be read: the value should be of type string but is of type number at "
              "$.hotkeys.<a href=\"https://example.org\">here</a>AA\u2026.string.");
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(model->backupFailure());
    EXPECT_FALSE(model->pendingBackupImport());
}

// The Updates note names the feed's host, or the feed in the interface language when none is known.
TEST(SettingsGeneralTabView, TheUpdatesNoteNamesTheFeedInTheInterfaceLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    ASSERT_TRUE(text::InterfaceText::use("de")) << "the build's German catalog";
    // Builds a fresh General tab for one host and returns the text of all its labels joined by
    // line breaks, so the checks need not know which label holds the note. An empty host leaves
    // the hook at its default, the case of an unknown feed.
    const auto labels = [](const QString& domain) {
        runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
        runtime::ManualExecutor main;
        SettingsGeneralTabModel::Services s;
        s.defaults = &defaults;
        s.main = &main;
        s.downloadFolder = [] { return std::nullopt; };
        SettingsGeneralTabHooks hooks;
        hooks.main = &main;
        if (!domain.isEmpty()) hooks.updateDomain = domain;
        SettingsGeneralTabView view(SettingsGeneralTabModel::make(std::move(s)), std::move(hooks));
        QString all;
        for (auto* label : view.findChildren<QLabel*>()) all += label->text() + "\n";
        return all.toStdString();
    };
    const std::string unnamed = labels({});
    EXPECT_EQ(unnamed.find("update feed"), std::string::npos) << unnamed;
    EXPECT_NE(unnamed.find("Orvel fragt"), std::string::npos) << unnamed;
    EXPECT_NE(labels("updates.example.org").find("Orvel fragt updates.example.org"), std::string::npos);
}

// Both tabs at the sheet's width (less its sidebar), in every interface language, with an excluded
// application listed, and on General an exported report's button and an import's confirmation shown.
TEST(SettingsTextAndGeneralTabView, EveryLabelFitsInEveryLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    const auto check = [](QWidget& view) {
        // The width is fixed and the height is what the tab asks for, at least 600, so a text that
        // does not fit is a matter of width and not of a short window.
        view.resize(kTabWidth, std::max(600, view.sizeHint().height()));
        view.show();
        // Lets the pending layout events run, so the sizes measured next are the final ones.
        QApplication::processEvents();
        EXPECT_EQ(testsupport::unfittedLabels(view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::needlesslyWrappedLabels(view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unfittedControls(view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::crampedButtons(view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unfittedPopovers(view), std::vector<std::string>{});
    };
    const auto folder = std::filesystem::temp_directory_path() / ("orvel-general-fit-" + std::to_string(::getpid()));
    const auto backup = folder / "Settings.json";
    std::filesystem::create_directories(folder);
    // The smallest backup used here, with every list empty. It has to be accepted, because the
    // import's confirmation is part of what is measured.
    std::ofstream(backup)
        << R"({"version": 1, "exportedAt": 0, "dictionary": {"terms": [], "rules": []}, "prompts": [], )"
        << R"("polishExclusions": [], "preferences": {}, "hotkeys": {}})";
    // Deletes the folder in its destructor, so the backup and the exported reports go away even
    // when a failed ASSERT ends the test early.
    struct Remove {
        std::filesystem::path folder;
        ~Remove() { std::filesystem::remove_all(folder); }
    } remove{folder};
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        // English is chosen by passing no language at all, while each of the others has to find
        // its catalog. Either way this comes before the tabs are built, so that their texts are
        // made in the language being checked.
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        {
            SCOPED_TRACE("Text");
            TextFixture f;
            auto view = f.view();
            check(*view);
        }
        {
            SCOPED_TRACE("General");
            runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
            runtime::ManualExecutor main;
            SettingsGeneralTabModel::Services s;
            s.defaults = &defaults;
            s.main = &main;
            // A folder that exists, unlike in the other tests, so the export succeeds and its
            // button appears.
            s.downloadFolder = [&] { return std::optional<std::filesystem::path>(folder); };
            s.chooseImportFile = [&] { return std::optional<std::filesystem::path>(backup); };
            auto model = SettingsGeneralTabModel::make(std::move(s));
            SettingsGeneralTabHooks hooks;
            hooks.main = &main;
            SettingsGeneralTabView view(model, std::move(hooks));
            // Both are started on the model directly, after the view is built, and the executor is
            // then run once for the two results.
            model->exportDiagnostics();
            model->pickBackupToImport();
            main.runUntilIdle();
            // Makes sure both results are there. Without them the button and the confirmation
            // would stay hidden, and the fit checks would pass without having measured them.
            ASSERT_TRUE(model->exportedDiagnostics() && model->pendingBackupImport());
            check(view);
        }
    }
}

// In the pseudo language every text both tabs show is looked up: the polish notice, the empty list of
// excluded applications and every choice of the pickers included.
TEST(SettingsTextAndGeneralTabView, EveryTextShownIsLookedUp) {
    testsupport::offscreenApplication();
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    {
        SCOPED_TRACE("Text");
        TextFixture f;
        auto view = f.view();
        view->show();
        // Brings up the notice, which is hidden until the engine answers, so that its text is
        // among those checked.
        f.answer(false);
        QApplication::processEvents();
        ASSERT_TRUE(named(*view, "settings.text.polishNotice")->isVisible());
        EXPECT_EQ(testsupport::unmarkedTexts(*view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unmarkedHelpTexts(*view), std::vector<std::string>{}) << "the help popovers";
    }
    {
        SCOPED_TRACE("General");
        runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
        runtime::ManualExecutor main;
        SettingsGeneralTabModel::Services s;
        s.defaults = &defaults;
        s.main = &main;
        s.downloadFolder = [] { return std::nullopt; };
        SettingsGeneralTabHooks hooks;
        hooks.main = &main;
        // The policy's address is no text to read aloud: the button says where it leads.
        hooks.privacyURL = "file:///usr/share/doc/orvel/privacy-policy.html";
        auto model = SettingsGeneralTabModel::make(std::move(s));
        SettingsGeneralTabView view(model, std::move(hooks));
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(testsupport::unmarkedTexts(view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unmarkedHelpTexts(view), std::vector<std::string>{}) << "the help popovers";
        // With no download folder the report cannot be written: the alert says so.
        model->exportDiagnostics();
        main.runUntilIdle();
        QApplication::processEvents();
        ASSERT_TRUE(model->diagnosticsFailure());
        // The alert is looked up by name from the top-level window and checked by itself, because
        // it opened after the tab's own texts had been gone through.
        auto* alert = view.window()->findChild<QMessageBox*>("settings.general.alert");
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(testsupport::unmarkedTexts(*alert), std::vector<std::string>{}) << "the alert";
        alert->close();
    }
}

// Every picker and field is labelled, for a screen reader, by the label beside it, and nothing that
// takes the focus names nothing.
TEST(SettingsTextAndGeneralTabView, EveryPickerIsLabelledByItsLabel) {
    testsupport::offscreenApplication();
    TextFixture f;
    auto view = f.view();
    view->show();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::unlabelledControls(*view), std::vector<std::string>{});
    EXPECT_EQ(testsupport::unnamedTabStops(*view), std::vector<std::string>{});
    runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
    runtime::ManualExecutor main;
    SettingsGeneralTabModel::Services s;
    s.defaults = &defaults;
    s.main = &main;
    s.downloadFolder = [] { return std::nullopt; };
    SettingsGeneralTabHooks hooks;
    hooks.main = &main;
    SettingsGeneralTabView general(SettingsGeneralTabModel::make(std::move(s)), std::move(hooks));
    general.show();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::unlabelledControls(general), std::vector<std::string>{});
    EXPECT_EQ(testsupport::unnamedTabStops(general), std::vector<std::string>{});
}

// Automation and tests find controls by object name: no name carries a translated text, so every
// interface language names the same controls alike (the help buttons by their keys).
TEST(SettingsTextAndGeneralTabView, ControlsKeepTheirNamesInEveryLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    // Collects the names as a set, so neither the order of the widgets nor repeated names matter.
    // Objects without a name are left out.
    const auto names = [](QWidget& view) {
        std::set<std::string> all;
        for (const QObject* child : view.findChildren<QObject*>())
            if (!child->objectName().isEmpty()) all.insert(child->objectName().toStdString());
        return all;
    };
    // Builds both tabs anew at each call, in the language set at that moment. The names are copied
    // out as strings, so they can be compared after the views are gone.
    const auto tabNames = [&] {
        TextFixture f;
        auto textTab = f.view();
        runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
        runtime::ManualExecutor main;
        SettingsGeneralTabModel::Services s;
        s.defaults = &defaults;
        s.main = &main;
        s.downloadFolder = [] { return std::nullopt; };
        SettingsGeneralTabHooks hooks;
        hooks.main = &main;
        SettingsGeneralTabView general(SettingsGeneralTabModel::make(std::move(s)), std::move(hooks));
        return std::pair(names(*textTab), names(general));
    };
    text::InterfaceText::use(std::nullopt);
    const auto english = tabNames();
    // Names that must be present. Comparing the languages alone would also pass if the help
    // buttons had lost their names in all of them.
    for (const char* help : {"help.streaming", "help.wholeDictation", "help.streamingFreshness", "help.skipShortPolish",
                             "help.polishExcludedApps"})
        EXPECT_TRUE(english.first.count(help)) << help;
    for (const char* help : {"help.setupGuide", "help.backup"}) EXPECT_TRUE(english.second.count(help)) << help;
    for (const char* language : {"de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        // Compares both tabs at once, as a pair of sets: a name that is missing, added or
        // translated in either tab makes the pair differ from the English one.
        EXPECT_EQ(tabNames(), english);
    }
}

}  // namespace
}  // namespace orvel::settings
