// The History and Dictionary pages in process, on Qt's offscreen platform, over real SQLite files:
// History's content choice, a row filed while the page is shown arriving on top, and the
// retranscribe button's states, the import control's spinner; Dictionary's Undo that cannot put the word back says so,
// and its cards refuse with a message what a backup could not carry back.
#include <gtest/gtest.h>

#include <map>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "app/dictation/audio_import_flow.h"
#include "app/dictionary/dictionary_store.h"
#include "app/history/dictation_history_writer.h"
#include "app/history/history_store_container.h"
#include "app/history/sqlite_history_store.h"
#include "app/mainwindow/history_date_line.h"
#include "app/mainwindow/qt/dictionary_page_view.h"
#include "app/mainwindow/qt/copy_icon_button.h"
#include "app/mainwindow/qt/history_page_view.h"
#include "app/text/interface_text.h"
#include "app/runtime/notification_center.h"
#include "app/windowkit/qt/modal_overlay.h"
#include "app/windowkit/shell_modal_host.h"
#include "testsupport/focus_shown.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/accessible_action.h"
#include "testsupport/accessible_labels.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/tab_order.h"
#include "testsupport/unmarked_texts.h"

namespace orvel::mainwindow {

using windowkit::ShellModalHost;

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path folder = fs::temp_directory_path() / ("orvel-pages-" + std::to_string(std::random_device{}()));
    Scratch() { fs::create_directories(folder); }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Visible labels (and buttons) of a widget tree, by their text.
int shownCount(QWidget& root, const QString& text) {
    int count = 0;
    for (auto* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && label->text() == text) ++count;
    return count;
}

class HistoryPageTest : public ::testing::Test {
protected:
    HistoryPageTest() {
        testsupport::offscreenApplication();
        file_ = scratch_.folder / "default.store";
        EXPECT_TRUE(history::HistoryStoreContainer::open(file_));
    }
    void file(const std::string& text, std::optional<std::string> audio = std::nullopt,
              std::optional<std::string> enhanced = std::nullopt) {
        auto container = history::HistoryStoreContainer::open(file_);
        auto context = container.value()->makeContext();
        history::Transcription::Init init;
        init.text = text;
        init.enhancedText = std::move(enhanced);
        init.duration = 2;
        init.audioFileURL = std::move(audio);
        context->insert(history::Transcription::make(init, std::chrono::system_clock::now()));
        ASSERT_TRUE(context->save());
    }
    std::unique_ptr<HistoryPageView> page(std::shared_ptr<dictation::AudioImportFlow> importer = nullptr,
                                          HistoryPageHooks hooks = {}) {
        history::HistoryViewModel::Dependencies d;
        d.main = &main_;
        d.store = std::make_shared<history::SQLiteHistoryStore>(file_);
        d.notifications = &center_;
        model_ = history::HistoryViewModel::make(std::move(d));
        auto view = std::make_unique<HistoryPageView>(model_, importer, std::move(hooks));
        view->resize(690, 584);
        view->show();
        settle();
        return view;
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            main_.runUntilIdle();
            QApplication::processEvents();
        }
    }

    Scratch scratch_;
    fs::path file_;
    runtime::ManualExecutor main_;
    runtime::NotificationCenter center_;
    std::shared_ptr<history::HistoryViewModel> model_;
};

TEST_F(HistoryPageTest, EmptyHistoryNoMatchAndAFailedReadEachShowTheirOwnText) {
    auto view = page();
    EXPECT_EQ(shownCount(*view, "No transcriptions yet"), 1);
    model_->setSearchText("   ");  // spaces alone count as a search
    main_.advance(std::chrono::milliseconds(200));
    settle();
    EXPECT_EQ(shownCount(*view, "No results found"), 1);
    EXPECT_EQ(shownCount(*view, "Try a different search term"), 1);

    fs::remove(file_);
    model_->scheduleReload(false);
    settle();
    EXPECT_EQ(shownCount(*view, QString::fromStdString(*model_->loadError())), 1);
    EXPECT_EQ(shownCount(*view, "No results found"), 0);
}

TEST_F(HistoryPageTest, ARowFiledWhileThePageIsShownArrivesOnTopWithoutAReload) {
    file("The first note");
    auto view = page();
    ASSERT_EQ(shownCount(*view, "The first note"), 1);
    file("Filed just now");
    center_.post(runtime::notifications::kHistoryDidAppendRow);
    settle();
    ASSERT_EQ(model_->entries().size(), 2u);
    EXPECT_EQ(model_->entries()[0].text, "Filed just now");
    EXPECT_EQ(shownCount(*view, "Filed just now"), 1);

    view->hide();  // off screen: no longer listening
    file("Filed while away");
    center_.post(runtime::notifications::kHistoryDidAppendRow);
    settle();
    EXPECT_EQ(model_->entries().size(), 2u);
    view->show();  // coming back catches up
    settle();
    EXPECT_EQ(model_->entries()[0].text, "Filed while away");
}

// A dictation whose capture ended before the key was let go is filed with what was heard, and its row
// says so on the History page, after a reload too; a whole dictation's row has no such line.
TEST_F(HistoryPageTest, ARowWhoseCaptureEndedBeforeTheReleaseSaysSo) {
    history::DictationHistoryWriter::Options options;
    options.makeContainer = [this] { return history::DictationHistoryWriter::openStore(file_); };
    options.audio = history::AudioRecordingStore(scratch_.folder / "Recordings");
    options.retention = [] { return history::AudioRetentionPreference::sevenDays; };
    options.log = [](const std::string&) {};
    options.clock = std::make_shared<runtime::ManualClock>();
    options.notifications = &center_;
    history::DictationHistoryWriter writer(std::move(options));
    writer.record("a whole dictation", std::nullopt, 4.6, {}, {}, {}, {});
    writer.noteCaptureEndedBeforeRelease();
    writer.record("we need twenty five", std::nullopt, 2.1, {}, {}, {}, {});
    writer.record("filed after it", std::nullopt, 3, {}, {}, {}, {});

    const QString note = "The recording stopped before you let go of the key — this is what it heard until then";
    auto view = page();
    ASSERT_EQ(shownCount(*view, "we need twenty five"), 1);
    EXPECT_EQ(shownCount(*view, note), 1);
    model_->scheduleReload(false);
    settle();
    EXPECT_EQ(shownCount(*view, note), 1);
    const auto rows = view->list()->viewport()->findChildren<QWidget*>("history.row");
    for (auto* row : rows) {
        bool cut = false;
        bool hasNote = false;
        for (auto* label : row->findChildren<QLabel*>()) {
            cut = cut || label->text() == "we need twenty five";
            hasNote = hasNote || label->text() == note;
        }
        EXPECT_EQ(hasNote, cut);
    }
}

// A dictation filed while the user has text selected in a row: that row is kept as it was, with the
// selection, and only the new row is made.
TEST_F(HistoryPageTest, ARowFiledAroundASelectionKeepsTheSelection) {
    file("Select these words");
    auto view = page();
    QLabel* value = nullptr;
    for (auto* label : view->list()->viewport()->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == "Select these words") value = label;
    ASSERT_NE(value, nullptr);
    QPointer<QLabel> selected(value);
    selected->setSelection(0, 6);
    ASSERT_TRUE(selected->hasSelectedText());

    file("Filed just now");
    center_.post(runtime::notifications::kHistoryDidAppendRow);
    settle();
    ASSERT_EQ(shownCount(*view, "Filed just now"), 1);
    ASSERT_FALSE(selected.isNull()) << "the unchanged row was made again";
    EXPECT_TRUE(selected->isVisible());
    EXPECT_EQ(selected->selectedText(), "Select");
}

