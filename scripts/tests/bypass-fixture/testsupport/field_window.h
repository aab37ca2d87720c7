// A window to deliver into.
#include "testsupport/window_driver.h"
