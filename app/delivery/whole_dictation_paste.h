// Pastes the whole text of one dictation in a single paste, deciding around it whether the user's
// clipboard may be handed back, registering the hand-back with the ledger and scheduling the
// restore check that repairs a hand-back that did not deliver.
#pragma once

#include <string>

#include "app/delivery/streaming_clipboard_hold.h"

namespace orvel::delivery {

struct WholeDictationPaste {
    static void paste(const std::string& text, const StreamingClipboardHold::Environment& environment,
                      CursorPaster::Completion completion);
};

}  // namespace orvel::delivery
