/*
 * Declares twice() in the same namespace where tidy.cpp defines it.
 */
#pragma once

namespace orvel::tidy {
  int twice( int value );
}
