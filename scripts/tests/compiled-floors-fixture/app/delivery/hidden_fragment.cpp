// Its own fragment, of an extension the reading does not open, includes from above.
#include "app/delivery/tables/keys.hxx"

int hiddenFragment() { return dictationController(); }
