// The kit reaches only into the runtime.
#include "app/runtime/upward.h"
