// See update_alert_view.h.
#include "app/updates/qt/update_alert_view.h"
#include "app/text/qt/interface_text_qt.h"

#include <QLabel>
#include <QMessageBox>

namespace orvel::updates {

QMessageBox* openUpdateAlert(const std::string& title, const std::string& informative) {
    auto* box = new QMessageBox(QMessageBox::Warning, "Orvel", QString());
    box->setObjectName("updateAlert");
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(informative));
    // The informative label is made with the box's text; it is held to plain text on its own too.
    for (auto* label : box->findChildren<QLabel*>()) {
        if (label->objectName() == "qt_msgbox_label" || label->objectName() == "qt_msgbox_informativelabel") {
            label->setTextFormat(Qt::PlainText);
            label->setOpenExternalLinks(false);
        }
    }
    box->addButton(text::qtx("OK"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();  // the updater is acknowledged at once, not after the click
    return box;
}

}  // namespace orvel::updates
