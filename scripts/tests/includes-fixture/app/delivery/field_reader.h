// A logic header that passes: the tree's own header from the root, a generated header on the include
// path, and the kernel's linux/ headers, which are not this folder's linux/.
#include "app/runtime/clock.h"
#include "orvel_build_paths.h"
#include <linux/netlink.h>
#include <queue>
