// The platform folder may talk to the desktop and include its logic library.
#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <QtGui/QClipboard>
#include "app/delivery/field_reader.h"
