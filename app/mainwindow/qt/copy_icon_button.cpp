/*
 * Draws a small copy button and lays it over a row's content. Row and button share one feedback
 * object: pointer events and clicks go into it, and its change callback runs HoverCopyRow::sync,
 * which sets the button's visibility and has it refresh its label and icon. The keyboard flag is
 * kept by the row alone and joins the pointer state only in sync.
 */
#include "app/mainwindow/qt/copy_icon_button.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/shell_style.h"

namespace orvel::mainwindow {

using windowkit::PaletteColors;
using windowkit::shellIconPixmap;

CopyIconButton::CopyIconButton(std::shared_ptr<CopyClickFeedback> feedback, QString textToCopy, QWidget* parent)
    : QAbstractButton(parent), feedback_(std::move(feedback)), text_(std::move(textToCopy)) {
    setObjectName("copyButton");
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { feedback_->click(text_.toStdString()); });
    refresh();
}

void CopyIconButton::refresh() {
    const QString label = feedback_->showsCopied() ? text::qtx("Copied") : text::qtx("Copy");
    setAccessibleName(label);
    setToolTip(label);
    update();
}

void CopyIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, the 1 px outline falls on whole pixels and is not cut off at
    // the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette().color(QPalette::Button);
    fill.setAlphaF(0.92f);
    painter.setBrush(fill);
    painter.setPen(QPen(PaletteColors::primary(palette(), 0.12), 1));
    painter.drawRoundedRect(box, 6, 6);
    const bool copied = feedback_->showsCopied();
    const QColor color = copied ? QColor(40, 170, 70) : PaletteColors::primary(palette());
    const int size = 14;
    painter.drawPixmap((width() - size) / 2, (height() - size) / 2,
                       shellIconPixmap(copied ? "checkmark" : "doc.on.doc", color, size, devicePixelRatioF()));
}

HoverCopyRow::HoverCopyRow(QWidget* content, QString textToCopy, QWidget* parent, CopyClickFeedback::Write write)
    : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    if (!write) {
        write = [](const std::string& text) {
            // Only plain text: the clipboard holds exactly the row's text afterwards.
            QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
        };
    }
    // The feedback is shared, so its callbacks may outlive the row; a QPointer turns null when the
    // row is destroyed, where a captured this would dangle.
    QPointer<HoverCopyRow> self(this);
    feedback_ = CopyClickFeedback::make(std::move(write), [self](double seconds, std::function<void()> action) {
        if (!self) return;
        // 1.5 seconds become 1500 ms; with the row as context, the timer does not fire once the
        // row is gone.
        QTimer::singleShot(static_cast<int>(seconds * 1000), self, std::move(action));
    });
    button_ = new CopyIconButton(feedback_, std::move(textToCopy), this);
    button_->hide();
    // Set only after button_ exists, because sync uses it unchecked.
    feedback_->onChange([self] {
        if (self) self->sync();
    });
}

void HoverCopyRow::showForKeyboard(bool shown) {
    if (shownForKeyboard_ == shown) return;
    shownForKeyboard_ = shown;
    sync();
}

void HoverCopyRow::sync() {
    button_->setVisible(feedback_->isPointerOver() || shownForKeyboard_);
    button_->raise();
    button_->refresh();
}

void HoverCopyRow::enterEvent(QEnterEvent* event) {
    feedback_->pointerOver(true);
    QWidget::enterEvent(event);
}

void HoverCopyRow::leaveEvent(QEvent* event) {
    feedback_->pointerOver(false);
    QWidget::leaveEvent(event);
}

void HoverCopyRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The button is outside the layout, so each resize puts it back 8 px from the right edge: a
    // row 300 wide gives x = 264.
    button_->move(width() - button_->width() - 8, 6);
}

}  // namespace orvel::mainwindow
