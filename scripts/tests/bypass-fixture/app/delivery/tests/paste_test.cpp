// The library's own test may include its internals and the tests' shared pieces.
#include "app/delivery/internal/paste_steps.h"
#include "testsupport/fake_desktop.h"
