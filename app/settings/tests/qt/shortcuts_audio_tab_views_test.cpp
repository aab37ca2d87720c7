// The Shortcuts and Audio tabs on Qt's offscreen platform: the accessibility row follows the poll
// and its button asks for accessibility; a recording key on the feedback key shows the conflict
// line; a cue of "None" has no preview; the retention question's Cancel changes nothing and its
// Delete removes the counted recordings.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/settings/qt/audio_tab_view.h"
#include "app/settings/qt/shortcuts_tab_view.h"
#include "app/settings/tests/qt/tab_width.h"
#include "app/text/interface_text.h"
#include "app/windowkit/qt/shell_icon_button.h"
#include "testsupport/focus_shown.h"
#include "testsupport/accessible_labels.h"
#include "testsupport/fake_audio.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/tab_order.h"
#include "testsupport/unmarked_texts.h"
#include "testsupport/unmarked_texts_popovers.h"

namespace orvel::settings {
namespace {

namespace fs = std::filesystem;

// Runs the tab against a trust flag and a settings store the test controls. Trust is first
// refused, then granted, then withdrawn, and after that the recording key is moved onto the
// feedback key and off it again.
TEST(ShortcutsTabViewTest, AccessibilityRowFollowsThePollAndConflictLineFollowsTheKeys) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    bool trusted = false;
    int asked = 0;
    // The model gets a pointer to the store and lambdas that refer to the locals above, so all of
    // them are declared before the view and outlive it.
    ShortcutsTabView view(std::make_unique<ShortcutsTabModel>(ShortcutsTabModel::Dependencies{
                              &defaults, [&] { return trusted; }, [&] { ++asked; }, {}}),
                          main);
    view.resize(600, 500);
    view.show();

    auto* open = view.findChild<QPushButton*>("settings.permissionRow.open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), "Turn On");
    // The click only asks. The row stays until a poll finds the trust granted, which is why the
    // flag is changed by hand afterwards.
    open->click();
    EXPECT_EQ(asked, 1);
    trusted = true;
    // Polled directly, so the test waits for no timer and never has to run the executor.
    view.pollTrust();
    // The row is taken away by a deferred deletion; without this step findChild could still return
    // it.
    testsupport::flushDeletions();
    EXPECT_EQ(view.findChild<QWidget*>("settings.permissionRow"), nullptr);
    trusted = false;
    view.pollTrust();
    // Trust can be withdrawn while the tab is open, and the next poll has to bring the row back.
    EXPECT_NE(view.findChild<QWidget*>("settings.permissionRow"), nullptr);

    auto* line = view.findChild<QLabel*>("settings.shortcuts.feedbackConflict");
    auto* key = view.findChild<QComboBox*>("settings.shortcuts.recordingKey");
    ASSERT_TRUE(line && key);
    // The line exists from the start and is only hidden. isVisibleTo asks whether it would show
    // along with the view, whatever the state of the window around it.
    EXPECT_FALSE(line->isVisibleTo(&view));
    // findData looks the choice up by its stored key, not by its translated caption. The store
    // holds no feedback key here, so the conflict shows that rightCommand is the one used when
    // nothing is stored.
    key->activated(key->findData("rightCommand"));  // as a choice in the list sends it
    EXPECT_TRUE(line->isVisibleTo(&view));
    EXPECT_EQ(defaults.stringValue("primaryRecordingShortcut"), "rightCommand");
    key->activated(key->findData("rightOption"));
    EXPECT_FALSE(line->isVisibleTo(&view));
}

// Builds an Audio tab over fake hardware and a real history writer in a temporary folder. Members
// are destroyed in reverse order, so main, defaults and center come first: the writer and the
// manager are given pointers or references to them and must go before them.
struct AudioViewFixture {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter center;
    std::shared_ptr<orvel::testsupport::FakeInputHardware> hardware =
        std::make_shared<orvel::testsupport::FakeInputHardware>();
    std::shared_ptr<audio::AudioDeviceManager> manager;
    // Finds no sound for any name, so no test makes a noise. A preview button can still be
    // enabled, as its state does not depend on a sound having been loaded.
    audio::DictationSoundPlayer player{[](const std::string&) { return nullptr; }};
    // The process id keeps parallel test processes apart. Tests in one process share the folder
    // one after another, which is why the constructor empties it first and the destructor removes
    // it.
    fs::path folder = fs::temp_directory_path() / ("orvel-audio-view-" + std::to_string(::getpid()));
    std::shared_ptr<history::DictationHistoryWriter> writer;

