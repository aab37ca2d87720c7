// The header named by a macro.
#define ORVEL_ROOT_HEADER "app/shell/root.h"
#include ORVEL_ROOT_HEADER
