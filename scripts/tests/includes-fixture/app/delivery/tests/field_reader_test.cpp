// Names a file beside it.
#include "fake_field.h"
#include "app/delivery/field_reader.h"
