// A view may use Qt's modules and the desktop's settings.
#include <QtWidgets>
#include <glib.h>
#include "app/dictation/dictation_controller.h"
