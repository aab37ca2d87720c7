// Product code that leans on the tests' fakes.
#include "app/delivery/internal/paste_steps.h"
#include "testsupport/eventually.h"
