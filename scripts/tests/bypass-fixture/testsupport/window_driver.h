// The harness drives the desktop.
#include <X11/Xlib.h>
