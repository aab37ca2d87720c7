// What the floating banner asks of the X11 window manager beyond what the toolkit says: to keep it
// above every other window and on every desktop.
#pragma once

#include <X11/Xlib.h>

namespace orvel::termbanner {

// Marks `window`, mapped on `display`, as on all desktops, above the others and sticky.
void keepAboveOnEveryDesktop(Display* display, Window window);

}  // namespace orvel::termbanner
