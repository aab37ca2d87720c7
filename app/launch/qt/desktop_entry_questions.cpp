#include "app/launch/qt/desktop_entry_questions.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/text/qt/interface_text_qt.h"

namespace orvel::launch {

namespace {

// A folder's name may look like markup ("<b>", "&lt;"): every text of the box is taken as it
// stands. The box's own format reaches only its main text, so each label it holds is set, once
// both texts are in.
void showPlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

}  // namespace

QMessageBox* applicationsMenuQuestion(const std::filesystem::path& bundle, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setObjectName("applicationsMenuQuestion");
    box->setWindowTitle("Orvel");
    box->setText(text::qtx("Add Orvel to your applications menu?"));
    // TRANSLATORS: {0} is the folder Orvel runs from.
    box->setInformativeText(
        text::qtxf("Orvel runs from {0}. With an entry in the applications menu you can start it from there, "
                   "like your other apps.",
                   {QString::fromStdString(bundle.string())}));
    showPlain(*box);
    auto* add = box->addButton(text::qtx("Add to Menu"), QMessageBox::AcceptRole);
    add->setObjectName("applicationsMenu.add");
    box->addButton(text::qtx("Not Now"), QMessageBox::RejectRole);
    box->setDefaultButton(add);
    return box;
}

bool askToAddToApplicationsMenu(const std::filesystem::path& bundle) {
    QMessageBox* box = applicationsMenuQuestion(bundle);
    box->exec();
    const bool add = box->clickedButton() && box->clickedButton()->objectName() == "applicationsMenu.add";
    delete box;
    return add;
}

QMessageBox* showDesktopEntryNotice(const std::string& message, const std::string& details, QWidget* parent) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, "Orvel", QString::fromStdString(message), QMessageBox::Ok, parent);
    box->setObjectName("desktopEntryNotice");
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!details.empty()) box->setInformativeText(QString::fromStdString(details));
    showPlain(*box);
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

}  // namespace orvel::launch
