// Xlib's process state has one owner. Xlib is made safe for threads before the process's first
// connection (the screen reads, the key source and the session-end watch use connections from
// threads of their own), so every connection this application opens is opened here.
#pragma once

#include <X11/Xlib.h>

namespace orvel::runtime::x11 {

// XInitThreads, once for the process; openDisplay runs it first.
void initThreads();
// A connection of the application's own to `name` (none: $DISPLAY); none when no X server answers.
// The caller closes it with XCloseDisplay.
Display* openDisplay(const char* name = nullptr);

}  // namespace orvel::runtime::x11
