// Names the platform folder beside it: the floors check would not see logic reaching into linux/.
#include "linux/x11_window_system.h"
