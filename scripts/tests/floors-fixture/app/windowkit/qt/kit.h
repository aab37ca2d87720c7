// The kit reaches only into the runtime.
#include "app/shared/upward.h"
