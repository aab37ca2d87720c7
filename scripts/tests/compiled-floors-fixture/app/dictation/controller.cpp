/*
 * Passes the runtime clock's value through unchanged, so callers get 1.
 */
#include "app/dictation/controller.h"

#include "app/runtime/clock.h"

int dictationController() { return clockNow(); }
