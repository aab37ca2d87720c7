// Brings xcb into the logic library.
#include <xcb/xcb.h>
