// Hover copy buttons: while the pointer is over a row, or the row holds the keyboard, a small copy
// button shows at its top-right corner; a click puts the row's text on the clipboard and shows a
// green check mark for 1.5 s.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <memory>

#include "app/mainwindow/copy_click_feedback.h"

namespace orvel::mainwindow {

class CopyIconButton final : public QAbstractButton {
public:
    CopyIconButton(std::shared_ptr<CopyClickFeedback> feedback, QString textToCopy, QWidget* parent);
    QSize sizeHint() const override { return QSize(28, 28); }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<CopyClickFeedback> feedback_;
    QString text_;
};

// Wraps a row's content and overlays its copy button while the pointer is over any part of it.
class HoverCopyRow final : public QWidget {
public:
    // The clipboard write and the delay default to the application clipboard and a Qt timer.
    HoverCopyRow(QWidget* content, QString textToCopy, QWidget* parent = nullptr,
                 CopyClickFeedback::Write write = nullptr);
    CopyIconButton* button() const { return button_; }
    CopyClickFeedback& feedback() { return *feedback_; }
    // The row is the keyboard's current row: its copy button shows without the pointer, so Tab can
    // reach it.
    void showForKeyboard(bool shown);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    std::shared_ptr<CopyClickFeedback> feedback_;
    CopyIconButton* button_ = nullptr;
    bool shownForKeyboard_ = false;
};

}  // namespace orvel::mainwindow
