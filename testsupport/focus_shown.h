// Whether a shown view's controls show the keyboard's focus: after a Tab press (styles show the
// focus only once the keyboard moves it), each visible, enabled button that Tab reaches is grabbed
// without the focus and with it, and must look clearly different. Header-only; Qt Widgets.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvel::testsupport {

// A Tab press as the keyboard sends it, to whatever holds the focus in `root`'s window.
inline void pressTab(QWidget& root) {
    QWidget* target = root.window()->focusWidget() ? root.window()->focusWidget() : &root;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    QApplication::processEvents();
}

// Whether two grabs differ as an eye would see it: a ring's worth of pixels (a few dozen) changed
// by a clear step in some colour channel, not a faint edge on a ground of its own colour.
inline bool visiblyDifferent(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return true;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    constexpr int kStep = 64, kPixels = 24;
    int changed = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            if (std::abs(qRed(p) - qRed(q)) >= kStep || std::abs(qGreen(p) - qGreen(q)) >= kStep ||
                std::abs(qBlue(p) - qBlue(q)) >= kStep)
                ++changed;
        }
    return changed >= kPixels;
}

// One line per button that looks the same focused as not, naming it; empty when each shows it.
inline std::vector<std::string> buttonsHidingTheFocus(QWidget& root) {
    std::vector<std::string> faults;
    QApplication::setActiveWindow(root.window());
    QApplication::processEvents();
    pressTab(root);
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&root) || !button->isEnabled() || !(button->focusPolicy() & Qt::TabFocus)) continue;
        button->clearFocus();
        QApplication::processEvents();
        const QImage unfocused = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const bool focused = button->hasFocus();
        const bool shown = visiblyDifferent(button->grab().toImage(), unfocused);
        button->clearFocus();
        QApplication::processEvents();
        if (!focused || !shown)
            faults.push_back((button->objectName().isEmpty() ? QString("button") : button->objectName()).toStdString() +
                             " \"" + button->text().toStdString() + "\"" +
                             (focused ? " looks the same focused" : " takes no focus"));
    }
    return faults;
}

}  // namespace orvel::testsupport