TEST_F(HistoryPageTest, RetranscribeButtonSaysWhyItIsOff) {
    const fs::path kept = scratch_.folder / "kept.wav";
    std::ofstream(kept) << "RIFF";
    file("no recording");
    file("recording gone", "file://" + (scratch_.folder / "gone.wav").string());
    file("recording kept", "file://" + kept.string());
    bool dictating = false;
    dictation::AudioImportFlow::Hooks hooks;
    hooks.isDictating = [&] { return dictating; };
    auto importer = dictation::AudioImportFlow::make(
        [](const fs::path&) {
            return dictation::AudioFileDecoder::Result(dictation::AudioFileDecoder::DecodeError::unreadable("unused"));
        },
        nullptr, nullptr, nullptr, std::make_shared<runtime::ManualClock>(), std::move(hooks));
    auto view = page(importer);
    std::map<QString, std::pair<bool, QString>> buttons;  // by the row's text: enabled, tooltip
    for (auto* row : view->list()->viewport()->findChildren<QWidget*>("history.row")) {
        auto* button = row->findChild<QPushButton*>("history.retranscribe");
        for (auto* label : row->findChildren<QLabel*>())
            if (label->text().startsWith("no ") || label->text().startsWith("recording "))
                buttons[label->text()] = {button->isEnabled(), button->toolTip()};
    }
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons["no recording"], std::make_pair(false, QString("No recording was kept for this dictation")));
    EXPECT_EQ(buttons["recording gone"].second, "The recording this row points to is no longer on this computer");
    EXPECT_TRUE(buttons["recording kept"].first);
    EXPECT_TRUE(buttons["recording kept"].second.startsWith("Runs the retained recording"));
    // The copy button the pointer brings up leaves the button's title whole.
    for (auto* row : view->list()->viewport()->findChildren<HoverCopyRow*>("history.row")) {
        auto* button = row->findChild<QPushButton*>("history.retranscribe");
        const QRect copy(row->button()->mapTo(row, QPoint(0, 0)), row->button()->size());
        EXPECT_FALSE(copy.intersects(QRect(button->mapTo(row, QPoint(0, 0)), button->size())));
    }
    // Busy while a dictation runs: every button says so when next drawn.
    dictating = true;
    view->list()->notesChanged();
    settle();
    for (auto* button : view->list()->viewport()->findChildren<QPushButton*>("history.retranscribe")) {
        if (!button->isVisible()) continue;
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), "Finish the current dictation first");
    }
}

// Row heights are estimated for the rows off screen and measured for those on it: at any width and
// scroll position the rows on screen touch without a gap or an overlap, and each ends the same
// distance below its last line (an estimate left in place would not).
TEST_F(HistoryPageTest, RowsOnScreenStackAtTheirMeasuredHeightsAtEveryWidth) {
    const std::string sentence = "The quarterly numbers went to Anna and the Kubernetes team on Friday. ";
    for (int i = 0; i < 40; ++i) {
        if (i % 2 == 0)
            file(std::to_string(i) + " " + sentence + sentence + sentence.substr(0, 7 * (i % 9)));
        else
            file(std::to_string(i) +
                 " 我们明天在北京开会，然后一起去吃午饭，再讨论下一季度的计划和预算。我们明天在北京开会。");
    }
    auto view = page();
    auto* list = view->list();
    auto check = [&](const std::string& when) {
        std::vector<QWidget*> rows;
        for (auto* row : list->viewport()->findChildren<QWidget*>("history.row"))
            if (row->isVisible()) rows.push_back(row);
        ASSERT_GE(rows.size(), 3u) << when;
        std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        std::set<int> room;  // below each row's last line
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(rows[i]->y(), rows[i - 1]->geometry().bottom() + 1) << when << ", row " << i;
            }
            int lastLine = 0;
            for (auto* label : rows[i]->findChildren<QLabel*>())
                if (label->isVisibleTo(rows[i]))
                    lastLine = std::max(lastLine, label->mapTo(rows[i], QPoint(0, label->height())).y());
            room.insert(rows[i]->height() - lastLine);
        }
        EXPECT_EQ(room.size(), 1u) << when;
    };
    check("at first");
    for (int width : {520, 900, 610}) {
        view->resize(width, 584);
        settle();
        check("at width " + std::to_string(width));
    }
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    settle();
    check("scrolled halfway");
    view->resize(760, 584);
    settle();
    check("scrolled and widened");
}

// The row labels ("Original", "Enhanced") fit in every language, and the values line up after them.
TEST_F(HistoryPageTest, EveryRowLabelFitsInEveryLanguage) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    file("the raw words", std::nullopt, "The polished words.");
    file("nothing polished here");
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        auto view = page();
        EXPECT_EQ(testsupport::crampedButtons(*view), std::vector<std::string>{}) << "the page's own buttons";
        std::vector<QWidget*> rows;
        for (auto* row : view->list()->viewport()->findChildren<QWidget*>("history.row"))
            if (row->isVisible()) rows.push_back(row);
        ASSERT_EQ(rows.size(), 2u);
        std::set<int> valueStarts;
        for (auto* row : rows) {
            EXPECT_EQ(testsupport::unfittedLabels(*row), std::vector<std::string>{});
            for (auto* label : row->findChildren<QLabel*>())
                if (label->text().startsWith("the raw") || label->text().startsWith("The polished") ||
                    label->text().startsWith("nothing"))
                    valueStarts.insert(label->x());
        }
        EXPECT_EQ(valueStarts.size(), 1u) << "every value starts at the same place";
    }
}

// In the pseudo language every text of the page is looked up, around the dictated words.
TEST_F(HistoryPageTest, EveryTextShownIsLookedUp) {
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    file("the raw words", std::nullopt, "The polished words.");
    file("nothing polished here");
    auto view = page();
    EXPECT_EQ(testsupport::unmarkedTexts(*view, {"the raw words", "The polished words.", "nothing polished here"}),
              std::vector<std::string>{});
    EXPECT_EQ(testsupport::unnamedTabStops(*view), std::vector<std::string>{}) << "nothing unnamed takes the focus";
}

// An engine that answers when the test says so.
// Every button Tab reaches on the page shows when it holds the focus: the search's, the import's
// and a row's Copy and Retranscribe.
TEST_F(HistoryPageTest, EveryButtonShowsTheFocus) {
    const fs::path audio = scratch_.folder / "take.wav";
    std::ofstream(audio) << "RIFF";
    file("Orvel took this note", "file://" + audio.string());
    auto importer = dictation::AudioImportFlow::make(
        [](const fs::path&) {
            return dictation::AudioFileDecoder::Result(dictation::AudioFileDecoder::DecodeError::unreadable("unused"));
        },
        nullptr, nullptr, nullptr, std::make_shared<runtime::ManualClock>(), {});
    auto view = page(importer);
    EXPECT_EQ(testsupport::buttonsHidingTheFocus(*view), std::vector<std::string>{});
}

