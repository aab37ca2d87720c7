// The application's prompts keep no empty icon column, however they are built up.
#include "app/windowkit/qt/prompt_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPixmap>

#include <memory>
#include <string>
#include <vector>

#include "testsupport/label_fit.h"
#include "testsupport/offscreen_application.h"

namespace orvel::windowkit {
namespace {

// The box lays itself out anew when a text or a check box comes after the first: the indent
// must be gone whatever came last; and a prompt that does carry an icon keeps its place for it.
TEST(PromptBoxTest, AnIconlessPromptStartsItsTextAtItsMargin) {
    testsupport::offscreenApplication();
    const std::unique_ptr<QMessageBox> box(makePromptBox());
    box->setText("Keep Orvel up to date?");
    box->setInformativeText("Orvel looks for a new version once a day and asks before installing anything.");
    box->setCheckBox(new QCheckBox("Check for updates automatically"));
    box->addButton("Continue", QMessageBox::AcceptRole);
    box->show();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::unfittedPrompt(*box), std::vector<std::string>{});
    auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->x(), box->findChild<QLabel*>("qt_msgbox_label")->x()) << "both texts line up";
    box->hide();

    // Shown again after a new text: still no indent.
    box->setInformativeText("Orvel asks before installing anything.");
    box->show();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::unfittedPrompt(*box), std::vector<std::string>{});
    box->hide();

    const std::unique_ptr<QMessageBox> plain(new QMessageBox);
    plain->setText("Keep Orvel up to date?");
    plain->show();
    QApplication::processEvents();
    EXPECT_EQ(testsupport::unfittedPrompt(*plain).size(), 1u) << "the check sees Qt's own indent";

    const std::unique_ptr<QMessageBox> withIcon(makePromptBox());
    QPixmap icon(32, 32);
    icon.fill(Qt::blue);
    withIcon->setIconPixmap(icon);
    withIcon->setText("Keep Orvel up to date?");
    withIcon->show();
    QApplication::processEvents();
    auto* text = withIcon->findChild<QLabel*>("qt_msgbox_label");
    EXPECT_GE(text->x(), 32) << "the text stands beside the icon";
}

}  // namespace
}  // namespace orvel::windowkit
