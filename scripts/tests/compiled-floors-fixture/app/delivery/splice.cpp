// A line splice after the #.
#\
include "app/dictation/controller.h"

int spliced() { return dictationController(); }
