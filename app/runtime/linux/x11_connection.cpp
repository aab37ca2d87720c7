/*
 * Opens X11 connections after setting up Xlib's threading, which a function-local once_flag limits
 * to one run.
 */
#include "app/runtime/linux/x11_connection.h"

#include <mutex>

namespace orvel::runtime::x11 {

void initThreads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

Display* openDisplay(const char* name) {
    initThreads();
    return XOpenDisplay(name);
}

}  // namespace orvel::runtime::x11
