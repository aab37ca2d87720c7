// The card views in process: the hand deals and opens cards, and the backs reach the deck as a user
// would drive them (chips and Submit, the bug form with a chosen screenshot, Save image and Put away).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QImageReader>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollArea>
#include <QScreen>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>

#include <chrono>

#include "app/homecards/card_layouts.h"
#include "app/homecards/qt/home_card_hand_view.h"
#include "app/homecards/qt/home_card_views.h"
#include "app/text/interface_text.h"
#include "app/windowkit/qt/interface_file_dialog.h"
#include "testsupport/accessible_action.h"
#include "testsupport/eventually.h"
#include "testsupport/tab_order.h"
#include "testsupport/unmarked_texts.h"

namespace orvel::homecards {
namespace {

struct Source final : HomeCardFactsSource {
    std::shared_ptr<void> subscribe(std::function<void(HomeCardFacts)> r) override {
        r({12000});
        return std::make_shared<int>(0);
    }
};

struct Tasks final : HomeCardTasks {
    std::vector<std::vector<QuestionAnswer>> answers;
    std::vector<BugReport> reports;
    // When holding, bug reports wait for the test to answer them.
    bool hold = false;
    bool serviceSetUp = true;
    bool canSend() const { return serviceSetUp; }
    std::vector<std::function<void(std::optional<BugReportRefusal>)>> waiting;
    void submitAnswers(int, std::vector<QuestionAnswer> a,
                       std::function<void(std::optional<AnswersRefusal>)> done) override {
        answers.push_back(a);
        done(std::nullopt);
    }
    void sendBugReport(BugReport r, std::function<void(std::optional<BugReportRefusal>)> done) override {
        reports.push_back(r);
        if (hold)
            waiting.push_back(std::move(done));
        else
            done(std::nullopt);
    }
};

struct Views : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "views";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    runtime::InMemorySettingsStore defaults;
    Source source;
    std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
    HomeCardDeck deck{defaults, [] { return std::optional<int>(1); }, [](auto done) { done(Bytes{'d'}); }};
    QTemporaryDir dir;
    QWidget window;
    HomeCardHandView* hand = nullptr;
    HomeCardOverlayView* overlay = nullptr;
    QString savedTo;
    std::chrono::steady_clock::time_point now{};
    bool reduceMotion = true;

    HomeCardMotion motion() {
        HomeCardMotion m;
        m.now = [this] { return now; };
        m.reduceMotion = [this] { return reduceMotion; };
        return m;
    }

