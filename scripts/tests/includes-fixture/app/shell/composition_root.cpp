// The composition root builds the platform's pieces.
#include <dbus/dbus.h>
#include <QtCore/QObject>
#include <xcb/xcb.h>
#include <gio/gio.h>
