// Brings GIO, GLib and GObject into the logic library.
#include <gio/gio.h>
#include <glib.h>
#include <glib-object.h>
