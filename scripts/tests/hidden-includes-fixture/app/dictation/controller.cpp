// Includes from below, with and without blanks, and a table of its own library.
#include"app/delivery/no_blank.h"
#include "app/delivery/tables/key_names.inc"
#include "app/runtime/clock.h"