class HeldEngine final : public engineclient::AsyncTranscriptionEngine {
public:
    void isAvailable(std::function<void(bool)> completion) override { completion(true); }
    void transcribe(std::vector<std::uint8_t>, std::optional<std::string>,
                    std::function<void(TranscriptResult)> done) override {
        completion = std::move(done);
    }
    std::function<void(TranscriptResult)> completion;
};

TEST_F(HistoryPageTest, TheImportControlSpinsWhileAnImportRuns) {
    auto engine = std::make_shared<HeldEngine>();
    auto importer = dictation::AudioImportFlow::make(
        [](const fs::path&) { return dictation::AudioFileDecoder::Result(std::vector<std::uint8_t>(64, 0)); }, engine,
        nullptr, nullptr, std::make_shared<runtime::ManualClock>());
    HistoryPageHooks hooks;
    hooks.pickFile = [this](QWidget*) { return std::optional<fs::path>(scratch_.folder / "talk.wav"); };
    auto view = page(importer, std::move(hooks));
    auto* button = view->findChild<QPushButton*>("history.import");
    auto* spinner = view->findChild<QWidget*>("history.import.spinner");
    auto* status = view->findChild<QLabel*>("history.import.status");
    ASSERT_TRUE(button && spinner && status);
    EXPECT_FALSE(spinner->isVisible());
    button->click();
    settle();
    ASSERT_TRUE(engine->completion) << "the import is with the engine";
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(button->isEnabled());
    engine->completion(engineclient::AsyncTranscriptionEngine::TranscriptResult(std::string("")));
    settle();
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_EQ(status->accessibleName(), "No speech was found in this file");
}

// In the pseudo language the import's texts are looked up, while it runs and once it found no speech.
TEST_F(HistoryPageTest, EveryTextOfAnImportIsLookedUp) {
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    auto engine = std::make_shared<HeldEngine>();
    auto importer = dictation::AudioImportFlow::make(
        [](const fs::path&) { return dictation::AudioFileDecoder::Result(std::vector<std::uint8_t>(64, 0)); }, engine,
        nullptr, nullptr, std::make_shared<runtime::ManualClock>());
    HistoryPageHooks hooks;
    hooks.pickFile = [this](QWidget*) { return std::optional<fs::path>(scratch_.folder / "talk.wav"); };
    auto view = page(importer, std::move(hooks));
    auto* button = view->findChild<QPushButton*>("history.import");
    ASSERT_NE(button, nullptr);
    button->click();
    settle();
    ASSERT_TRUE(engine->completion) << "the import is with the engine";
    EXPECT_EQ(testsupport::unmarkedTexts(*view), std::vector<std::string>{}) << "while it runs";
    engine->completion(engineclient::AsyncTranscriptionEngine::TranscriptResult(std::string("")));
    settle();
    EXPECT_EQ(testsupport::unmarkedTexts(*view, {"talk.wav"}), std::vector<std::string>{}) << "once it ended";
}

// Keys as a keyboard user presses them, on whatever holds the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target) << "nothing holds the focus";
    const QString text = key == Qt::Key_Space ? " " : "";
    QKeyEvent shortcut(QEvent::ShortcutOverride, key, modifiers, text);
    QApplication::sendEvent(target, &shortcut);
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
    QApplication::processEvents();
}

// What a screen reader reads of the control that holds the focus.
struct Heard {
    QAccessible::Role role = QAccessible::NoRole;
    std::string name, description;
    bool focused = false;
};
Heard heardOnFocus() {
    Heard heard;
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return heard;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(focus);
    if (!read) return heard;
    return {read->role(), read->text(QAccessible::Name).toStdString(),
            read->text(QAccessible::Description).toStdString(), bool(read->state().focused)};
}

// No row used to be a Tab stop, arrows scrolled an unnamed list and Ctrl+C copied nothing. Now Tab
// from the search field rests on a row read by its text, time and state; arrows, Home and End move
// from row to row; Ctrl+C and the row's Copy button copy it; Tab reaches its Retranscribe button,
// which keeps the focus in its row while the row is made again around it.
TEST_F(HistoryPageTest, ARowIsReachedReadAndCopiedFromTheKeyboard) {
    const fs::path kept = scratch_.folder / "kept.wav";
    std::ofstream(kept) << "RIFF";
    file("the oldest note");
    file("second note", "file://" + kept.string(), "Second note, polished.");
    file("the newest note");
    auto engine = std::make_shared<HeldEngine>();
    auto importer = dictation::AudioImportFlow::make(
        [](const fs::path&) { return dictation::AudioFileDecoder::Result(std::vector<std::uint8_t>(64, 0)); }, engine,
        nullptr, nullptr, std::make_shared<runtime::ManualClock>());
    std::vector<QString> copied;
    HistoryPageHooks hooks;
    hooks.writeClipboard = [&](const QString& text) { copied.push_back(text); };
    auto view = page(importer, std::move(hooks));
    QApplication::setActiveWindow(view.get());
    view->findChild<QLineEdit*>("history.search")->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();

    const auto inList = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && view->list()->viewport()->isAncestorOf(focus);
    };
    for (int presses = 0; presses < 4 && !inList(); ++presses) press(Qt::Key_Tab);
    ASSERT_TRUE(inList()) << "Tab never reached a row";
    Heard heard = heardOnFocus();
    EXPECT_EQ(heard.role, QAccessible::ListItem);
    EXPECT_EQ(heard.name, "the newest note");
    EXPECT_TRUE(heard.focused);
    EXPECT_TRUE(heard.description.find("Not Enhanced") != std::string::npos) << heard.description;
    EXPECT_TRUE(heard.description.starts_with(historyDateLine(model_->entries()[0].timestamp))) << heard.description;

    press(Qt::Key_Down);
    heard = heardOnFocus();
    EXPECT_EQ(heard.name, "Second note, polished.");
    EXPECT_TRUE(heard.description.find("Original: second note") != std::string::npos) << heard.description;
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied, std::vector<QString>{"Second note, polished."});

    // End, Home and the arrows at either end stay on the rows.
    press(Qt::Key_End);
    EXPECT_EQ(heardOnFocus().name, "the oldest note");
    press(Qt::Key_Down);
    EXPECT_EQ(heardOnFocus().name, "the oldest note");
    press(Qt::Key_Home);
    EXPECT_EQ(heardOnFocus().name, "the newest note");
    press(Qt::Key_Up);
    EXPECT_EQ(heardOnFocus().name, "the newest note");

    // The row's own buttons, in the order they stand, then out of the list.
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    EXPECT_EQ(heardOnFocus().name, "Retranscribe this audio");
    press(Qt::Key_Tab);
    // The button reads "Copied" for a moment after a copy, then "Copy" again.
    EXPECT_TRUE(heardOnFocus().name.starts_with("Cop")) << "the Copy button";
    copied.clear();
    press(Qt::Key_Space);
    EXPECT_EQ(copied, std::vector<QString>{"Second note, polished."});
    press(Qt::Key_Tab);
    EXPECT_FALSE(inList()) << "Tab stays in the list";
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(heardOnFocus().name.starts_with("Cop")) << "Shift+Tab comes back to the row's last stop";

    // Retranscribe from the keyboard: the row is made again (busy, then with the outcome) and the
    // focus stays on it.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(heardOnFocus().name, "Retranscribe this audio");
    press(Qt::Key_Space);
    settle();
    ASSERT_TRUE(engine->completion) << "the retranscription is with the engine";
    EXPECT_EQ(heardOnFocus().name, "Second note, polished.") << "the focus left the row";
    engine->completion(engineclient::AsyncTranscriptionEngine::TranscriptResult(std::string("")));
    settle();
    heard = heardOnFocus();
    EXPECT_EQ(heard.name, "Second note, polished.");
    EXPECT_TRUE(heard.description.find("No speech was found in this file") != std::string::npos) << heard.description;
}

