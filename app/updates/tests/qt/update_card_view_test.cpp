// The update card's view on Qt's offscreen platform: what the feed says is drawn as the text it is.
#include <gtest/gtest.h>

#include <QLabel>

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

}  // namespace
}  // namespace orvel::updates