    AudioViewFixture() {
        testsupport::offscreenApplication();
        fs::remove_all(folder);
        fs::create_directories(folder);
        history::DictationHistoryWriter::Options options;
        const fs::path store = folder / "default.store";
        // The path is captured by value because the lambda is kept in the options and may run
        // after the constructor's locals are gone.
        options.makeContainer = [store] { return history::DictationHistoryWriter::openStore(store); };
        options.audio = history::AudioRecordingStore(folder / "Recordings");
        // Fixed at forever, whatever the picker stores in defaults, so the writer has no age limit
        // of its own and the deletions seen in the tests come from the retention question.
        options.retention = [] { return history::AudioRetentionPreference::forever; };
        options.log = [](const std::string&) {};
        options.executor = &main;
        options.notifications = &center;
        writer = std::make_shared<history::DictationHistoryWriter>(options);
        manager = audio::AudioDeviceManager::create(defaults, hardware, center, main);
        // Runs whatever creating the writer and the manager has queued, so each test starts from a
        // settled state.
        main.runUntilIdle();
    }
    ~AudioViewFixture() { fs::remove_all(folder); }

    // Each call gives a new tab over the same store, writer and devices. A test can close one tab
    // and open another to see what the first left behind.
    std::unique_ptr<AudioTabView> make() {
        auto mute =
            audio::SystemOutputMute::create(std::make_shared<orvel::testsupport::FakeOutputMute>(), defaults, main);
        return std::make_unique<AudioTabView>(
            std::make_unique<AudioTabModel>(AudioTabModel::Dependencies{&defaults, manager, mute, &player, writer}),
            manager);
    }
    void fileRows(int count) {
        // Every row gets the same 1044 bytes of filler. The tests count recordings and do not play
        // them, so the content does not matter.
        const std::vector<std::uint8_t> audio(44 + 1000, 1);
        for (int i = 0; i < count; ++i)
            writer->record("row", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(audio));
    }
};

TEST(AudioTabViewTest, NoneHasNoPreviewAndTheRetentionQuestionCancelsOrDeletes) {
    AudioViewFixture f;
    // Stored before the tab is made, so the picker and its preview button start out on None.
    f.defaults.set("dictationStopSoundName", std::string("None"));
    f.fileRows(2);
    {
        // The sheet closed while the question is open: nothing is stored or deleted.
        auto closing = f.make();
        auto* picker = closing->findChild<QComboBox*>("settings.audio.retention");
        // Emitting the signal returns with the question still open; it does not wait for an
        // answer. That lets the test destroy the tab at the end of this scope while the question
        // is unanswered.
        picker->activated(picker->findData("off"));
        ASSERT_NE(closing->retentionQuestion(), nullptr);
    }
    // No value at all may be stored, not even the one the picker already showed.
    EXPECT_FALSE(f.defaults.hasStoredValue("AudioRetentionDays"));
    EXPECT_EQ(f.writer->audio().allRecordingsOldestFirst().size(), 2u);
    auto view = f.make();
    view->show();
    // The tooltip picks out the preview buttons among the icon buttons. They are found in the
    // order they stand in the tab: the start sound first, then the stop sound set to None above.
    std::vector<windowkit::ShellIconButton*> previews;
    for (auto* button : view->findChildren<windowkit::ShellIconButton*>())
        if (button->toolTip() == "Preview Sound") previews.push_back(button);
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_TRUE(previews[0]->isEnabled());   // Tink
    EXPECT_FALSE(previews[1]->isEnabled());  // None

    auto* usage = view->findChild<QLabel*>("settings.audio.usage");
    auto* retention = view->findChild<QComboBox*>("settings.audio.retention");
    ASSERT_TRUE(usage && retention);
    // The first 13 characters are the digit, the space, the ten letters of the word and the comma.
    // What follows the comma is left unchecked.
    EXPECT_EQ(usage->text().left(13), "2 recordings,");
    const int off = retention->findData("off");
    // The order matters: Cancel leaves both recordings, so the second round asks about 2 again.
    // Its "7" also proves that the cancelled choice was not kept. Delete then ends the test with
    // nothing left to ask about.
    for (const char* answer : {"Cancel", "Delete Recordings"}) {
        SCOPED_TRACE(answer);
        retention->activated(off);
        QMessageBox* question = view->retentionQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), "Delete 2 recordings?");
        EXPECT_EQ(retention->currentData().toString(), "7");  // the picker waits for the answer
        for (auto* button : question->buttons())
            if (button->text() == answer) button->click();
    }
    // Only the confirmed answer reaches the store. The setting, the picker, the usage line and the
    // files all agree straight after the click, without running the executor.
    EXPECT_EQ(f.defaults.stringValue("AudioRetentionDays"), "off");
    EXPECT_EQ(retention->currentData().toString(), "off");
    EXPECT_EQ(usage->text(), "No recordings");
    EXPECT_TRUE(f.writer->audio().allRecordingsOldestFirst().empty());
}

