/*
 * Keeps the user's clipboard while dictated text is pasted through it, and gives it back
 * afterwards. beginIfNeeded runs before a paste and takes the checkpoint once; noteBoardWritten
 * and noteLandingConfirmed then supply the times from which release works out how long the board
 * must still be left alone. Release clears the state and schedules the write-back, unless the user
 * is to keep the dictation or there is nothing to give back. The hand-back ledger knows which hold
 * has a board, so that a staged salvage can join that hold instead of starting its own restore.
 */
#include "app/delivery/streaming_clipboard_hold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/internal/delivery_settings.h"
#include "app/delivery/internal/orvel_board_ownership.h"

namespace orvel::delivery {

StreamingClipboardHold::StreamingClipboardHold(Environment environment) : environment_(std::move(environment)) {}

StreamingClipboardHold::~StreamingClipboardHold() {
    // The ledger was given this object by reference and must not keep it after destruction.
    if (environment_.handBacks) environment_.handBacks->forgetHolding(*this);
}

void StreamingClipboardHold::holdForSalvage(const std::string& salvage, double holdSeconds) {
    salvage_ = salvage;
    // Stored as a point in uptime, not a duration, so release can work out what is left whenever
    // it runs.
    salvageUntil_ = environment_.uptime() + holdSeconds;
}

bool ClipboardSalvage::stage(const std::shared_ptr<Pasteboard>& board, const ClipboardHandBackLedger* handBacks,
                             const std::string& salvage, double holdSeconds, const Wait& wait,
                             const std::function<void(const std::string&)>& log) {
    if (!board) return false;
    // If a hold already has this board, the content from before is in its checkpoint. Capturing
    // here would pick up dictated text instead, so nothing is captured and the hold does the
    // restoring.
    auto* hold = handBacks ? handBacks->holding(*board) : nullptr;
    const CapturedItems earlier =
        hold || !board->holderAnswers() ? CapturedItems{} : CursorPaster::captureItems(*board);
    board->clearContents();
    if (!board->setString(salvage, PasteboardType::kPlainText)) {
        // The board has been cleared by now, so a refused write must put the earlier content back.
        // Under a hold that is left to its release.
        if (!hold) CursorPaster::writeItems(earlier, *board);
        return false;
    }
    if (hold) {
        hold->holdForSalvage(salvage, holdSeconds);
        return true;
    }
    // With nothing captured, or no way to wait, the salvage simply stays on the board.
    if (earlier.empty() || !wait) return true;
    // The pending wait does not keep the board alive; if it is gone by then, there is nothing to
    // restore.
    std::weak_ptr<Pasteboard> weakBoard = board;
    wait(holdSeconds, [weakBoard, earlier, salvage, log] {
        auto b = weakBoard.lock();
        if (!b) return;
        // Something copied during the wait is newer than the captured content and must not be
        // overwritten.
        if (b->plainString() != salvage) {
            if (log)
                log("clipboard fallback: the board changed since the salvage was staged — the earlier content "
                    "is not written back");
            return;
        }
        CursorPaster::writeItems(earlier, *b);
        if (log) log("clipboard fallback: the salvage had its time — the clipboard from before is back");
    });
    return true;
}

void StreamingClipboardHold::beginIfNeeded(const std::string& pasting) {
    Pasteboard& board = *environment_.paster.pasteboard;
    lastPasted_ = pasting;
    // Read before the paste writes, so that noteBoardWritten can tell whether a write took place.
    // This and lastPasted_ are renewed on every call, the checkpoint only on the first.
    changeCountBeforePaste_ = board.changeCount();
    // From the second paste on the board may hold our own text, and a new capture would replace
    // the user's content with it.
    if (checkpoint_) return;
    environment_.handBacks->noteHolding(*this, board);

    const bool enabled = preferences::SettingsKeys::boolValue(*environment_.paster.defaults,
                                                              preferences::SettingsKeys::kRestoreClipboardAfterPaste);
    // A holder that does not answer would hold every read for seconds: its content is not read.
    const bool answers = !enabled || board.holderAnswers();
    notKept_ = !answers;
    // A board that was not read gets a disabled checkpoint with no items, so that an unread board
    // is not taken for an empty one to be restored.
    CursorPaster::ClipboardCheckpoint fresh{enabled && answers,
                                            enabled && answers ? CursorPaster::captureItems(board) : CapturedItems{}};
    // The ledger may replace the fresh checkpoint; the adjusted one is what gets stored, logged
    // and later restored.
    auto [checkpoint, note] = environment_.handBacks->adjusted(fresh, environment_);
    const auto behavior = environment_.behavior(board);
    checkpoint_ = checkpoint;
    behaviorAtCheckpoint_ = behavior;

    const auto s = ClipboardAccess::shape(checkpoint.items);
    // Items can exist without any captured data, so the item count alone does not show that there
    // is something to give back.
    bool anyPair = false;
    for (const auto& item : checkpoint.items) anyPair = anyPair || !item.empty();
    std::string line = std::string("clipboard: checkpoint taken enabled=") + (checkpoint.enabled ? "true" : "false") +
                       " items=" + std::to_string(s.items) + " types=" + std::to_string(s.types) +
                       " bytes=" + std::to_string(s.bytes) + " access=" + ClipboardAccess::name(behavior);
    if (checkpoint.enabled && !anyPair) line += " NOTHING-CAPTURED";
    if (!answers) line += " HOLDER-SILENT (not read, nothing to give back)";
    const std::string summary = ClipboardAccess::typeSummary(checkpoint.items);
    if (!summary.empty()) line += " captured=[" + summary + "]";
    if (note) line += " " + *note;
    environment_.log(line);
}

bool StreamingClipboardHold::keepForTheUser(const std::string& text) {
    const bool kept =
        ClipboardManager::copyDeliberately(text, *environment_.paster.pasteboard, environment_.paster.sourceID);
    environment_.log(kept ? "clipboard: the dictation stays on the clipboard — it was not seen in the field"
                          : "clipboard: the dictation could NOT be left on the clipboard");
    // Once a copy was kept, a later failure does not undo it: release must still leave the board
    // to the user.
    keptForTheUser_ = keptForTheUser_ || kept;
    return kept;
}

void StreamingClipboardHold::noteBoardWritten() {
    if (!changeCountBeforePaste_) return;
    const std::int64_t before = *changeCountBeforePaste_;
    // Used up here, so a second call without a new beginIfNeeded does nothing.
    changeCountBeforePaste_.reset();
    // A moved count, say from 7 to 8, means the paste wrote the board. The write time is renewed
    // and an older confirmation dropped, since it belonged to the previous write. With an
    // unchanged count the earlier times stand.
    if (environment_.paster.pasteboard->changeCount() != before) {
        lastBoardWriteAt_ = environment_.uptime();
        landingConfirmedAt_.reset();
    }
}

void StreamingClipboardHold::noteLandingConfirmed() {
    // Without a known write there is nothing that this landing could confirm.
    if (lastBoardWriteAt_) landingConfirmedAt_ = environment_.uptime();
}

std::optional<std::int64_t> StreamingClipboardHold::millisecondsSinceBoardWrite() const {
    if (!lastBoardWriteAt_) return std::nullopt;
    return static_cast<std::int64_t>(std::llround((environment_.uptime() - *lastBoardWriteAt_) * 1000.0));
}

std::optional<std::string> StreamingClipboardHold::resolvedLastPasted(
    const std::optional<std::string>& recorded) const {
    const Pasteboard& board = *environment_.paster.pasteboard;
    // The board is read only when access is allowed and the content is our own delivery. Otherwise
    // the recorded text is returned, so foreign content is never mistaken for the last paste.
    if (environment_.behavior(board) == ClipboardAccess::Behavior::allow &&
        OrvelBoardOwnership::holdsOrvelDelivery(board, environment_.orvelSourceID)) {
        if (auto text = board.plainString()) return text;
    }
    return recorded;
}

void StreamingClipboardHold::release() {
    // The missing checkpoint makes a second release do nothing.
    if (!checkpoint_) return;
    environment_.handBacks->forgetHolding(*this);
    const CursorPaster::ClipboardCheckpoint checkpoint = *checkpoint_;
    const auto salvage = std::exchange(salvage_, std::nullopt);
    const auto recorded = salvage ? salvage : lastPasted_;
    const auto lastWrite = lastBoardWriteAt_;
    const auto confirmed = landingConfirmedAt_;
    // Still set when beginIfNeeded was not followed by noteBoardWritten. The last write time may
    // then be out of date, so no delay is computed from it.
    const bool unaccounted = changeCountBeforePaste_.has_value();
    const bool keptForTheUser = std::exchange(keptForTheUser_, false);
    // The state is cleared before the early returns below, so whichever way release ends, the next
    // beginIfNeeded takes a new checkpoint.
    checkpoint_.reset();
    lastPasted_.reset();
    lastBoardWriteAt_.reset();
    landingConfirmedAt_.reset();
    changeCountBeforePaste_.reset();

    if (keptForTheUser) {
        environment_.log("clipboard: restore withheld — the dictation is the user's copy now");
        return;
    }
    bool anyPair = false;
    for (const auto& item : checkpoint.items) anyPair = anyPair || !item.empty();
    if (checkpoint.enabled && !anyPair) {
        environment_.log(
            std::string("clipboard: restore SKIPPED no data was captured at the first paste (access=") +
            ClipboardAccess::name(behaviorAtCheckpoint_) +
            "): there is nothing to give back, and writing nothing would clear what is there (ticket 271)");
        return;
    }
    const auto s = ClipboardAccess::shape(checkpoint.items);
    const std::string summary = ClipboardAccess::typeSummary(checkpoint.items);

    std::optional<double> restoreIn;
    CursorPaster::Environment paster = environment_.paster;
    if (lastWrite && !unaccounted) {
        const double configured = preferences::SettingsKeys::doubleValue(
            *environment_.paster.defaults, preferences::SettingsKeys::kClipboardRestoreDelay);
        const double now = environment_.uptime();
        double window = 0;
        double elapsed = 0;
        if (confirmed) {
            // A confirmed landing needs only the minimum delay, counted from the confirmation.
            // Without one, the longer of minimum and configured delay counts from the last write.
            window = DeliverySettings::kMinimumRestoreDelaySeconds;
            elapsed = now - *confirmed;
        } else {
            window = std::max(DeliverySettings::kMinimumRestoreDelaySeconds, configured);
            elapsed = now - *lastWrite;
        }
        // Only the rest of the window is waited: with a window of 2.0 s and 0.5 s gone, 1.5 s
        // remain, and after 3 s it is 0. A negative elapsed time gives the full window.
        restoreIn = elapsed >= 0 ? std::max(0.0, window - elapsed) : window;
    }
    if (salvage) {
        // The salvage the user was asked to paste stays on the board for its time first.
        const double left = salvageUntil_ - environment_.uptime();
        // The later of the two ends wins: with 0.4 s of restore delay and 12 s left for the
        // salvage, the wait is 12 s. A salvage whose time is over gives a negative value and
        // changes nothing.
        restoreIn = std::max(restoreIn.value_or(CursorPaster::restoreDelay(*environment_.paster.defaults)), left);
        environment_.log("clipboard: the give-back waits for the salvage on the board");
    }
    if (restoreIn) {
        // The write-back is timed from the last board write (or the salvage), not from now.
        const double wait = *restoreIn;
        auto baseSleep = environment_.paster.sleep;
        // Replaces the sleep in the local copy only. Whatever duration the restore asks for, it
        // waits the one computed here; environment_ keeps its own sleep.
        paster.sleep = [baseSleep, wait](double, std::function<void()> then) { baseSleep(wait, std::move(then)); };
    }

    std::string line = std::string("clipboard: restore requested enabled=") + (checkpoint.enabled ? "true" : "false") +
                       " items=" + std::to_string(s.items) + " types=" + std::to_string(s.types);
    if (!summary.empty()) line += " write=[" + summary + "]";
    if (restoreIn) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", *restoreIn);
        line += std::string(" restoreIn=") + buf + "s";
    }
    environment_.log(line);

    // A staged salvage was the last thing put on the board, so it is used directly instead of
    // reading the board.
    const auto handBack = salvage ? salvage : resolvedLastPasted(recorded);
    // A disabled checkpoint gets as far as the log line, but nothing is written back, recorded or
    // verified.
    if (!checkpoint.enabled) return;
    CursorPaster::restore(checkpoint, handBack, paster);

    std::optional<std::string> token;
    if (anyPair) token = environment_.handBacks->record(*environment_.paster.pasteboard, checkpoint.items);
    const double restoreDelay = restoreIn.value_or(CursorPaster::restoreDelay(*environment_.paster.defaults));
    auto board = environment_.paster.pasteboard;
    auto handBacks = environment_.handBacks;
    // The callback captures the token, board and ledger but not this hold, which may be gone when
    // it runs. It closes the ledger entry opened above.
    ClipboardRestoreVerifier::schedule(s, checkpoint.items, recorded, environment_, restoreDelay,
                                       [token, board, handBacks]() {
                                           if (token) handBacks->finish(*token, *board);
                                       });
}

}  // namespace orvel::delivery
