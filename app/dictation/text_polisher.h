// The polisher and its outcome live with polish; dictation control and the audio import name them as
// their own.
#pragma once

#include "app/polish/outcome/polish_outcome.h"

namespace orvel::dictation {

using orvel::polish::PolishOutcome;
using orvel::polish::TextPolisher;

}  // namespace orvel::dictation