class SwitchableGate final : public dictionary::DictionaryWriteGate {
public:
    bool running = false;
    bool isMainAppRunning() const override { return running; }
    dictionary::BackupResult backupBeforeWrite() override { return fs::path("backup"); }
};

// The page's session as the window opens it: a store file in a scratch folder, the main executor, the
// notifications and a write gate the test can close.
class DictionaryPageTest : public ::testing::Test {
protected:
    DictionaryPageTest() { testsupport::offscreenApplication(); }
    // A session over the store of that name, new unless an earlier session made it.
    std::shared_ptr<dictionary::DictionaryPageSession> openSession(const std::string& name = "dictionary") {
        dictionary::DictionaryPageSession::Options options;
        options.storeURL = scratch_.folder / (name + ".store");
        options.main = &main_;
        options.notifications = &center_;
        options.gate = gate_;
        return dictionary::DictionaryPageSession::open(options);
    }
    // The store of that name made anew with `words` words ("Word00000" …) and `rules` rules
    // ("misheard 00000" …, the first the newest), in one write.
    void fill(int words, int rules, const std::string& name = "dictionary") {
        auto store = dictionary::DictionaryStore::open(scratch_.folder / (name + ".store"));
        ASSERT_TRUE(store);
        const auto now = std::chrono::system_clock::now();
        const auto numbered = [](const char* stem, int i) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%05d", stem, i);
            return std::string(text);
        };
        std::vector<dictionary::VocabularyWord> wordRows;
        for (int i = 0; i < words; ++i) wordRows.emplace_back(numbered("Word", i), now);
        std::vector<dictionary::WordReplacement> ruleRows;
        for (int i = 0; i < rules; ++i)
            ruleRows.emplace_back(numbered("misheard ", i), numbered("Right", i), now - std::chrono::minutes(i));
        ASSERT_TRUE(store.value()->replaceAll(wordRows, ruleRows));
    }
    // The page at the window's size, shown.
    static void show(DictionaryPageView& view) {
        view.resize(690, 584);
        view.show();
        QApplication::processEvents();
    }

    Scratch scratch_;
    runtime::ManualExecutor main_;
    runtime::NotificationCenter center_;
    std::shared_ptr<SwitchableGate> gate_ = std::make_shared<SwitchableGate>();
    ShellModalHost modals_;
};

// A keyboard user's delete left the focus nowhere: the next Tab started from the window again. Now
// the focus goes to the next word's or rule's delete control, to the previous one when the last
// went, and to New Word when none is left.
TEST_F(DictionaryPageTest, AfterADeleteTheFocusGoesToTheNextRow) {
    auto session = openSession();
    for (const char* word : {"Alpha", "Bravo", "Charlie"})
        ASSERT_EQ(session->model()->addWord(word, false).kind,
                  dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    session->model()->addRule("orvel", "Orvel", {});
    session->model()->addRule("kubectl", "Kubectl", {});
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);
    QApplication::setActiveWindow(&view);
    const auto controls = [&](const char* name) {
        std::vector<std::string> names;
        for (auto* control : view.findChildren<QAbstractButton*>(name))
            if (control->isVisibleTo(&view)) names.push_back(control->accessibleName().toStdString());
        return names;
    };
    const auto focused = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->accessibleName().toStdString() : std::string("nothing");
    };
    const auto deleteFromKeyboard = [&](const char* name, std::size_t index) {
        std::vector<QAbstractButton*> buttons;
        for (auto* control : view.findChildren<QAbstractButton*>(name))
            if (control->isVisibleTo(&view)) buttons.push_back(control);
        ASSERT_LT(index, buttons.size());
        buttons[index]->setFocus(Qt::TabFocusReason);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(buttons[index], &down);
        QApplication::sendEvent(buttons[index], &up);
        QApplication::processEvents();
    };
    auto words = controls("chip.delete");
    ASSERT_EQ(words.size(), 3u);
    deleteFromKeyboard("chip.delete", 1);
    EXPECT_EQ(focused(), words[2]) << "the next word";
    deleteFromKeyboard("chip.delete", 1);
    EXPECT_EQ(focused(), words[0]) << "the last went: the previous word";
    deleteFromKeyboard("chip.delete", 0);
    EXPECT_EQ(focused(), "New Word") << "no word left";

    ASSERT_TRUE(testsupport::activateAccessibly(*view.findChild<QAbstractButton*>("dictionary.segment.rules")));
    testsupport::flushDeletions();
    auto rules = controls("rule.delete");
    ASSERT_EQ(rules.size(), 2u);
    deleteFromKeyboard("rule.delete", 0);
    EXPECT_EQ(focused(), rules[1]) << "the next rule";
}

// Every word and rule was made as widgets: 5,000 words took 60 MB and a screen reader walked 44,000
// objects. Only what is on screen is made now: with ten times the words and rules the page a screen
// reader walks is the same, on either list, and names the entries it shows as before.
TEST_F(DictionaryPageTest, ThePageHoldsWhatIsOnScreenHoweverLongTheDictionary) {
    struct Walked {
        int objects = 0;
        std::set<std::string> names;
    };
    const std::function<void(QAccessibleInterface*, Walked&)> walk = [&](QAccessibleInterface* node, Walked& walked) {
        if (!node) return;
        ++walked.objects;
        walked.names.insert(node->text(QAccessible::Name).toStdString());
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), walked);
    };
    std::map<int, std::pair<int, int>> objects;  // by words: on All, on Rules
    for (int words : {300, 3000}) {
        const std::string name = "dictionary" + std::to_string(words);
        fill(words, words / 5, name);
        auto session = openSession(name);
        DictionaryPageView view(session, main_, {&modals_, nullptr});
        show(view);
        Walked all, rules;
        walk(QAccessible::queryAccessibleInterface(&view), all);
        ASSERT_TRUE(testsupport::activateAccessibly(*view.findChild<QAbstractButton*>("dictionary.segment.rules")));
        testsupport::flushDeletions();
        walk(QAccessible::queryAccessibleInterface(&view), rules);
        for (const char* shown : {"Pin Word00000", "Word00000", "Delete Word00001"})
            EXPECT_TRUE(all.names.count(shown)) << shown << " with " << words << " words";
        for (const char* shown :
             {"misheard 00000", "Right00000", "Switch rule misheard 00000", "Delete rule misheard 00001"})
            EXPECT_TRUE(rules.names.count(shown)) << shown << " with " << words << " words";
        objects[words] = {all.objects, rules.objects};
    }
    EXPECT_EQ(objects[3000].first, objects[300].first) << "the words list grew with the words";
    EXPECT_EQ(objects[3000].second, objects[300].second) << "the rules list grew with the rules";
}

