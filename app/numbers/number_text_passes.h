// The number passes as named text passes, for the review tool and the cleanup benchmark.
#pragma once

#include "app/text/text_pass.h"

namespace orvel::numbers {

text::TextPassList textPasses();

}  // namespace orvel::numbers
