// A review command stands on the whole application.
#include <QtCore>
#include <gio/gio.h>
#include "app/delivery/linux/x11_window_system.h"