// The rule rows stand one under another at one height: in a list whose newest rule is Latin, a row in
// a script whose font stands taller (Devanagari, Thai, Chinese) still gets all the height it asks.
TEST_F(DictionaryPageTest, EveryRuleRowIsAsTallAsItsTextsInAnyScript) {
    auto session = openSession();
    const auto now = std::chrono::system_clock::now();
    std::vector<dictionary::VocabularyWord> words;
    std::vector<dictionary::WordReplacement> rules;
    int age = 0;
    for (const auto& [trigger, replacement] : std::vector<std::pair<std::string, std::string>>{
             {"cube", "Kube"}, {"नमस्ते दुनिया", "नमस्कार"}, {"สวัสดีครับ", "ขอบคุณ"}, {"北京开会", "北京會議"}})
        rules.emplace_back(trigger, replacement, now - std::chrono::minutes(age++));
    {
        auto store = dictionary::DictionaryStore::open(scratch_.folder / "dictionary.store");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store.value()->replaceAll(words, rules));
    }
    session->model()->refresh();
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);
    view.setFilter(DictionaryPageView::Filter::rules);
    QApplication::processEvents();
    const auto rows = view.findChildren<QWidget*>("dictionary.rule");
    ASSERT_EQ(rows.size(), 4u);
    for (QWidget* row : rows) {
        const auto* trigger = row->findChild<QLabel*>();
        EXPECT_GE(row->height(), row->sizeHint().height()) << trigger->text().toStdString();
    }
}

// Only the words on screen are made, yet Tab goes from each word to the next past the bottom of the
// screen and Shift+Tab back, the list scrolling to whatever takes the focus; a delete from the
// keyboard far down the list hands the focus to the next word where the user is, not to a word
// scrolled away at the top.
TEST_F(DictionaryPageTest, TabGoesFromWordToWordPastTheScreenAndTheListFollows) {
    fill(400, 0);
    auto session = openSession();
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);
    QApplication::setActiveWindow(&view);
    auto* area = view.findChild<QScrollArea*>("dictionary.words");
    ASSERT_NE(area, nullptr);
    const auto focused = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->accessibleName().toStdString() : std::string("nothing");
    };
    const auto focusOnScreen = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus &&
               area->viewport()->rect().contains(QRect(focus->mapTo(area->viewport(), QPoint(0, 0)), focus->size()));
    };
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(focus, &down);
        QApplication::sendEvent(focus, &up);
        QApplication::processEvents();
    };
    const auto word = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "Word%05d", i);
        return std::string(text);
    };
    QAbstractButton* first = nullptr;
    for (auto* button : view.findChildren<QAbstractButton*>("chip.pin"))
        if (button->accessibleName() == "Pin Word00000") first = button;
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 90; ++i)
        for (const std::string& control : {"Pin " + word(i), "Delete " + word(i)}) {
            ASSERT_EQ(focused(), control);
            ASSERT_TRUE(focusOnScreen()) << control;
            press(Qt::Key_Tab);
        }
    ASSERT_EQ(focused(), "Pin " + word(90));
    ASSERT_GT(area->verticalScrollBar()->value(), 0) << "the list did not follow the focus";
    for (int i = 89; i > 80; --i)
        for (const std::string& control : {"Delete " + word(i), "Pin " + word(i)}) {
            press(Qt::Key_Backtab, Qt::ShiftModifier);
            ASSERT_EQ(focused(), control);
            ASSERT_TRUE(focusOnScreen()) << control;
        }
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), "Delete " + word(81));
    press(Qt::Key_Space, Qt::NoModifier, " ");
    testsupport::flushDeletions();
    EXPECT_EQ(focused(), "Delete " + word(82)) << "the next word";
    EXPECT_TRUE(focusOnScreen()) << "the list jumped away from the focus";
    ASSERT_EQ(session->model()->words().size(), 399u);

    // A screen reader moves the focus to a word made just below the screen: the list brings it up.
    QAbstractButton* below = nullptr;
    for (auto* button : view.findChildren<QAbstractButton*>("chip.delete"))
        if (button->isVisibleTo(&view) &&
            button->mapTo(area->viewport(), QPoint(0, 0)).y() >= area->viewport()->height())
            below = button;
    ASSERT_NE(below, nullptr) << "no word made below the screen";
    const std::string name = below->accessibleName().toStdString();
    below->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(focused(), name);
    EXPECT_TRUE(focusOnScreen()) << name << " stayed below the screen";
}

// Pinning a word from the keyboard made the page again and the focus went with the old chip; after
// the "Pins Full" alert closed it came back to nothing. It now stays on the word's pin.
TEST_F(DictionaryPageTest, APinPressedFromTheKeyboardKeepsTheFocusAlsoPastItsAlert) {
    auto session = openSession();
    for (int i = 0; i < dictionary::DictionaryPageModel::kPinCap - 1; ++i)
        ASSERT_EQ(session->model()->addWord("Pinned" + std::to_string(i), true).kind,
                  dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    for (const char* word : {"Bravo", "Zulu"})
        ASSERT_EQ(session->model()->addWord(word, false).kind,
                  dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);
    QApplication::setActiveWindow(&view);
    const auto pressPin = [&](const QString& name) {
        QAbstractButton* pin = nullptr;
        for (auto* control : view.findChildren<QAbstractButton*>("chip.pin"))
            if (control->accessibleName() == name) pin = control;
        ASSERT_TRUE(pin) << name.toStdString();
        pin->setFocus(Qt::TabFocusReason);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(pin, &down);
        QApplication::sendEvent(pin, &up);
        QApplication::processEvents();
    };
    // The control that takes the focus when the window is active again.
    const auto held = [&] {
        QWidget* focus = view.focusWidget();
        return focus ? focus->accessibleName().toStdString() : std::string("nothing");
    };
    pressPin("Pin Bravo");
    EXPECT_EQ(held(), "Unpin Bravo");
    pressPin("Pin Zulu");  // the twelfth pin is taken: an alert says so
    QMessageBox* alert = nullptr;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "dictionary.alert" && widget->isVisible())
            alert = qobject_cast<QMessageBox*>(widget);
    ASSERT_TRUE(alert) << "no alert";
    alert->accept();
    QApplication::processEvents();
    EXPECT_EQ(held(), "Pin Zulu");
}

// Tab went from New Word to the Undo banner at the bottom of the page, then up to the first word:
// the banner was made before the words. It now comes after the last word.
TEST_F(DictionaryPageTest, TabWalksThePageAsItStandsAlsoWithItsUndoBanner) {
    auto session = openSession();
    for (const char* word : {"Alpha", "Bravo", "Charlie"})
        ASSERT_EQ(session->model()->addWord(word, false).kind,
                  dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);
    QApplication::setActiveWindow(&view);
    auto* all = view.findChild<QAbstractButton*>("dictionary.segment.all");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(testsupport::tabStepsAgainstTheScreen(view, *all), std::vector<std::string>{});
    QAbstractButton* remove = nullptr;
    for (auto* button : view.findChildren<QAbstractButton*>())
        if (button->accessibleName() == "Delete Charlie") remove = button;
    ASSERT_NE(remove, nullptr);
    remove->click();
    QApplication::processEvents();
    testsupport::flushDeletions();
    ASSERT_TRUE(view.banner().current());
    EXPECT_EQ(testsupport::tabStepsAgainstTheScreen(view, *all), std::vector<std::string>{}) << "with the banner";
}

