// The card views in process: the hand deals and opens cards, and the backs reach the deck as a user
// would drive them (chips and Submit, the bug form with a chosen screenshot, Save image and Put away).
#include <gtest/gtest.h>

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

#include "app/homecards/qt/home_card_views.h"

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
    void submitAnswers(int, std::vector<QuestionAnswer> a, std::function<void(std::optional<AnswersRefusal>)> done) override {
        answers.push_back(a);
        done(std::nullopt);
    }
    void sendBugReport(BugReport r, std::function<void(std::optional<BugReportRefusal>)> done) override {
        reports.push_back(r);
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
    InMemorySettingsStore defaults;
    Source source;
    std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
    HomeCardDeck deck{defaults};
    QTemporaryDir dir;
    QWidget window;
    HomeCardHandView* hand = nullptr;
    HomeCardOverlayView* overlay = nullptr;
    QString savedTo;

    void SetUp() override {
        deck.follow(tasks, source);
        deck.setGatherDiagnostics([](auto done) { done(Bytes{'d'}); });
        window.resize(900, 600);
        hand = new HomeCardHandView(deck, &window);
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
        overlay = new HomeCardOverlayView(deck, hooks, &window);
        window.show();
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
    EXPECT_EQ(defaults.object("homeCards.answeredRounds"), SettingsValue(SettingsArray{1}));
    EXPECT_EQ(deck.hand().size(), 2u);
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

TEST_F(Views, AnImagePasteCountsOnlyWhileTheCardsWindowIsActive) {
    open(2);
    auto* description = find<QPlainTextEdit>("description");
    auto* shots = find<QLabel>("screenshots");
    ASSERT_TRUE(description && shots);
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::green);
    QApplication::clipboard()->setImage(image);

    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isActiveWindow(); }));
    QTest::keyClick(description, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(shots->text(), "optional, up to 3");

    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
    QTest::keyClick(description, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(shots->text(), "Pasted image 1");
    EXPECT_TRUE(description->toPlainText().isEmpty());  // the image did not land as text
}

TEST_F(Views, MilestoneSavesA784PixelPictureAndPutsItselfAway) {
    open(0);
    QPushButton *save = nullptr, *putAway = nullptr;
    for (auto* b : overlay->sheet()->findChildren<QPushButton*>()) {
        if (b->text() == "Save image") save = b;
        if (b->text() == "Put away") putAway = b;
    }
    ASSERT_TRUE(save && putAway);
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
