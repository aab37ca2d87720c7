// Its own folder's header is a symbolic link to a header of a library above.
#include "app/runtime/state_link.h"

int linked() { return dictationState(); }
