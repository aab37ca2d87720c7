// A header under a folder the reading does not scan.
#include "cmake/sneaky.h"

int outside() { return dictationController(); }