    void SetUp() override {
        deck.follow(tasks, source);
        window.resize(900, 600);
        build();
        window.show();
    }
    // The hand and the overlay, made afresh in the interface language now in use.
    void build() {
        delete hand;
        delete overlay;
        hand = new HomeCardHandView(deck, &window, motion());
        hand->setGeometry(QRect(QPoint(100, 600 - hand->sizeHint().height()), hand->sizeHint()));
        HomeCardViewHooks hooks;
        hooks.chooseImages = [this](QWidget*) {
            QImage image(300, 200, QImage::Format_RGB32);
            image.fill(Qt::blue);
            const QString path = dir.filePath("shot.png");
            image.save(path);
            return QStringList{path};
        };
        hooks.chooseSaveFile = [this](QWidget*, const QString& proposed) { return savedTo = dir.filePath(proposed); };
        hooks.motion = motion();
        overlay = new HomeCardOverlayView(deck, hooks, &window);
        hand->show();
    }
    void open(std::size_t position) { QTest::mouseClick(hand, Qt::LeftButton, {}, hand->restingCentre(position)); }
    template <class W>
    W* find(const char* name) {
        return overlay->sheet() ? overlay->sheet()->findChild<W*>(name) : nullptr;
    }
};

TEST_F(Views, HandShowsTheDealtCardsAndAClickOpensOne) {
    ASSERT_EQ(deck.hand().size(), 3u);
    EXPECT_EQ(hand->cardAt(hand->restingCentre(2)), HomeCardKind::bugReport());
    open(1);
    ASSERT_TRUE(deck.opened());
    EXPECT_EQ(deck.opened()->kind, HomeCardKind::questions(1));
    EXPECT_TRUE(overlay->isVisible());
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_FALSE(deck.opened());
    EXPECT_FALSE(overlay->isVisible());
}

// Without a mouse: each dealt card is a control of its own, named by its title, reached by Tab
// from the one before and opened with Enter or Space; a screen reader's press opens it too.
TEST_F(Views, EachCardIsReachedByTabAndOpensWithEnterOrSpace) {
    std::vector<QAbstractButton*> cards;
    for (const auto& card : deck.hand()) {
        auto* key = hand->findChild<QAbstractButton*>(QString::fromStdString("homeCard." + card.kind.identifier()));
        ASSERT_NE(key, nullptr) << card.kind.identifier();
        EXPECT_EQ(key->accessibleName().toStdString(), HomeCardText::title(card.kind));
        EXPECT_TRUE(key->focusPolicy() & Qt::TabFocus);
        cards.push_back(key);
    }
    ASSERT_EQ(cards.size(), 3u);
    QApplication::setActiveWindow(&window);
    cards[0]->setFocus();
    ASSERT_TRUE(cards[0]->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(cards[1]->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(cards[2]->hasFocus());
    QTest::keyClick(cards[2], Qt::Key_Return);
    ASSERT_TRUE(deck.opened());
    EXPECT_EQ(deck.opened()->kind, deck.hand()[2].kind);
    deck.setOpened(std::nullopt);
    QTest::keyClick(cards[1], Qt::Key_Space);
    ASSERT_TRUE(deck.opened());
    EXPECT_EQ(deck.opened()->kind, deck.hand()[1].kind);
    deck.setOpened(std::nullopt);
    ASSERT_TRUE(testsupport::activateAccessibly(*cards[0]));
    // Qt presses a button for assistive technology as an animated click, a moment later.
    ASSERT_TRUE(testsupport::eventually([&] {
        QApplication::processEvents();
        return deck.opened().has_value();
    }));
    EXPECT_EQ(deck.opened()->kind, deck.hand()[0].kind);
}

TEST_F(Views, TheOpenCardDimsTheHandAndStaysUnderTheModalLayer) {
    delete overlay;
    // The hand lies in a scrolling page, as on Home.
    auto* page = new QScrollArea(&window);
    page->setGeometry(window.rect());
    page->setWidget(new QLabel("Home"));
    page->show();
    QApplication::processEvents();
    hand->setParent(page->viewport());
    hand->setGeometry(QRect(QPoint(100, page->viewport()->height() - hand->sizeHint().height()), hand->sizeHint()));
    hand->show();
    auto* modal = new QWidget(&window);
    modal->setGeometry(0, 0, 40, 40);
    window.show();
    modal->show();
    auto* overlayUnder = new HomeCardOverlayView(deck, {}, &window, modal);
    overlay = overlayUnder;
    const QPoint onHand = hand->mapTo(&window, hand->restingCentre(0));
    QApplication::processEvents();
    const QColor before = window.grab().toImage().pixelColor(onHand);
    open(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EXPECT_LT(window.grab().toImage().pixelColor(onHand).lightness(), before.lightness() - 30);
    // What the window system is given, not a fresh rendering: the hand repainting itself (its
    // pointer leaves) stays under the dimming.
    QTest::mouseMove(hand, hand->restingCentre(0));
    QTest::qWait(50);
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    EXPECT_LT(shown.pixelColor(onHand).lightness(), before.lightness() - 30);
    EXPECT_EQ(window.childAt(QPoint(20, 20)), modal);
    const auto siblings = window.children();
    EXPECT_LT(siblings.indexOf(overlayUnder), siblings.indexOf(modal));
}

TEST_F(Views, SurveyNeedsOneChipPerQuestionThenLeavesTheHand) {
    open(1);
    auto* submit = [&] {
        for (auto* b : overlay->sheet()->findChildren<QPushButton*>())
            if (b->text() == "Submit") return b;
        return static_cast<QPushButton*>(nullptr);
    }();
    ASSERT_TRUE(submit);
    find<QPushButton>("chip-source-search")->click();
    find<QPushButton>("chip-reason-free")->click();
    EXPECT_FALSE(submit->isEnabled());
    find<QPushButton>("chip-field-studies")->click();
    find<QPushButton>("chip-field-other")->click();
    ASSERT_TRUE(submit->isEnabled());
    submit->click();
    ASSERT_EQ(tasks->answers.size(), 1u);
    EXPECT_EQ(tasks->answers[0],
              (std::vector<QuestionAnswer>{{"source", "search"}, {"reason", "free"}, {"field", "other"}}));
    EXPECT_EQ(defaults.object("homeCards.answeredRounds"), runtime::SettingsValue(runtime::SettingsArray{1}));
    EXPECT_EQ(deck.hand().size(), 2u);
}

// The answers read as check boxes though one stands for the others, and Return on a focused answer
// or on Submit did nothing. They are radio buttons now, and the keys press what holds the focus.
TEST_F(Views, SurveyIsAnsweredWithReturnAndItsAnswersAreRadioButtons) {
    open(1);
    QApplication::setActiveWindow(overlay->sheet()->window());
    const auto pressReturn = [](QWidget* control) {
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control, Qt::Key_Return);
    };
    for (const char* chip : {"chip-source-search", "chip-reason-free", "chip-field-other"}) {
        SCOPED_TRACE(chip);
        auto* answer = find<QPushButton>(chip);
        ASSERT_TRUE(answer);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(answer);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->role(), QAccessible::RadioButton);
        pressReturn(answer);
        EXPECT_TRUE(answer->isChecked());
    }
    QPushButton* submit = nullptr;
    for (auto* b : overlay->sheet()->findChildren<QPushButton*>())
        if (b->text() == "Submit") submit = b;
    ASSERT_TRUE(submit && submit->isEnabled());
    pressReturn(submit);
    ASSERT_EQ(tasks->answers.size(), 1u);
    EXPECT_EQ(tasks->answers[0],
              (std::vector<QuestionAnswer>{{"source", "search"}, {"reason", "free"}, {"field", "other"}}));
}

// Tab reached "Attach diagnostics" before "Add screenshot" above it: the attachments are made again
// after the form, and went to the end of the order. Tab now follows the sheet down, also after a
// screenshot is added.
TEST_F(Views, TheBugReportIsWalkedByTabAsItStandsOnScreen) {
    open(2);
    QApplication::setActiveWindow(overlay->sheet()->window());
    QPushButton* close = nullptr;  // the sheet's first control, at its top
    for (auto* button : overlay->sheet()->findChildren<QPushButton*>())
        if (button->accessibleName() == "Close") close = button;
    ASSERT_TRUE(close);
    EXPECT_EQ(testsupport::tabStepsAgainstTheScreen(*overlay->sheet(), *close), std::vector<std::string>{});
    find<QPushButton>("addScreenshot")->click();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::tabStepsAgainstTheScreen(*overlay->sheet(), *close), std::vector<std::string>{})
        << "with a screenshot";
}

TEST_F(Views, BugReportSendsTheFormWithAChosenScreenshot) {
    open(2);
    auto* send = find<QPushButton>("send");
    ASSERT_TRUE(send);
    find<QLineEdit>("email")->setText("anna@example");
    find<QPlainTextEdit>("description")->setPlainText("   ");
    EXPECT_FALSE(send->isEnabled());
    find<QPlainTextEdit>("description")->setPlainText("The cursor jumped.");
    EXPECT_FALSE(send->isEnabled());  // implausible address
    find<QLineEdit>("email")->setText("anna@example.org");
    find<QPushButton>("addScreenshot")->click();
    ASSERT_TRUE(send->isEnabled());
    send->click();
    ASSERT_EQ(tasks->reports.size(), 1u);
    EXPECT_EQ(tasks->reports[0].screenshots.size(), 1u);
    EXPECT_EQ(tasks->reports[0].diagnostics, Bytes{'d'});
    EXPECT_TRUE(overlay->sheet()->findChild<QWidget*>("thanks"));
}

// No feedback service in this build: the cards say so up front, send nothing, and copy instead.
TEST_F(Views, WithoutAServiceTheCardsCopyInsteadOfSending) {
    tasks->serviceSetUp = false;
    open(1);
    ASSERT_TRUE(find<QLabel>("note"));
    EXPECT_TRUE(find<QLabel>("note")->text().contains("not set up")) << find<QLabel>("note")->text().toStdString();
    for (const char* chip : {"chip-source-search", "chip-reason-free", "chip-field-other"})
        find<QPushButton>(chip)->click();
    auto* copyAnswers = find<QPushButton>("copyAnswers");
    ASSERT_TRUE(copyAnswers);
    ASSERT_TRUE(copyAnswers->isEnabled());
    QApplication::clipboard()->clear();
    copyAnswers->click();
    EXPECT_TRUE(tasks->answers.empty());
    EXPECT_EQ(deck.hand().size(), 3u) << "the round stays open";
    EXPECT_TRUE(QApplication::clipboard()->text().contains("round 1"))
        << QApplication::clipboard()->text().toStdString();

    deck.setOpened(std::nullopt);
    open(2);
    ASSERT_TRUE(find<QLabel>("problem"));
    EXPECT_TRUE(find<QLabel>("problem")->text().contains("not set up"));
    find<QPlainTextEdit>("description")->setPlainText("The cursor jumped.");
    find<QLineEdit>("email")->setText("anna@example.org");
    auto* copyReport = find<QPushButton>("copyReport");
    ASSERT_TRUE(copyReport);
    ASSERT_TRUE(copyReport->isEnabled());
    copyReport->click();
    EXPECT_TRUE(tasks->reports.empty());
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("The cursor jumped.") && copied.contains("anna@example.org")) << copied.toStdString();
    EXPECT_FALSE(overlay->sheet()->findChild<QWidget*>("thanks"));
}

