// Keeps the user's clipboard safe across a streamed dictation: one checkpoint before the first
// unit is pasted, told after each paste whether the board was written and when a landing was
// confirmed, and at the end one write-back timed from the last board write, registered with the
// hand-back ledger and checked afterwards. One hold per streamed dictation, main executor only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/clipboard_access.h"
#include "app/delivery/clipboard_hold_environment.h"
#include "app/delivery/cursor_paster.h"

namespace orvel::delivery {

class StreamingClipboardHold {
public:
    using Environment = ClipboardHoldEnvironment;

    explicit StreamingClipboardHold(Environment environment);
    ~StreamingClipboardHold();
    StreamingClipboardHold(const StreamingClipboardHold&) = delete;
    StreamingClipboardHold& operator=(const StreamingClipboardHold&) = delete;

    // The ledger this hold notes itself in while it has the user's clipboard (checkpoint taken, not
    // yet released), with the application's other holds and hand-backs.
    const std::shared_ptr<ClipboardHandBackLedger>& handBacks() const { return environment_.handBacks; }

    void beginIfNeeded(const std::string& pasting);
    // A salvage was put on the board for the user to paste by hand: the give-back waits until it
    // has had `holdSeconds`, and happens only while the board still holds it.
    void holdForSalvage(const std::string& salvage, double holdSeconds);
    // None of the dictation reached the field: `text` becomes the user's own copy, and what was
    // copied before is not given back over it at the release. False when the board did not take it
    // (the give-back then goes ahead as usual).
    bool keepForTheUser(const std::string& text);
    void noteBoardWritten();
    void noteLandingConfirmed();
    std::optional<std::int64_t> millisecondsSinceBoardWrite() const;
    void release();
    // The user's clipboard was to be kept, but its holder did not answer at the checkpoint: it was
    // not read, and the dictation's text replaces it for good.
    bool couldNotKeepTheUsersClipboard() const { return notKept_; }

private:
    std::optional<std::string> resolvedLastPasted(const std::optional<std::string>& recorded) const;

    Environment environment_;
    std::optional<CursorPaster::ClipboardCheckpoint> checkpoint_;
    ClipboardAccess::Behavior behaviorAtCheckpoint_ = ClipboardAccess::Behavior::allow;
    std::optional<std::string> lastPasted_;
    std::optional<double> lastBoardWriteAt_;
    std::optional<double> landingConfirmedAt_;
    std::optional<std::int64_t> changeCountBeforePaste_;
    std::optional<std::string> salvage_;
    double salvageUntil_ = 0;  // uptime
    bool notKept_ = false;
    bool keptForTheUser_ = false;
};

// The last resort of a field edit that did not take: the text goes on the clipboard for the user to
// paste by hand, and the user's own clipboard comes back once, after `holdSeconds`, unless the board
// no longer holds the text. During a streamed dictation the board holds the dictation's last unit,
// not the user's clipboard: the dictation's hold gives back what it took before the first unit.
// Outside one, what the board holds now is the user's and is kept here. The hold is looked for in
// `handBacks` (the application's; none: no hold is). False when the board did not take the text
// (it is then as it was).
struct ClipboardSalvage {
    using Wait = std::function<void(double seconds, std::function<void()>)>;
    static bool stage(const std::shared_ptr<Pasteboard>& board, const ClipboardHandBackLedger* handBacks,
                      const std::string& salvage, double holdSeconds, const Wait& wait,
                      const std::function<void(const std::string&)>& log);
};

}  // namespace orvel::delivery
