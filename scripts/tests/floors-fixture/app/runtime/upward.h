// Reaches up: the runtime layer includes the dictation controller.
#include "app/dictation/dictation_controller.h"