// In the pseudo language every text of the hand and of each card's back is looked up, the notes of a
// build without a feedback service included.
TEST_F(Views, EveryTextShownIsLookedUp) {
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    tasks->serviceSetUp = false;
    build();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::unmarkedTexts(window), std::vector<std::string>{});
    for (std::size_t position : {0u, 1u, 2u}) {
        SCOPED_TRACE(position);
        deck.setOpened(std::nullopt);
        open(position);
        ASSERT_TRUE(deck.opened() && overlay->sheet());
        QApplication::processEvents();
        EXPECT_EQ(testsupport::unmarkedTexts(*overlay->sheet()), std::vector<std::string>{});
    }
}

// To a screen reader an open card is a dialog named by the card's title, not a filler of the page.
TEST_F(Views, AnOpenCardIsADialogNamedByItsTitle) {
    for (std::size_t position : {0u, 1u, 2u}) {
        SCOPED_TRACE(position);
        deck.setOpened(std::nullopt);
        open(position);
        ASSERT_TRUE(deck.opened() && overlay->sheet());
        QApplication::processEvents();
        QAccessibleInterface* sheet = QAccessible::queryAccessibleInterface(overlay->sheet());
        EXPECT_EQ(sheet->role(), QAccessible::Dialog);
        EXPECT_EQ(sheet->text(QAccessible::Name).toStdString(), HomeCardText::title(deck.opened()->kind));
    }
}

