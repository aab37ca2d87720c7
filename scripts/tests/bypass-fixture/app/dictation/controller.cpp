// Reaches into delivery's internals.
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/internal/paste_steps.h"
