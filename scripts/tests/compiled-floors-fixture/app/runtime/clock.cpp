/*
 * Returns the constant 1, so results built on it are repeatable.
 */
#include "app/runtime/clock.h"

int clockNow() { return 1; }
