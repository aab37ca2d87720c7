// Keeps the user's clipboard safe across a streamed dictation: one checkpoint before the first
// unit is pasted, told after each paste whether the board was written and when a landing was
// confirmed, and at the end one write-back timed from the last board write, registered with the
// hand-back ledger and checked afterwards. One hold per streamed dictation, main executor only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/delivery/clipboard_access.h"
#include "app/delivery/cursor_paster.h"

namespace orvel {

class StreamingClipboardHold {
public:
    struct Environment {
        CursorPaster::Environment paster;
        std::function<ClipboardAccess::Behavior(const Pasteboard&)> behavior;
        std::function<void(const std::string&)> log;
        std::optional<std::string> orvelSourceID;
        // System uptime in seconds.
        std::function<double()> uptime;
    };

    explicit StreamingClipboardHold(Environment environment);

    void beginIfNeeded(const std::string& pasting);
    void noteBoardWritten();
    void noteLandingConfirmed();
    std::optional<std::int64_t> millisecondsSinceBoardWrite() const;
    void release();

    bool isHolding() const { return checkpoint_.has_value(); }

private:
    std::optional<std::string> resolvedLastPasted(const std::optional<std::string>& recorded) const;

    Environment environment_;
    std::optional<CursorPaster::ClipboardCheckpoint> checkpoint_;
    ClipboardAccess::Behavior behaviorAtCheckpoint_ = ClipboardAccess::Behavior::allow;
    std::optional<std::string> lastPasted_;
    std::optional<double> lastBoardWriteAt_;
    std::optional<double> landingConfirmedAt_;
    std::optional<std::int64_t> changeCountBeforePaste_;
};

}  // namespace orvel
