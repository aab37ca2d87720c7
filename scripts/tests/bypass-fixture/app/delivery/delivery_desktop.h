// Delivery's interface to the desktop.
#include <app/runtime/clock.h>
