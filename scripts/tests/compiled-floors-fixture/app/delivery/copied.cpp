// A header of a library above, copied into the build folder by the configure.
#include "copied/controller.h"

int copied() { return dictationController(); }
