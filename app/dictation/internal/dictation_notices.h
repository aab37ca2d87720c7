// Notices that more than one step of a dictation shows, marked for the interface catalogs and
// translated where shown.
#pragma once

#include "app/text/interface_text.h"

namespace orvel::dictation {

inline constexpr const char* kUnseenPaste =
    N_("Orvel couldn't see the text arrive in the field. If it is missing, press your dictation key twice to paste "
       "it again, or copy it from History.");

}  // namespace orvel::dictation
