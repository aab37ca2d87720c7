// Reaches the composition root.
#include "app/shell/root.h"
#include <testsupport/eventually.h>
