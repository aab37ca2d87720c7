// The hand-backs not yet confirmed, one per board, and the restore check that repairs a hand-back
// that did not deliver. When a new dictation finds the board still holding the application's own
// leftover, it inherits the previous dictation's checkpoint instead of taking the leftover for the
// user's clipboard. Main executor only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/delivery/streaming_clipboard_hold.h"

namespace orvel {

struct ClipboardHandBackLedger {
    struct Pending {
        std::string token;
        CapturedItems items;
    };

    static std::pair<CursorPaster::ClipboardCheckpoint, std::optional<std::string>> adjusted(
        const CursorPaster::ClipboardCheckpoint& checkpoint, const StreamingClipboardHold::Environment& environment);
    // Records the pending hand-back of a board (replacing any earlier one); answers its token.
    static std::string record(const Pasteboard& board, const CapturedItems& items);
    static void finish(const std::string& token, const Pasteboard& board);
    // Quitting within a restore delay: the board's pending hand-back, due later, is written now,
    // while the board still holds only the application's own delivery, so the user's clipboard
    // is theirs again before the application stops owning it. Answers the delivery-log line, none
    // when nothing was pending.
    static std::optional<std::string> handBackBeforeQuit(Pasteboard& board, const std::optional<std::string>& sourceID);

    static std::optional<Pending> pendingFor(const std::string& boardName);
    static void resetForTesting();

private:
    static std::map<std::string, Pending>& pending();
};

struct ClipboardRestoreVerifier {
    static void schedule(const ClipboardAccess::Shape& afterRestoring, const CapturedItems& items,
                         const std::optional<std::string>& lastPasted,
                         const StreamingClipboardHold::Environment& environment, std::optional<double> restoreDelay,
                         std::function<void()> onFinished);
};

}  // namespace orvel
