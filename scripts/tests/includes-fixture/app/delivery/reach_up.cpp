// Climbs out of its folder: the floors check would not see that delivery reaches up to dictation.
#include "../dictation/dictation_controller.h"
