// A desktop test may use the desktop, and still spells the tree's headers from its root.
#include <gio/gio.h>
#include <dbus/dbus.h>
#include <QtTest>
#include <xcb/xcb.h>
#include "app/delivery/tests/fake_field.h"
#include "../fake_field.h"
