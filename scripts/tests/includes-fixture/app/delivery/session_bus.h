// Brings D-Bus into the logic library.
#include <dbus/dbus.h>
