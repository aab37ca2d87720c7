// From below only: the window kit and the shared runtime.
#include "app/runtime/upward.h"
#include "app/windowkit/qt/kit.h"
