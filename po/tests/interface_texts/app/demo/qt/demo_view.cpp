// A view with one text of each kind shown without a lookup, and the same texts shown rightly.
#include "app/demo/qt/demo_view.h"

namespace orvel::demo {

DemoView::DemoView(QWidget* parent) : QWidget(parent) {
    auto* notice = new QLabel(DemoModel::kNotice, this);
    auto* empty = new QLabel(QString::fromStdString(kEmptyList), this);
    nameControl(spinner_, "demo.spinner", "Importing");
    status_->setToolTip("Not yet available");
    box_->addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
    picker_->addItem(q(DemoModel::kNone));

    // Looked up, the product's name, and no letters: none of these is a fault.
    auto* looked = new QLabel(text::qtx(DemoModel::kNotice), this);
    nameControl(other_, "demo.other", text::qtx("Importing"));
    status_->setToolTip(text::qtxf("{0} words", {count}));
    setWindowTitle("Orvel");
    close_->setText("✕");
    // setText("Commented out") is no text shown.
}

}  // namespace orvel::demo
