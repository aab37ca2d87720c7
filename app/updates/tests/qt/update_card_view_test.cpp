// The update card's view on Qt's offscreen platform: what the feed says is drawn as the text it is.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "app/updates/qt/update_card_view.h"
#include "testsupport/offscreen_application.h"

namespace orvel::updates {
namespace {

// The feed is not signed: its version text could carry markup (links, images) into the card.
TEST(UpdateCardView, FeedTextIsDrawnAsPlainText) {
    testsupport::offscreen_application();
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

// The floating card keeps clear of the field just dictated into. The field's frame comes from the
// accessibility tree (origin at the top left); here it sits where the card goes when there is none.
TEST(UpdateCardView, TheFloatingCardKeepsClearOfTheEditedField) {
    testsupport::offscreen_application();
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
        testsupport::flush_deletions();
        return placed;
    };
    const QRect alone = cardFrame(std::nullopt);
    ASSERT_TRUE(alone.isValid());
    ASSERT_TRUE(alone.intersects(field)) << "the field is not where the card goes by itself";

    const QRect beside = cardFrame(ScreenRect{double(field.x()), double(field.y()), double(field.width()), double(field.height())});
    ASSERT_TRUE(beside.isValid());
    EXPECT_FALSE(beside.intersects(field)) << "card at " << beside.x() << "," << beside.y() << ", field at " << field.x()
                                           << "," << field.y();
    EXPECT_TRUE(screen.contains(beside));
}

}  // namespace
}  // namespace orvel::updates
