// The update card's view on Qt's offscreen platform: what the feed says is drawn as the text it is.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app/text/interface_text.h"
#include "app/updates/qt/update_card_view.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/unmarked_texts.h"

namespace orvel::updates {
namespace {

// The feed is not signed: its version text could carry markup (links, images) into the card.
TEST(UpdateCardView, FeedTextIsDrawnAsPlainText) {
    testsupport::offscreenApplication();
    UpdateProgressModel model;
    const std::string version = "<a href=\"https://example.invalid\">9.9</a><img src=\"/etc/passwd\">";
    model.showAvailable(version, "1.0");
    UpdateCardView view(model, UpdateCardActions{});
    auto* body = testsupport::named<QLabel>(view, "updateCard.body");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->text().contains(QString::fromStdString(version)));
    for (auto* label : view.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->openExternalLinks());
    }
}

// To a screen reader the floating card is a window (a frame) and the sheet over the main window a
// dialog, each named by the card's title; neither is a filler.
TEST(UpdateCardView, TheFloatingCardIsAWindowAndTheSheetADialog) {
    testsupport::offscreenApplication();
    for (bool floating : {true, false}) {
        SCOPED_TRACE(floating ? "floating" : "sheet");
        UpdateProgressModel model;
        model.showAvailable("9.9", "1.0");
        QtUpdateCardPresenter presenter;
        const auto before = QApplication::topLevelWidgets();
        if (floating)
            presenter.presentFloating(model, UpdateCardActions{}, 30, std::nullopt);
        else
            presenter.presentSheet(model, UpdateCardActions{});
        QWidget* card = nullptr;
        for (auto* window : QApplication::topLevelWidgets())
            if (!before.contains(window) && window->windowTitle() == "Orvel Update Available") card = window;
        ASSERT_NE(card, nullptr);
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(card);
        EXPECT_EQ(shown->role(), floating ? QAccessible::Window : QAccessible::Dialog);
        EXPECT_EQ(shown->text(QAccessible::Name).toStdString(), "Orvel Update Available");
        card->close();
        testsupport::flushDeletions();
    }
}

// The floating card keeps clear of the field just dictated into. The field's frame comes from the
// accessibility tree (origin at the top left); here it sits where the card goes when there is none.
TEST(UpdateCardView, TheFloatingCardKeepsClearOfTheEditedField) {
    testsupport::offscreenApplication();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect field(screen.center().x() - 200, screen.bottom() - 90, 400, 60);
    const auto cardFrame = [](std::optional<ScreenRect> frame) {
        UpdateProgressModel model;
        model.showAvailable("9.9", "1.0");
        QtUpdateCardPresenter presenter;
        const auto before = QApplication::topLevelWidgets();
        presenter.presentFloating(model, UpdateCardActions{}, 30, frame);
        QWidget* card = nullptr;
        for (auto* window : QApplication::topLevelWidgets())
            if (!before.contains(window) && window->windowTitle() == "Orvel Update Available") card = window;
        if (!card) return QRect();
        const QRect placed(card->pos(), QSize(int(UpdateCardLayout::kWidth), int(UpdateCardLayout::kHeight)));
        card->close();
        testsupport::flushDeletions();
        return placed;
    };
    const QRect alone = cardFrame(std::nullopt);
    ASSERT_TRUE(alone.isValid());
    ASSERT_TRUE(alone.intersects(field)) << "the field is not where the card goes by itself";

    const QRect beside =
        cardFrame(ScreenRect{double(field.x()), double(field.y()), double(field.width()), double(field.height())});
    ASSERT_TRUE(beside.isValid());
    EXPECT_FALSE(beside.intersects(field))
        << "card at " << beside.x() << "," << beside.y() << ", field at " << field.x() << "," << field.y();
    EXPECT_TRUE(screen.contains(beside));
}

// Every state of the card in every language: no button is squeezed below its title, none reaches
// outside the card, and every label fits (longer titles put the buttons on a second row); in the
// pseudo language every text is looked up.
TEST(UpdateCardView, ButtonsAndLabelsFitInEveryLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    const std::vector<std::pair<const char*, std::function<void(UpdateProgressModel&)>>> states = {
        {"available", [](UpdateProgressModel& m) { m.showAvailable("9.9.10", "1.0.3"); }},
        {"downloading",
         [](UpdateProgressModel& m) {
             m.showAvailable("9.9.10", "1.0.3");
             m.startDownload();
             m.expectedContentLength(1000);
             m.receivedData(400);
         }},
        {"awaiting relaunch", [](UpdateProgressModel& m) { m.showAwaitingRelaunch(); }},
        {"restarting", [](UpdateProgressModel& m) { m.showRestarting(); }},
    };
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru", "qps"}) {
        // The pseudo language: every text of the card looked up.
        std::optional<testsupport::PseudoLanguageScope> pseudo;
        if (std::string(language) == "qps") {
            pseudo.emplace();
            ASSERT_TRUE(pseudo->ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
        } else if (std::string(language) == "en") {
            text::InterfaceText::use(std::nullopt);
        } else {
            ASSERT_TRUE(text::InterfaceText::use(language)) << language << ": the build's catalog";
        }
        for (const auto& [state, make] : states) {
            SCOPED_TRACE(std::string(language) + ", " + state);
            UpdateProgressModel model;
            make(model);
            UpdateCardView view(model, UpdateCardActions{});
            view.show();
            QApplication::processEvents();
            for (auto* button : view.findChildren<QPushButton*>()) {
                if (!button->isVisible()) continue;
                const std::string title = button->text().toStdString();
                EXPECT_GE(button->width(), button->sizeHint().width()) << title;
                const QRect inCard(button->mapTo(&view, QPoint(0, 0)), button->size());
                EXPECT_TRUE(view.rect().contains(inCard)) << title;
            }
            EXPECT_EQ(testsupport::unfittedLabels(view), std::vector<std::string>{});
            if (pseudo) {
                EXPECT_EQ(testsupport::unmarkedTexts(view), std::vector<std::string>{});
            }
        }
    }
}

}  // namespace
}  // namespace orvel::updates
