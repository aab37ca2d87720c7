// The hand-backs not yet confirmed, one per board, and the restore check that repairs a hand-back
// that did not deliver. When a new dictation finds the board still holding the application's own
// leftover, it inherits the previous dictation's checkpoint instead of taking the leftover for the
// user's clipboard. Also the holds that have a board's user clipboard now, so a salvage staged on
// the board finds the dictation's hold. One per application (the composition root owns it and hands
// it out in every clipboard hold environment). Main executor only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/delivery/clipboard_hold_environment.h"

namespace orvel::delivery {

class StreamingClipboardHold;

class ClipboardHandBackLedger {
public:
    struct Pending {
        std::string token;
        CapturedItems items;
    };

    std::pair<CursorPaster::ClipboardCheckpoint, std::optional<std::string>> adjusted(
        const CursorPaster::ClipboardCheckpoint& checkpoint, const ClipboardHoldEnvironment& environment);
    // Records the pending hand-back of a board (replacing any earlier one); answers its token.
    std::string record(const Pasteboard& board, const CapturedItems& items);
    void finish(const std::string& token, const Pasteboard& board);
    // Quitting within a restore delay: the board's pending hand-back, due later, is written now,
    // while the board still holds only the application's own delivery, so the user's clipboard
    // is theirs again before the application stops owning it. Answers the delivery-log line, none
    // when nothing was pending.
    std::optional<std::string> handBackBeforeQuit(Pasteboard& board, const std::optional<std::string>& sourceID);

    std::optional<Pending> pendingFor(const std::string& boardName) const;

    // A hold took the user's clipboard of `board` (its checkpoint), until it is forgotten.
    void noteHolding(StreamingClipboardHold& hold, const Pasteboard& board);
    void forgetHolding(const StreamingClipboardHold& hold);
    // The latest hold that has the user's clipboard of that board now; none when no hold has.
    StreamingClipboardHold* holding(const Pasteboard& board) const;

private:
    std::map<std::string, Pending> pending_;                                    // by board name
    std::vector<std::pair<StreamingClipboardHold*, const Pasteboard*>> holds_;  // oldest first
};

struct ClipboardRestoreVerifier {
    static void schedule(const ClipboardAccess::Shape& afterRestoring, const CapturedItems& items,
                         const std::optional<std::string>& lastPasted, const ClipboardHoldEnvironment& environment,
                         std::optional<double> restoreDelay, std::function<void()> onFinished);
};

}  // namespace orvel::delivery