// The names of the files Qt's own file dialog lists in a folder under a filter.
std::string listedFiles(const QString& filter, const QString& folder) {
    QFileDialog dialog(nullptr, "files", folder);
    windowkit::useInterfaceLanguage(dialog);
    dialog.setNameFilter(filter);
    dialog.show();
    auto* rows = dialog.proxyModel();
    auto* files = qobject_cast<QFileSystemModel*>(rows->sourceModel());
    const QModelIndex root = rows->mapFromSource(files->index(folder));
    // The file list reads the folder on a thread of its own; the folder below the files comes last.
    testsupport::eventually([&] {
        QApplication::processEvents();
        for (int row = 0; row < rows->rowCount(root); ++row)
            if (rows->index(row, 0, root).data().toString() == "zz-last") return true;
        return false;
    });
    QStringList names;
    for (int row = 0; row < rows->rowCount(root); ++row) names << rows->index(row, 0, root).data().toString();
    names.sort();
    return names.join(' ').toStdString();
}

// In every interface language the screenshot dialog lists the PNG and JPEG files, the milestone's
// save dialog the PNG files: the patterns stay whole whatever the translation does with the name.
TEST_F(Views, TheFileDialogsListTheFilesTheirFiltersNameInEveryLanguage) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const char* name : {"photo.png", "photo.jpg", "photo.jpeg", "notes.txt", "shot.PNG.txt"})
        QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("zz-last");
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        EXPECT_EQ(listedFiles(screenshotFileFilter(), dir.path()), "photo.jpeg photo.jpg photo.png zz-last");
        EXPECT_EQ(listedFiles(milestoneFileFilter(), dir.path()), "photo.png zz-last");
    }
}

