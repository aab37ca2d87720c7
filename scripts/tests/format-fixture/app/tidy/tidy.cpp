/*
 * Doubles an int: 3 gives 6; the product must fit an int.
 */
#include "app/tidy/untidy.h"

namespace orvel::tidy {

int twice(int value) { return value * 2; }

}  // namespace orvel::tidy
