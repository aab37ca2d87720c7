// A desktop test spells the tree's headers in quotes too.
#include <testsupport/eventually.h>