TEST_F(Views, AnImagePasteCountsOnlyWhileTheCardsWindowIsActive) {
    open(2);
    auto* description = find<QPlainTextEdit>("description");
    ASSERT_TRUE(description);
    const auto chips = [&] {
        QStringList names;
        for (auto* c : overlay->sheet()->findChildren<QWidget*>("chip")) names << c->accessibleName();
        return names;
    };
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::green);
    QApplication::clipboard()->setImage(image);

    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isActiveWindow(); }));
    QTest::keyClick(description, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(chips().isEmpty());

    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
    QTest::keyClick(description, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(chips(), QStringList{"Pasted image 1"});
    EXPECT_TRUE(description->toPlainText().isEmpty());  // the image did not land as text

    // A board whose owner has quit offers no format at all: the paste takes nothing.
    QApplication::clipboard()->setMimeData(new QMimeData);
    QTest::keyClick(description, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(chips(), QStringList{"Pasted image 1"});
    EXPECT_TRUE(description->toPlainText().isEmpty());
}

TEST_F(Views, AnOpenedCardTurnsFromItsFrontToItsBackUnlessMotionIsReduced) {
    using namespace std::chrono;
    reduceMotion = false;
    open(2);
    ASSERT_TRUE(overlay->sheet());
    EXPECT_EQ(overlay->turnProgress(), 0.0);
    EXPECT_FALSE(overlay->sheet()->isVisible());  // drawn turning, not yet live
    const QRect sheet = overlay->sheet()->geometry();
    const auto pixel = [&](QPoint at) { return overlay->grab().toImage().pixelColor(at); };
    const QPoint lowerMiddle = sheet.center() + QPoint(0, sheet.height() / 6);
    const QPoint nearCorner = sheet.topLeft() + QPoint(8, 8);
    // Early on, the small front faces the user; the sheet's corner is still the dimmed window.
    now += duration_cast<steady_clock::duration>(duration<double>(0.1 * 0.52));
    ASSERT_LT(*overlay->turnProgress(), 0.5);
    EXPECT_EQ(pixel(lowerMiddle), QColor(0xFB, 0xFA, 0xF7));
    const QColor dim = pixel(nearCorner);
    EXPECT_LT(dim.lightness(), 200);
    // Past the half, the back shows instead of the front.
    now += duration_cast<steady_clock::duration>(duration<double>(0.3 * 0.52));
    ASSERT_GT(*overlay->turnProgress(), 0.5);
    EXPECT_NE(pixel(lowerMiddle), QColor(0xFB, 0xFA, 0xF7));
    // At the end the live back takes over.
    now += seconds(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->sheet()->isVisible(); }));
    EXPECT_EQ(overlay->turnProgress(), 1.0);
    EXPECT_GT(pixel(nearCorner).lightness(), 240);

    // Opening again replays the turn; with Reduce Motion the back is there at once.
    deck.setOpened(std::nullopt);
    open(2);
    EXPECT_EQ(overlay->turnProgress(), 0.0);
    deck.setOpened(std::nullopt);
    reduceMotion = true;
    open(2);
    EXPECT_EQ(overlay->turnProgress(), 1.0);
    EXPECT_TRUE(overlay->sheet()->isVisible());
    EXPECT_NE(pixel(lowerMiddle), QColor(0xFB, 0xFA, 0xF7));
}

TEST_F(Views, HoveringRaisesACardWithAnEaseOutOrAtOnceWithReduceMotion) {
    using namespace std::chrono;
    reduceMotion = false;
    const HomeCardKind survey = HomeCardKind::questions(1);
    QTest::mouseMove(hand, hand->restingCentre(1));
    ASSERT_EQ(hand->pointer(), survey);
    EXPECT_EQ(hand->raisedAmount(survey), 0);
    now += milliseconds(40);
    const double early = hand->raisedAmount(survey);
    EXPECT_GT(early, 0.25);  // ease-out: more than a quarter after a quarter of the time
    EXPECT_LT(early, 1);
    now += milliseconds(200);
    EXPECT_EQ(hand->raisedAmount(survey), 1);
    // Straight onto the neighbour: it rises while the first lowers the same way.
    QTest::mouseMove(hand, hand->restingCentre(2));
    EXPECT_EQ(hand->pointer(), HomeCardKind::bugReport());
    EXPECT_EQ(hand->raisedAmount(survey), 1);
    now += milliseconds(200);
    EXPECT_EQ(hand->raisedAmount(survey), 0);
    EXPECT_EQ(hand->raisedAmount(HomeCardKind::bugReport()), 1);
    // With Reduce Motion a card jumps.
    reduceMotion = true;
    QTest::mouseMove(hand, hand->restingCentre(0));
    EXPECT_EQ(hand->raisedAmount(HomeCardKind::milestone(10000)), 1);
    EXPECT_EQ(hand->raisedAmount(HomeCardKind::bugReport()), 0);
}