// Both tabs at the sheet's width (less its sidebar), in every interface language, with the
// accessibility row and the conflict line shown.
// Every button Tab reaches shows when it holds the focus, the flat Refresh Microphones among them.
TEST(AudioTabViewTest, EveryButtonShowsTheFocus) {
    AudioViewFixture f;
    auto view = f.make();
    view->resize(600, 1000);
    view->show();
    // Makes sure the flat button is there. If it were missing, the empty list below would say
    // nothing about it.
    ASSERT_NE(testsupport::named(*view, "settings.audio.refresh"), nullptr);
    EXPECT_EQ(testsupport::buttonsHidingTheFocus(*view), std::vector<std::string>{});
}

// The two press-twice sections hold the same two rows: a screen reader told their switches and
// pickers apart by nothing. Each is now heard with its section's title.
// Every button Tab reaches on the Shortcuts tab shows when it holds the focus, the accessibility
// row's button among them.
TEST(ShortcutsTabViewTest, EveryButtonShowsTheFocus) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    // Trust is refused here, which puts the accessibility row and its button on the tab for the
    // check.
    ShortcutsTabView view(std::make_unique<ShortcutsTabModel>(
                              ShortcutsTabModel::Dependencies{&defaults, [] { return false; }, [] {}, {}}),
                          main);
    view.resize(600, 900);
    view.show();
    main.runUntilIdle();
    EXPECT_EQ(testsupport::buttonsHidingTheFocus(view), std::vector<std::string>{});
}

// Tab reached the accessibility row at the top of the tab after the last section's key: the row is
// made after the sections. It now comes first, as in the settings window, where the sidebar's
// controls come before the tab.
TEST(ShortcutsTabViewTest, TabWalksTheTabAsItStands) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    // Declared after the store and the executor, so it is destroyed first and takes the tab with
    // it while both are still there.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Made before the tab because Qt's default Tab order follows the order in which widgets are
    // created. It is also the widget the walk starts from.
    auto* sidebar = new QPushButton("Shortcuts", &window);  // what comes before the tab
    column->addWidget(sidebar);
    auto* view = new ShortcutsTabView(std::make_unique<ShortcutsTabModel>(
                                          ShortcutsTabModel::Dependencies{&defaults, [] { return false; }, [] {}, {}}),
                                      main, &window);
    column->addWidget(view);
    window.resize(600, 950);
    window.show();
    main.runUntilIdle();
    // Without the row the list of wrong steps could be empty simply because the widget in question
    // was not there.
    ASSERT_TRUE(view->findChild<QWidget*>("settings.permissionRow.open")) << "the accessibility row";
    // The helper lists the steps of the Tab key that go against the layout on screen, starting
    // from the sidebar button; an empty list means the focus moves as the eye does.
    EXPECT_EQ(testsupport::tabStepsAgainstTheScreen(window, *sidebar), std::vector<std::string>{});
}

