// Qt's headers come before Xlib's: Xlib defines Bool and Status as macros, which Qt's headers refuse.
#include <QGuiApplication>

#include "app/windowkit/qt/x11_display.h"

#include <string>

namespace orvel::windowkit {

Display* x11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

bool compositorRunning() {
    Display* display = x11Display();
    if (!display) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

}  // namespace orvel::windowkit
