// Pastes the whole text of one dictation in a single paste, deciding around it whether the user's
// clipboard may be handed back, registering the hand-back with the ledger and scheduling the
// restore check that repairs a hand-back that did not deliver.
#pragma once

#include <string>

#include "app/delivery/streaming_clipboard_hold.h"
#include "app/text/interface_text.h"

namespace orvel::delivery {

inline constexpr const char* kClipboardNotHandedBackText =
    N_("The program holding your clipboard did not answer, so Orvel could not keep what you had copied — the "
       "clipboard now holds this dictation");

inline constexpr const char* kDictationKeptOnClipboardText =
    N_("Orvel couldn't see the text arrive in the field, so it stays on your clipboard: paste it with Ctrl+V, or "
       "copy it from History.");

struct WholeDictationPaste {
    // False when the program holding the clipboard did not answer: the clipboard was not read, and
    // what the user had copied cannot be handed back. With a permit, the hand-back and its check wait
    // for its decision; a refusal withholds both.
    static bool paste(const std::string& text, const StreamingClipboardHold::Environment& environment,
                      CursorPaster::Completion completion, std::shared_ptr<HandBackPermit> permit = nullptr);
};

}  // namespace orvel::delivery