TEST(ShortcutsTabViewTest, ThePressTwiceRowsAreToldApartByTheirSection) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    ShortcutsTabView view(std::make_unique<ShortcutsTabModel>(
                              ShortcutsTabModel::Dependencies{&defaults, [] { return false; }, [] {}, {}}),
                          main);
    view.resize(600, 500);
    view.show();
    QApplication::processEvents();
    // The two section titles. Each name heard is the control's caption, a dash and then one of
    // these, so the two pickers share "Key to press twice" and differ only in what follows.
    const QString paste = "Re-paste Last Transcription (Polished)";
    const QString retry = "Retranscribe from the Retained Recording";
    const struct {
        const char* control;
        QString heard;
    } rows[] = {
        {"settings.shortcuts.pasteLastEnabled", "Enable this press-twice action — " + paste},
        {"settings.shortcuts.pasteLastKey", "Key to press twice — " + paste},
        {"settings.shortcuts.retryEnabled", "Enable this press-twice action — " + retry},
        {"settings.shortcuts.retryKey", "Key to press twice — " + retry},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.control);
        auto* control = view.findChild<QWidget*>(row.control);
        ASSERT_NE(control, nullptr);
        // A switch by its own name; a picker by its label's (Qt reads no name set on a picker).
        const QString heard = qobject_cast<QComboBox*>(control)
                                  ? testsupport::accessibleLabelOf(*control)
                                  : QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
        // Compared as std::string so that a failure prints the two names as readable text.
        EXPECT_EQ(heard.toStdString(), row.heard.toStdString());
    }
}

TEST(ShortcutsAndAudioTabViewTest, EveryLabelFitsInEveryLanguage) {
    testsupport::offscreenApplication();
    // use() is static and changes the language for the whole process, so this scope is held around
    // all the languages tried below.
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    // Each entry is a name and a function that builds the tab and hands it to a check. The tab
    // refers to locals of its builder, so the check has to run inside the builder; returning the
    // tab would leave it pointing at a store that is gone.
    const std::vector<std::pair<const char*, std::function<void(const std::function<void(QWidget&)>&)>>> tabs = {
        {"Shortcuts",
         [](const std::function<void(QWidget&)>& check) {
             runtime::InMemorySettingsStore defaults;
             // The same key as the feedback key used when none is stored, so the conflict line is
             // up from the start and its text is measured too.
             defaults.set("primaryRecordingShortcut", std::string("rightCommand"));
             runtime::ManualExecutor main;
             ShortcutsTabView view(std::make_unique<ShortcutsTabModel>(
                                       ShortcutsTabModel::Dependencies{&defaults, [] { return false; }, [] {}, {}}),
                                   main);
             check(view);
         }},
        {"Audio",
         [](const std::function<void(QWidget&)>& check) {
             AudioViewFixture f;
             // Gives the usage line a count to show, which makes it a longer text than the one for
             // no recordings.
             f.fileRows(2);
             auto view = f.make();
             check(*view);
         }},
    };
    // Eleven languages and two tabs make 22 builds, each with the language and the tab named in
    // the trace of a failure.
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        // English is chosen by passing no language, and the result is not checked. Any other
        // language has to find its catalog, or the test stops instead of measuring English under
        // another name.
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        // The tabs are built after the language is set, and anew for each one, so their texts are
        // looked up in that language.
        for (const auto& [name, build] : tabs) {
            SCOPED_TRACE(name);
            build([](QWidget& view) {
                // The width is fixed and the height gives way: a tab that wants 480 gets 600, and
                // one that wants 900 gets 900. A text that does not fit is thus short of width,
                // not of height.
                view.resize(kTabWidth, std::max(600, view.sizeHint().height()));
                view.show();
                QApplication::processEvents();
                EXPECT_EQ(testsupport::unfittedLabels(view), std::vector<std::string>{});
                // The opposite mistake to the check above: a label broken over lines although it
                // had room on one.
                EXPECT_EQ(testsupport::needlesslyWrappedLabels(view), std::vector<std::string>{});
                EXPECT_EQ(testsupport::unfittedControls(view), std::vector<std::string>{});
                EXPECT_EQ(testsupport::crampedButtons(view), std::vector<std::string>{});
                EXPECT_EQ(testsupport::unfittedPopovers(view), std::vector<std::string>{});
            });
        }
    }
}

