// The applications menu question and the desktop entry notice on Qt's offscreen platform: a folder
// whose name looks like markup is shown as the text it is, as a screen reader reads it too.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

#include "app/launch/qt/desktop_entry_questions.h"
#include "testsupport/offscreen_application.h"

namespace orvel::launch {
namespace {

// What the box's labels show, as the accessibility layer reads them (markup taken as markup is gone).
QStringList shownTexts(QMessageBox& box) {
    QStringList texts;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label))
            texts << accessible->text(QAccessible::Name);
    }
    return texts;
}

TEST(DesktopEntryQuestionsTest, AFolderNameThatLooksLikeMarkupIsShownAsItIs) {
    testsupport::offscreenApplication();
    const QString folder = "/home/u/<b>Tools</b> &lt;new&gt; <a href=\"https://example.com\">x</a>";
    const std::filesystem::path bundle = (folder + "/Orvel.app").toStdString();

    std::unique_ptr<QMessageBox> question(applicationsMenuQuestion(bundle));
    EXPECT_TRUE(shownTexts(*question).join("\n").contains(folder + "/Orvel.app"))
        << shownTexts(*question).join("\n").toStdString();
    ASSERT_NE(question->findChild<QPushButton*>("applicationsMenu.add"), nullptr);
    EXPECT_EQ(question->findChild<QPushButton*>("applicationsMenu.add")->text(), "Add to Menu");

    QPointer<QMessageBox> notice = showDesktopEntryNotice("Orvel can't start at login from this folder.",
                                                          "The path " + bundle.string() + " is not valid UTF-8 text.");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(shownTexts(*notice).join("\n").contains("The path " + folder + "/Orvel.app is not valid UTF-8 text."))
        << shownTexts(*notice).join("\n").toStdString();
    notice->close();
}

}  // namespace
}  // namespace orvel::launch
