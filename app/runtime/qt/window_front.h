// Bringing one of the application's windows in front of the user: a window the user minimised is
// restored first, since raising or activating an iconic window leaves it iconic. Header-only.
#pragma once

#include <QWidget>

namespace orvel::runtime {

// Shows `window` un-minimised (a maximised or full-screen state kept), raises it and asks for the focus.
// A dialog's minimised parent window comes back with it (the window manager hides the two together).
inline void bringToFront(QWidget& window) {
    if (QWidget* parent = window.parentWidget(); parent && parent->window()->isMinimized())
        bringToFront(*parent->window());
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace orvel::runtime