TEST_F(DictionaryPageTest, AnUndoThatCannotPutTheWordBackSaysSo) {
    auto session = openSession();
    ASSERT_EQ(session->model()->addWord("Zephyr", true).kind, dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);

    QAbstractButton* remove = nullptr;
    for (auto* button : view.findChildren<QAbstractButton*>())
        if (button->accessibleName() == "Delete Zephyr") remove = button;
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_TRUE(view.banner().current());
    EXPECT_EQ(view.banner().current()->title, "Deleted: Zephyr");
    EXPECT_TRUE(session->model()->words().empty());

    gate_->running = true;  // the re-add is refused
    view.banner().performUndo();
    QApplication::processEvents();
    EXPECT_TRUE(session->model()->words().empty());
    QMessageBox* alert = testsupport::shownWindow<QMessageBox>();
    ASSERT_NE(alert, nullptr) << "the user is told the word is still deleted";
    EXPECT_EQ(alert->text(), QString::fromUtf8("Couldn't restore \u201CZephyr\u201D"));
    EXPECT_EQ(testsupport::unfittedPrompt(*alert), std::vector<std::string>{}) << "no empty column for an icon";
    alert->close();
}

// A word pasted with a tab is refused on its card, which stays open and says why; a replacement
// holding a tab and a line break is text the user means, and is stored as typed.
TEST_F(DictionaryPageTest, TheCardsRefuseWhatABackupCouldNotCarryAndSayWhy) {
    auto session = openSession();
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    windowkit::ShellModalOverlay overlay(modals_, &view);  // the cards show over the page, as in the window
    show(view);

    view.findChild<QAbstractButton*>("dictionary.new")->click();
    QApplication::processEvents();
    const auto cardName = [&overlay] {
        QAccessibleInterface* card = overlay.card() ? QAccessible::queryAccessibleInterface(overlay.card()) : nullptr;
        return card && card->role() == QAccessible::Dialog ? card->text(QAccessible::Name).toStdString() : "";
    };
    EXPECT_EQ(cardName(), "New dictionary word") << "the dialog a screen reader announces";
    auto* field = view.findChild<QLineEdit*>("addWord.field");
    ASSERT_NE(field, nullptr);
    field->setText(QString::fromUtf8("Orvel\tpasted"));
    view.findChild<QAbstractButton*>("addWord.save")->click();
    QApplication::processEvents();
    auto* problem = view.findChild<QLabel*>("card.problem");
    ASSERT_NE(problem, nullptr) << "the card stays open";
    EXPECT_TRUE(problem->isVisibleTo(&view));
    EXPECT_EQ(problem->text().toStdString(), "A word can't hold a tab or a line break");
    EXPECT_TRUE(session->model()->words().empty());
    view.findChild<QAbstractButton*>("addWord.cancel")->click();
    QApplication::processEvents();
    testsupport::flushDeletions();

    view.findChild<QAbstractButton*>("dictionary.segment.rules")->click();
    QApplication::processEvents();
    view.findChild<QAbstractButton*>("dictionary.new")->click();
    QApplication::processEvents();
    EXPECT_EQ(cardName(), "Add a rewrite rule");
    view.findChild<QLineEdit*>("addRule.trigger")->setText("my address");
    view.findChild<QLineEdit*>("addRule.replacement")->setText(QString::fromUtf8("Ada\tRoom 4\nLondon"));
    view.findChild<QAbstractButton*>("addRule.save")->click();
    QApplication::processEvents();
    ASSERT_EQ(session->model()->rules().size(), 1u);
    EXPECT_EQ(session->model()->rules()[0].replacementText, "Ada\tRoom 4\nLondon");
}

// Return on a focused Cancel stored the word (and the rule) the user cancelled, and on the Pin box
// it saved too: a shortcut on the whole card took the key before the focused control. Return now
// presses the focused button, toggles the box, and runs the card's default only from a field; and
// the default button's face is not the ring a focused Cancel wears.
TEST_F(DictionaryPageTest, ReturnPressesTheFocusedControlAndInAFieldTheDefault) {
    auto session = openSession();
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    windowkit::ShellModalOverlay overlay(modals_, &view);
    show(view);
    QApplication::setActiveWindow(&view);
    const auto press = [](Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Tab ? "\t" : "\r");
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Tab ? "\t" : "\r");
        QApplication::sendEvent(target, &down);
        QApplication::sendEvent(target, &up);
        QApplication::processEvents();
    };
    // Tabs from the card's first field until `name` holds the focus, as a keyboard user would.
    const auto tabTo = [&](const char* name) {
        for (int i = 0; i < 8 && QApplication::focusWidget() && QApplication::focusWidget()->objectName() != name; ++i)
            press(Qt::Key_Tab);
        ASSERT_TRUE(QApplication::focusWidget());
        ASSERT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
    };
    const auto open = [&](const char* segment, const char* field) {
        view.findChild<QAbstractButton*>(segment)->click();
        QApplication::processEvents();
        testsupport::flushDeletions();
        view.findChild<QAbstractButton*>("dictionary.new")->click();
        QApplication::processEvents();
        auto* first = view.findChild<QLineEdit*>(field);
        ASSERT_NE(first, nullptr);
        first->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    };
    const auto cardShown = [&] {
        testsupport::flushDeletions();
        return overlay.card() != nullptr;
    };
    // The share of a button's pixels nearer the accent colour than the window's: a filled face, or
    // a ring round a plain one.
    const auto accentShare = [&view](QWidget& button) {
        const QImage image = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor accent = view.palette().color(QPalette::Active, QPalette::Highlight);
        const QColor ground = view.palette().color(QPalette::Active, QPalette::Window);
        const auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        int near = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgb(image.pixel(x, y));
                if (distance(c, accent) < distance(c, ground)) ++near;
            }
        return double(near) / double(image.width() * image.height());
    };

    open("dictionary.segment.all", "addWord.field");
    view.findChild<QLineEdit*>("addWord.field")->setText("Zorkcancel");
    tabTo("addWord.cancel");
    QWidget& cancel = *view.findChild<QWidget*>("addWord.cancel");
    QWidget& save = *view.findChild<QWidget*>("addWord.save");
    EXPECT_LT(accentShare(cancel), 0.3) << "the focused Cancel wears a ring";
    EXPECT_GT(accentShare(save), 0.5) << "the default is filled, not ringed like the focus";
    press(Qt::Key_Return);
    EXPECT_FALSE(cardShown()) << "Cancel closed the card";
    EXPECT_TRUE(session->model()->words().empty()) << "the cancelled word was stored";

    open("dictionary.segment.all", "addWord.field");
    view.findChild<QLineEdit*>("addWord.field")->setText("Zorkpin");
    tabTo("addWord.pin");
    press(Qt::Key_Return);
    EXPECT_TRUE(view.findChild<QCheckBox*>("addWord.pin")->isChecked()) << "Return toggles the box";
    EXPECT_TRUE(session->model()->words().empty()) << "Return on the box saved";
    view.findChild<QLineEdit*>("addWord.field")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_FALSE(cardShown());
    ASSERT_EQ(session->model()->words().size(), 1u) << "Return in the field saves";
    EXPECT_EQ(session->model()->words()[0].word, "Zorkpin");
    EXPECT_TRUE(session->model()->words()[0].isAlwaysInjected);

    open("dictionary.segment.rules", "addRule.trigger");
    view.findChild<QLineEdit*>("addRule.trigger")->setText("zork cancel");
    view.findChild<QLineEdit*>("addRule.replacement")->setText("Zork");
    tabTo("addRule.cancel");
    press(Qt::Key_Return);
    EXPECT_FALSE(cardShown());
    EXPECT_TRUE(session->model()->rules().empty()) << "the cancelled rule was stored";

    open("dictionary.segment.rules", "addRule.trigger");
    view.findChild<QLineEdit*>("addRule.trigger")->setText("zork save");
    view.findChild<QLineEdit*>("addRule.replacement")->setText("Zork");
    press(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "addRule.replacement")
        << "Return in the trigger moves on";
    press(Qt::Key_Return);
    EXPECT_FALSE(cardShown());
    ASSERT_EQ(session->model()->rules().size(), 1u);
    EXPECT_EQ(session->model()->rules()[0].replacementText, "Zork");
}

