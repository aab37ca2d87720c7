// The platform folder talks to the desktop, and includes its logic library from the root.
#include <xcb/xcb.h>
#include <gio/gio.h>
#include <dbus/dbus.h>
#include <QtCore>
#include <QtGui/QClipboard>
#include "app/delivery/field_reader.h"
