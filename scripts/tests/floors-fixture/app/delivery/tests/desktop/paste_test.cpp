// A desktop test drives the real desktop.
#include <X11/Xlib.h>