// A card raised by the keyboard focus carries its focus ring up with it, and when the focus leaves,
// the hand looks as it did before: what the window system is shown, in a scrolling page as on
// Home, with no compositor to hide a stale paint.
TEST_F(Views, AFocusedCardsRingRisesWithItAndLeavesNoTrail) {
    auto* page = new QScrollArea(&window);
    page->setGeometry(window.rect());
    page->setWidget(new QLabel("Home"));
    page->show();
    hand->setParent(page->viewport());
    hand->setGeometry(QRect(QPoint(100, page->viewport()->height() - hand->sizeHint().height()), hand->sizeHint()));
    hand->show();
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->setGeometry(0, 0, 120, 24);
    elsewhere->show();
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto shown = [&] {
        QApplication::processEvents();
        return window.screen()->grabWindow(window.winId()).toImage();
    };
    const QRect area(hand->mapTo(&window, QPoint(0, 0)), hand->size());
    elsewhere->setFocus();
    const QImage atRest = shown().copy(area);

    auto* key =
        hand->findChild<QAbstractButton*>(QString::fromStdString("homeCard." + deck.hand()[1].kind.identifier()));
    ASSERT_NE(key, nullptr);
    const QRect rest = key->geometry();  // in the hand
    const QColor ring = key->palette().color(QPalette::Highlight);
    const auto isRing = [&](QColor c) {
        return std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) <
               40;
    };
    key->setFocus();
    ASSERT_EQ(hand->raisedAmount(deck.hand()[1].kind), 1);  // at once: Reduce Motion
    const QImage raised = shown().copy(area);
    // Down the card's middle, the ring's top edge is where the raised card's top is, above the rest.
    std::optional<int> ringTop;
    for (int y = 0; y < raised.height() && !ringTop; ++y)
        if (isRing(raised.pixelColor(rest.center().x(), y))) ringTop = y;
    ASSERT_TRUE(ringTop) << "no focus ring drawn";
    EXPECT_LT(*ringTop, rest.top() - 4) << "the ring stayed where the card rested (top " << rest.top() << ")";

    elsewhere->setFocus();
    ASSERT_EQ(hand->raisedAmount(deck.hand()[1].kind), 0);
    const QImage after = shown().copy(area);
    int differ = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) differ += after.pixel(x, y) != atRest.pixel(x, y);
    EXPECT_EQ(differ, 0) << "pixels the lowered card left painted";
}