// The cards' "?" was a tooltip on an image no key reached. It is a button now, named "About …", that
// Tab reaches and Space opens with the explanation beside it.
TEST_F(DictionaryPageTest, EachCardsHelpIsReachedAndOpenedFromTheKeyboard) {
    auto session = openSession();
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    windowkit::ShellModalOverlay overlay(modals_, &view);
    show(view);
    QApplication::setActiveWindow(&view);
    struct Case {
        const char* segment;
        const char* field;
        const char* name;
        const char* saying;  // a piece of the explanation
    };
    for (const Case& c : {Case{"dictionary.segment.all", "addWord.field", "About Dictionary words", "\u2705"},
                          Case{"dictionary.segment.rules", "addRule.trigger", "About Rewrite rules", "commas"}}) {
        SCOPED_TRACE(c.name);
        view.findChild<QAbstractButton*>(c.segment)->click();
        QApplication::processEvents();
        testsupport::flushDeletions();
        view.findChild<QAbstractButton*>("dictionary.new")->click();
        QApplication::processEvents();
        view.findChild<QLineEdit*>(c.field)->setFocus(Qt::TabFocusReason);
        QAbstractButton* help = nullptr;
        for (int i = 0; i < 6 && !help; ++i) {
            testsupport::pressTab(view);
            if (auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
                focused && focused->accessibleName() == c.name)
                help = focused;
        }
        ASSERT_NE(help, nullptr) << "Tab never reached the help";
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(help, &down);
        QApplication::sendEvent(help, &up);
        for (int i = 0; i < 3; ++i) {
            main_.runUntilIdle();
            QApplication::processEvents();
        }
        bool explained = false;
        for (auto* window : QApplication::topLevelWidgets())
            if (window != &view && window->isVisible())
                for (auto* label : window->findChildren<QLabel*>())
                    if (label->isVisible() && label->text().contains(c.saying)) explained = true;
        EXPECT_TRUE(explained) << "no explanation shown";
        view.findChild<QAbstractButton*>(std::string(c.field).starts_with("addWord") ? "addWord.cancel"
                                                                                     : "addRule.cancel")
            ->click();
        QApplication::processEvents();
        testsupport::flushDeletions();
    }
}

// The page's header, its lists of words and rules and its Undo banner at the window's size, in
// every interface language.
TEST_F(DictionaryPageTest, EveryLabelFitsInEveryLanguage) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        auto session = openSession(language);
        auto* model = session->model();
        ASSERT_EQ(model->addWord("Zephyr", true).kind, dictionary::DictionaryPageModel::AddOutcome::Kind::added);
        ASSERT_EQ(model->addWord("Kubernetes", false).kind, dictionary::DictionaryPageModel::AddOutcome::Kind::added);
        model->addRule("orvel", "Orvel", {});
        DictionaryPageView view(session, main_, {&modals_, nullptr});
        show(view);
        EXPECT_EQ(testsupport::unfittedLabels(view), std::vector<std::string>{}) << "the lists";
        EXPECT_EQ(testsupport::crampedButtons(view), std::vector<std::string>{}) << "the lists";
        // The rule's state as a screen reader says it, on the Rules list.
        auto* rulesSegment = view.findChild<QAbstractButton*>("dictionary.segment.rules");
        ASSERT_NE(rulesSegment, nullptr);
        rulesSegment->click();
        QApplication::processEvents();
        QLabel* trigger = nullptr;
        for (auto* label : view.findChildren<QLabel*>())
            if (label->accessibleName() == "orvel") trigger = label;
        ASSERT_NE(trigger, nullptr);
        const std::map<std::string, const char*> ruleOn = {
            {"en", "On"}, {"de", "An"}, {"fr", "Activée"}, {"ru", "Вкл."}};
        if (const auto on = ruleOn.find(language); on != ruleOn.end()) {
            EXPECT_EQ(trigger->accessibleDescription().toStdString(), on->second);
        }
        view.findChild<QAbstractButton*>("dictionary.segment.all")->click();
        QApplication::processEvents();
        testsupport::flushDeletions();
        if (auto* add = view.findChild<QAbstractButton*>("dictionary.new")) {
            add->click();
            QApplication::processEvents();
            EXPECT_EQ(testsupport::unfittedLabels(view), std::vector<std::string>{}) << "with the new word's card";
            if (auto* cancel = view.findChild<QAbstractButton*>("addWord.cancel")) cancel->click();
            QApplication::processEvents();
        }
        testsupport::flushDeletions();
        QAbstractButton* remove = nullptr;
        for (auto* button : view.findChildren<QAbstractButton*>("chip.delete"))
            if (button->isVisibleTo(&view)) remove = button;
        ASSERT_NE(remove, nullptr);
        remove->click();
        QApplication::processEvents();
        ASSERT_TRUE(view.banner().current());
        EXPECT_EQ(testsupport::unfittedLabels(view), std::vector<std::string>{}) << "with the Undo banner";
    }
}

// A screen reader's activate (the toggle Qt offers a checkable segment) shows the segment's list as a
// click does.
TEST_F(DictionaryPageTest, ActivatingASegmentAccessiblyShowsItsList) {
    auto session = openSession();
    ASSERT_EQ(session->model()->addWord("Zephyr", false).kind,
              dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    session->model()->addRule("orvel", "Orvel", {});
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);
    const auto shows = [&](const QString& accessibleName) {
        for (auto* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view) && label->accessibleName() == accessibleName) return true;
        return false;
    };
    ASSERT_TRUE(shows("Zephyr"));
    auto* rules = view.findChild<QAbstractButton*>("dictionary.segment.rules");
    ASSERT_TRUE(testsupport::activateAccessibly(*rules));
    testsupport::flushDeletions();
    EXPECT_TRUE(rules->isChecked());
    // The segments read as page tabs, the shown list's selected.
    for (const char* segment : {"dictionary.segment.all", "dictionary.segment.pinned", "dictionary.segment.rules"}) {
        const auto read = testsupport::readChoice(*view.findChild<QAbstractButton*>(segment));
        EXPECT_EQ(read.role, QAccessible::PageTab) << segment;
        EXPECT_EQ(read.chosen, segment == std::string("dictionary.segment.rules")) << segment;
    }
    EXPECT_TRUE(shows("orvel")) << "the Rules list";
    EXPECT_FALSE(shows("Zephyr"));
    ASSERT_TRUE(testsupport::activateAccessibly(*view.findChild<QAbstractButton*>("dictionary.segment.all")));
    testsupport::flushDeletions();
    EXPECT_TRUE(shows("Zephyr")) << "the All list";
}

