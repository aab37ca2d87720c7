// Reaches delivery, a library above the runtime, and the desktop through the tests' shared pieces.
#include "app/runtime/clock.h"
#include "testsupport/fake_desktop.h"
#include "testsupport/field_window.h"