// In the pseudo language every text both tabs show is looked up, each choice of the pickers included;
// the sounds keep their own names.
TEST(ShortcutsAndAudioTabViewTest, EveryTextShownIsLookedUp) {
    testsupport::offscreenApplication();
    const testsupport::PseudoLanguageScope pseudo;
    // Without the catalog no text could carry the mark, and the checks below would report every
    // caption instead of the faulty ones.
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    {
        SCOPED_TRACE("Shortcuts");
        runtime::InMemorySettingsStore defaults;
        runtime::ManualExecutor main;
        ShortcutsTabView view(std::make_unique<ShortcutsTabModel>(
                                  ShortcutsTabModel::Dependencies{&defaults, [] { return false; }, [] {}, {}}),
                              main);
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(testsupport::unmarkedTexts(view), std::vector<std::string>{});
        // Help texts are in popovers that are not open, so they are checked apart from the texts
        // on the tab itself.
        EXPECT_EQ(testsupport::unmarkedHelpTexts(view), std::vector<std::string>{}) << "the help popovers";
    }
    {
        SCOPED_TRACE("Audio");
        AudioViewFixture f;
        f.fileRows(2);
        auto view = f.make();
        view->show();
        QApplication::processEvents();
        // The names listed are allowed to appear without the mark.
        EXPECT_EQ(testsupport::unmarkedTexts(*view, {"Tink", "Pop", "Glass", "Ping", "Sosumi", "Blow"}),
                  std::vector<std::string>{});
        EXPECT_EQ(testsupport::unmarkedHelpTexts(*view), std::vector<std::string>{}) << "the help popovers";
        // The question a shorter keep raises, over the recordings it would delete.
        auto* retention = view->findChild<QComboBox*>("settings.audio.retention");
        ASSERT_NE(retention, nullptr);
        // Going to off is a shorter keep than the one set, and the two rows filed above give the
        // question something to count. The question is a box of its own, so its texts are checked
        // separately.
        retention->activated(retention->findData("off"));
        QMessageBox* question = view->retentionQuestion();
        ASSERT_NE(question, nullptr);
        QApplication::processEvents();
        EXPECT_EQ(testsupport::unmarkedTexts(*question), std::vector<std::string>{}) << "the retention question";
        question->close();
    }
}

// Every picker is labelled, for a screen reader, by the label beside it, and nothing that takes the
// focus names nothing.
TEST(ShortcutsAndAudioTabViewTest, EveryPickerIsLabelledByItsLabel) {
    testsupport::offscreenApplication();
    {
        SCOPED_TRACE("Shortcuts");
        runtime::InMemorySettingsStore defaults;
        runtime::ManualExecutor main;
        ShortcutsTabView view(std::make_unique<ShortcutsTabModel>(
                                  ShortcutsTabModel::Dependencies{&defaults, [] { return false; }, [] {}, {}}),
                              main);
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(testsupport::unlabelledControls(view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unnamedTabStops(view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unnamedTabStops(view), std::vector<std::string>{});
        // One label is also spelled out, so the test does not rest only on helpers that report
        // nothing when they find nothing.
        auto* key = named<QComboBox>(view, "settings.shortcuts.recordingKey");
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(testsupport::accessibleLabelOf(*key).toStdString(), "Recording Shortcut");
    }
    {
        SCOPED_TRACE("Audio");
        AudioViewFixture f;
        f.fileRows(2);
        auto view = f.make();
        view->show();
        QApplication::processEvents();
        EXPECT_EQ(testsupport::unlabelledControls(*view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unnamedTabStops(*view), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unnamedTabStops(*view), std::vector<std::string>{});
    }
}

// The help buttons are named by keys, not by their translated titles: every interface language
// names them alike.
TEST(ShortcutsAndAudioTabViewTest, HelpButtonsKeepTheirNamesInEveryLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    // Builds a new tab on each call, so it has to be called after the language has been set. The
    // names are sorted because only the set of them matters, not their order in the widget tree.
    const auto helpNames = [] {
        runtime::InMemorySettingsStore defaults;
        runtime::ManualExecutor main;
        ShortcutsTabView view(std::make_unique<ShortcutsTabModel>(
                                  ShortcutsTabModel::Dependencies{&defaults, [] { return false; }, [] {}, {}}),
                              main);
        std::vector<std::string> names;
        // A help button's object name is "help." followed by its help key, so this prefix picks
        // out those buttons among all the children.
        for (const QWidget* child : view.findChildren<QWidget*>())
            if (child->objectName().startsWith("help.")) names.push_back(child->objectName().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const char* language : {"en", "de", "zh-Hans", "ja", "ru"}) {
        SCOPED_TRACE(language);
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        // The inner parentheses are needed: the preprocessor would otherwise take the comma
        // between the two names for one that separates the macro's arguments.
        EXPECT_EQ(helpNames(), (std::vector<std::string>{"help.pasteLast", "help.retryTranscription"}));
    }
}

}  // namespace
}  // namespace orvel::settings