// A screen reader's Toggle on a rule's switch, which emits no click, turns the stored rule off.
TEST_F(DictionaryPageTest, ARulesSwitchChangesTheStoredRuleOnItsAccessibleToggle) {
    {
        auto session = openSession();
        session->model()->addRule("orvel", "Orvel", {});
        DictionaryPageView view(session, main_, {&modals_, nullptr});
        show(view);
        ASSERT_TRUE(testsupport::activateAccessibly(*view.findChild<QAbstractButton*>("dictionary.segment.rules")));
        testsupport::flushDeletions();
        auto* rule = view.findChild<QCheckBox*>("rule.switch");
        ASSERT_TRUE(rule && rule->isChecked());
        ASSERT_TRUE(testsupport::doAccessibleAction(*rule, QAccessibleActionInterface::toggleAction()));
        main_.runUntilIdle();
        QApplication::processEvents();
        testsupport::flushDeletions();
        auto* shown = view.findChild<QCheckBox*>("rule.switch");
        ASSERT_TRUE(shown);
        EXPECT_FALSE(shown->isChecked()) << "the rebuilt row shows the rule off";
    }
    auto reread = openSession();
    ASSERT_EQ(reread->model()->rules().size(), 1u);
    EXPECT_FALSE(reread->model()->rules().front().isEnabled) << "the store holds the rule off";
}

// In the pseudo language every text of each list of the page is looked up, around the user's words.
// Every button Tab reaches shows when it holds the focus, on each of the page's lists.
TEST_F(DictionaryPageTest, EveryButtonShowsTheFocus) {
    auto session = openSession();
    ASSERT_EQ(session->model()->addWord("Zephyr", true).kind, dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    session->model()->addRule("orvel", "Orvel", {});
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);
    for (const char* segment : {"dictionary.segment.all", "dictionary.segment.pinned", "dictionary.segment.rules"}) {
        SCOPED_TRACE(segment);
        auto* button = view.findChild<QAbstractButton*>(segment);
        ASSERT_NE(button, nullptr);
        button->click();
        QApplication::processEvents();
        testsupport::flushDeletions();
        EXPECT_EQ(testsupport::buttonsHidingTheFocus(view), std::vector<std::string>{});
    }
}

TEST_F(DictionaryPageTest, EveryTextShownIsLookedUp) {
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    auto session = openSession();
    auto* model = session->model();
    ASSERT_EQ(model->addWord("Zephyr", true).kind, dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    model->addRule("orvel", "Orvel", {});
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    show(view);
    const std::set<QString> userWords = {"Zephyr", "orvel", "Orvel"};
    for (const char* segment : {"dictionary.segment.all", "dictionary.segment.pinned", "dictionary.segment.rules"}) {
        SCOPED_TRACE(segment);
        auto* button = view.findChild<QAbstractButton*>(segment);
        ASSERT_NE(button, nullptr);
        button->click();
        QApplication::processEvents();
        testsupport::flushDeletions();
        EXPECT_EQ(testsupport::unmarkedTexts(view, userWords), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unnamedTabStops(view), std::vector<std::string>{}) << "nothing unnamed takes the focus";
    }
}

// The page's other windows in the pseudo language: the new word's and the new rule's cards (each
// with its refusal shown), the Undo banner, and the alert an Undo that cannot put the word back
// raises.
TEST_F(DictionaryPageTest, EveryTextOfItsCardsBannerAndAlertsIsLookedUp) {
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    auto session = openSession();
    ASSERT_EQ(session->model()->addWord("Zephyr", false).kind,
              dictionary::DictionaryPageModel::AddOutcome::Kind::added);
    DictionaryPageView view(session, main_, {&modals_, nullptr});
    windowkit::ShellModalOverlay overlay(modals_, &view);
    show(view);
    // The add-word card's example words are entries as a user would write them, never translated.
    const std::set<QString> userWords = {"Zephyr", "12345", "Muenchen Hbf", "handoff"};

    view.findChild<QAbstractButton*>("dictionary.new")->click();
    QApplication::processEvents();
    ASSERT_NE(overlay.card(), nullptr);
    EXPECT_EQ(testsupport::unmarkedTexts(*overlay.card(), userWords), std::vector<std::string>{}) << "the word's card";
    view.findChild<QLineEdit*>("addWord.field")->setText("Zephyr\tpasted");
    view.findChild<QAbstractButton*>("addWord.save")->click();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::unmarkedTexts(*overlay.card(), userWords), std::vector<std::string>{})
        << "the word's card refusing";
    view.findChild<QAbstractButton*>("addWord.cancel")->click();
    QApplication::processEvents();
    testsupport::flushDeletions();

    view.findChild<QAbstractButton*>("dictionary.segment.rules")->click();
    QApplication::processEvents();
    view.findChild<QAbstractButton*>("dictionary.new")->click();
    QApplication::processEvents();
    ASSERT_NE(overlay.card(), nullptr);
    EXPECT_EQ(testsupport::unmarkedTexts(*overlay.card(), userWords), std::vector<std::string>{}) << "the rule's card";
    view.findChild<QLineEdit*>("addRule.trigger")->setText("12345");
    view.findChild<QLineEdit*>("addRule.replacement")->setText("Zephyr");
    view.findChild<QAbstractButton*>("addRule.save")->click();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::unmarkedTexts(*overlay.card(), userWords), std::vector<std::string>{})
        << "the rule's card refusing";
    modals_.dismiss();
    QApplication::processEvents();
    testsupport::flushDeletions();

    view.findChild<QAbstractButton*>("dictionary.segment.all")->click();
    QApplication::processEvents();
    testsupport::flushDeletions();
    QAbstractButton* remove = nullptr;
    for (auto* button : view.findChildren<QAbstractButton*>("chip.delete"))
        if (button->isVisibleTo(&view)) remove = button;
    ASSERT_NE(remove, nullptr);
    remove->click();
    QApplication::processEvents();
    ASSERT_TRUE(view.banner().current());
    EXPECT_EQ(testsupport::unmarkedTexts(view, userWords), std::vector<std::string>{}) << "with the Undo banner";

    gate_->running = true;  // the re-add is refused
    view.banner().performUndo();
    QApplication::processEvents();
    QMessageBox* alert = testsupport::shownWindow<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(testsupport::unmarkedTexts(*alert, userWords), std::vector<std::string>{}) << "the alert";
    alert->close();
}

}  // namespace
}  // namespace orvel::mainwindow
