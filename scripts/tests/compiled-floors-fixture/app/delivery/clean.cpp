// From below: passes.
#include "app/runtime/clock.h"

int clean() { return clockNow(); }