// Drops onto the bug form as the window system delivers them.
bool dropOn(QWidget* target, QMimeData* mime) {
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(Views, BugFormTakesDroppedFilesAndImagesAsRemovableChips) {
    open(2);
    auto* form = find<QWidget>("form");
    auto* shotProblem = find<QLabel>("shotProblem");
    ASSERT_TRUE(form && shotProblem);
    const auto chips = [&] {
        QStringList names;
        for (auto* c : overlay->sheet()->findChildren<QWidget*>("chip")) names << c->accessibleName();
        return names;
    };
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(dir.filePath("one.png"));
    QFile pdf(dir.filePath("paper.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4 nothing here");
    pdf.close();
    QFile big(dir.filePath("big.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(12'000'000));
    big.close();

    // A drag over the form lights the description's border in the card's accent.
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir.filePath("one.png"))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(form, &enter);
        EXPECT_TRUE(find<QPlainTextEdit>("description")->styleSheet().contains("#c2502a"));
        QDragLeaveEvent leave;
        QApplication::sendEvent(form, &leave);
        EXPECT_FALSE(find<QPlainTextEdit>("description")->styleSheet().contains("#c2502a"));
    }
    // A text drag is not the form's.
    {
        QMimeData text;
        text.setText("words");
        EXPECT_FALSE(dropOn(form, &text));
    }
    // Files in order: the PNG is taken, the PDF refused by its signature (the line tells the last).
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir.filePath("one.png")), QUrl::fromLocalFile(dir.filePath("paper.pdf"))});
        EXPECT_TRUE(dropOn(form, &mime));
    }
    EXPECT_EQ(chips(), QStringList{"one.png"});
    EXPECT_EQ(shotProblem->text(), "Only PNG or JPEG images.");
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir.filePath("big.png"))});
        EXPECT_TRUE(dropOn(form, &mime));
    }
    EXPECT_EQ(shotProblem->text(), "An image may be at most 10 MB.");
    // Image data from another application is named by its number; onto the description too.
    {
        QMimeData mime;
        mime.setImageData(image);
        EXPECT_TRUE(dropOn(find<QPlainTextEdit>("description")->viewport(), &mime));
    }
    EXPECT_EQ(chips(), (QStringList{"one.png", "Pasted image 1"}));
    EXPECT_TRUE(shotProblem->isHidden());
    EXPECT_FALSE(overlay->sheet()->findChild<QWidget*>("hint"));

    // Removing a chip clears a shown problem; a fourth image finds no room.
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir.filePath("big.png"))});
        dropOn(form, &mime);
    }
    ASSERT_FALSE(shotProblem->isHidden());
    QPushButton* remove = nullptr;
    for (auto* b : overlay->sheet()->findChildren<QPushButton*>("remove"))
        if (b->accessibleName() == "Remove one.png") remove = b;
    ASSERT_TRUE(remove);
    remove->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chips() == QStringList{"Pasted image 1"}; }));
    EXPECT_TRUE(shotProblem->isHidden());
    for (int i = 0; i < 3; ++i) {
        QMimeData mime;
        mime.setImageData(image);
        dropOn(form, &mime);
    }
    EXPECT_EQ(chips(), (QStringList{"Pasted image 1", "Pasted image 2", "Pasted image 3"}));
    EXPECT_FALSE(find<QPushButton>("addScreenshot")->isEnabled());
}

TEST_F(Views, BugFormSendsOnceShowsProgressAndKeepsTheFormAfterARefusal) {
    tasks->hold = true;
    open(2);
    auto* send = find<QPushButton>("send");
    auto* progress = find<QWidget>("progress");
    auto* problem = find<QLabel>("problem");
    ASSERT_TRUE(send && progress && problem);
    find<QPlainTextEdit>("description")->setPlainText("  It froze.\n");
    EXPECT_FALSE(send->isEnabled());  // the e-mail address is required
    find<QLineEdit>("email")->setText("anna@example.org");
    ASSERT_TRUE(send->isEnabled());
    send->click();
    send->click();
    ASSERT_EQ(tasks->reports.size(), 1u);
    EXPECT_EQ(tasks->reports[0].description, "  It froze.\n");  // as typed
    EXPECT_FALSE(progress->isHidden());
    EXPECT_FALSE(send->isEnabled());
    find<QCheckBox>("diagnostics")->setChecked(false);  // too late for this report
    EXPECT_EQ(tasks->reports[0].diagnostics, Bytes{'d'});

    tasks->waiting.back()(BugReportRefusal::tooLarge);
    EXPECT_TRUE(progress->isHidden());
    EXPECT_EQ(problem->text(), "The attachments are too large. Leave out a screenshot and try again.");
    EXPECT_FALSE(problem->isHidden());
    find<QPlainTextEdit>("description")->setPlainText("It froze twice.");
    EXPECT_FALSE(problem->isHidden());  // editing keeps the sentence
    send->click();
    EXPECT_TRUE(problem->isHidden());
    ASSERT_EQ(tasks->reports.size(), 2u);
    EXPECT_EQ(tasks->reports[1].diagnostics, std::nullopt);
    tasks->waiting.back()(std::nullopt);
    EXPECT_TRUE(overlay->sheet()->findChild<QWidget*>("thanks"));
}

