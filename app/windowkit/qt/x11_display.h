// The X11 connection Qt's own windows live on, for what Qt does not say about the desktop. Include
// it after Qt's headers: Xlib's macros (Bool, Status) break them.
#pragma once

#include <X11/Xlib.h>

namespace orvel::windowkit {

// Qt's connection; none off X11 (the offscreen platform of the view tests).
Display* x11Display();
// Whether a compositor runs on the default screen: translucent windows then show through.
bool compositorRunning();

}  // namespace orvel::windowkit
