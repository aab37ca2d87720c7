// A header the build writes itself: passes.
#include "generated/delivery_paths.h"
#include "app/runtime/clock.h"

int generated() { return kDeliveryLevel + clockNow(); }
