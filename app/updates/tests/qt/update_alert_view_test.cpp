// The update alert on Qt's offscreen platform: what a feed sent (a version word that looks like
// markup) is shown as it was sent, never rendered as rich text or a link.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>

#include "app/updates/qt/update_alert_view.h"
#include "testsupport/offscreen_application.h"

namespace orvel::updates {
namespace {

TEST(UpdateAlertView, QuotedFeedTextIsShownAsPlainText) {
    testsupport::offscreenApplication();
    const std::string sent = "<b>9.9</b> <a href=\"https://example.invalid\">update here</a>";
    QMessageBox* box = openUpdateAlert("Update Check Failed <i>now</i>", "The feed names version " + sent + ".");
    ASSERT_NE(box, nullptr);
    int labels = 0;
    for (auto* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        ++labels;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    EXPECT_EQ(labels, 2);
    EXPECT_EQ(box->informativeText().toStdString(), "The feed names version " + sent + ".");
    box->close();
    testsupport::flushDeletions();
}

}  // namespace
}  // namespace orvel::updates