// A typed description and address were gone after one Escape or a click on the dimmed window: the
// sheet reopened empty. They stay a draft until the report is sent or the user discards it, and the
// sheet opens on its first field, so what the user types at once goes into the form.
TEST_F(Views, ATypedBugReportStaysADraftUntilSentOrDiscardedAndTheSheetOpensOnItsFirstField) {
    const auto openTyping = [&] {
        open(2);
        QApplication::setActiveWindow(overlay->sheet()->window());
        QApplication::processEvents();
        return QApplication::focusWidget();
    };
    const auto typed = [&] {
        return find<QPlainTextEdit>("description")->toPlainText().toStdString() + "|" +
               find<QLineEdit>("email")->text().toStdString();
    };
    const QWidget* focused = openTyping();
    auto* description = find<QPlainTextEdit>("description");
    ASSERT_TRUE(focused && description);
    EXPECT_EQ(focused, description) << "the sheet opened on " << focused->accessibleName().toStdString();
    QTest::keyClicks(description, "The cursor jumped.");
    QTest::keyClick(description, Qt::Key_Tab);
    QTest::keyClicks(find<QLineEdit>("email"), "anna@example.org");
    ASSERT_EQ(typed(), "The cursor jumped.|anna@example.org");

    QTest::keyClick(find<QLineEdit>("email"), Qt::Key_Escape);
    ASSERT_FALSE(deck.opened());
    openTyping();
    EXPECT_EQ(typed(), "The cursor jumped.|anna@example.org") << "after Escape";
    EXPECT_TRUE(find<QPushButton>("send")->isEnabled());
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(4, 4));  // the dimmed window beside the sheet
    ASSERT_FALSE(deck.opened());
    openTyping();
    EXPECT_EQ(typed(), "The cursor jumped.|anna@example.org") << "after a click beside the sheet";

    ASSERT_TRUE(find<QPushButton>("discard"));
    find<QPushButton>("discard")->click();
    ASSERT_FALSE(deck.opened());
    openTyping();
    EXPECT_EQ(typed(), "|") << "after Discard";
    EXPECT_FALSE(find<QPushButton>("discard")->isEnabled()) << "nothing to discard";

    // A refused report keeps the draft; one that reached us leaves none.
    tasks->hold = true;
    find<QPlainTextEdit>("description")->setPlainText("It froze.");
    find<QLineEdit>("email")->setText("anna@example.org");
    find<QPushButton>("send")->click();
    tasks->waiting.back()(BugReportRefusal::failed);
    deck.setOpened(std::nullopt);
    openTyping();
    EXPECT_EQ(typed(), "It froze.|anna@example.org") << "after a refusal";
    find<QPushButton>("send")->click();
    deck.setOpened(std::nullopt);  // closed while it is on its way
    tasks->waiting.back()(std::nullopt);
    openTyping();
    EXPECT_EQ(typed(), "|") << "after the report was sent";

    // The same first stop when the card turns before its back goes live.
    deck.setOpened(std::nullopt);
    reduceMotion = false;
    open(2);
    now += std::chrono::seconds(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->sheet()->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), find<QPlainTextEdit>("description"));
}

TEST_F(Views, MilestoneSavesA784PixelPictureAndPutsItselfAway) {
    open(0);
    QPushButton *save = nullptr, *putAway = nullptr;
    for (auto* b : overlay->sheet()->findChildren<QPushButton*>()) {
        if (b->text() == "Save image") save = b;
        if (b->text() == "Put away") putAway = b;
    }
    ASSERT_TRUE(save && putAway);
    // The picture is read by what it shows.
    auto* picture = overlay->sheet()->findChild<QLabel*>("picture");
    ASSERT_NE(picture, nullptr);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(picture);
    EXPECT_EQ(read->role(), QAccessible::Graphic);
    EXPECT_TRUE(read->text(QAccessible::Name).startsWith("10,000 words dictated with Orvel."))
        << read->text(QAccessible::Name).toStdString();
    // No text of the sheet is read as a blank (its title is left off the screen, not from the reader).
    for (auto* label : overlay->sheet()->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(overlay->sheet())) continue;
        QAccessibleInterface* text = QAccessible::queryAccessibleInterface(label);
        ASSERT_TRUE(text);
        EXPECT_FALSE(text->text(QAccessible::Name).trimmed().isEmpty()) << label->objectName().toStdString();
    }
    save->click();
    EXPECT_TRUE(savedTo.endsWith("Orvel 10000.png"));
    EXPECT_EQ(QImageReader(savedTo).size().width(), 784);
    putAway->click();
    EXPECT_EQ(defaults.intValue("homeCards.putAwayMilestone"), 10000);
    EXPECT_FALSE(deck.opened());
    EXPECT_EQ(deck.hand().size(), 2u);
}

}  // namespace
}  // namespace orvel::homecards
