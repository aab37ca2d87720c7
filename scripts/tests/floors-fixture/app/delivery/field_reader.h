// Brings X11, AT-SPI and Qt into the logic library.
#include <X11/Xlib.h>
#include <at-spi-2.0/atspi/atspi.h>
#include <QClipboard>
#include "app/runtime/upward.h"
