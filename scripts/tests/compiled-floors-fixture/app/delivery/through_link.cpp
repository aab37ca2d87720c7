// A header of its own folder that is a symbolic link to a header of a library above.
#include "app/delivery/controller_link.h"

int throughLink() { return dictationController(); }
