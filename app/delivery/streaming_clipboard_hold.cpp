#include "app/delivery/streaming_clipboard_hold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/delivery_settings.h"
#include "app/delivery/orvel_board_ownership.h"

namespace orvel {

StreamingClipboardHold::StreamingClipboardHold(Environment environment) : environment_(std::move(environment)) {}

void StreamingClipboardHold::beginIfNeeded(const std::string& pasting) {
    Pasteboard& board = *environment_.paster.pasteboard;
    lastPasted_ = pasting;
    changeCountBeforePaste_ = board.changeCount();
    if (checkpoint_) return;

    const bool enabled = environment_.paster.defaults->boolOr(DeliverySettings::kRestoreClipboardAfterPaste, false);
    CursorPaster::ClipboardCheckpoint fresh{enabled, enabled ? CursorPaster::captureItems(board) : CapturedItems{}};
    auto [checkpoint, note] = ClipboardHandBackLedger::adjusted(fresh, environment_);
    const auto behavior = environment_.behavior(board);
    checkpoint_ = checkpoint;
    behaviorAtCheckpoint_ = behavior;

    const auto s = ClipboardAccess::shape(checkpoint.items);
    bool anyPair = false;
    for (const auto& item : checkpoint.items) anyPair = anyPair || !item.empty();
    std::string line = std::string("clipboard: checkpoint taken enabled=") + (checkpoint.enabled ? "true" : "false") +
                       " items=" + std::to_string(s.items) + " types=" + std::to_string(s.types) +
                       " bytes=" + std::to_string(s.bytes) + " access=" + ClipboardAccess::name(behavior);
    if (checkpoint.enabled && !anyPair) line += " NOTHING-CAPTURED";
    const std::string summary = ClipboardAccess::typeSummary(checkpoint.items);
    if (!summary.empty()) line += " captured=[" + summary + "]";
    if (note) line += " " + *note;
    environment_.log(line);
}

void StreamingClipboardHold::noteBoardWritten() {
    if (!changeCountBeforePaste_) return;
    const std::int64_t before = *changeCountBeforePaste_;
    changeCountBeforePaste_.reset();
    if (environment_.paster.pasteboard->changeCount() != before) {
        lastBoardWriteAt_ = environment_.uptime();
        landingConfirmedAt_.reset();
    }
}

void StreamingClipboardHold::noteLandingConfirmed() {
    if (lastBoardWriteAt_) landingConfirmedAt_ = environment_.uptime();
}

std::optional<std::int64_t> StreamingClipboardHold::millisecondsSinceBoardWrite() const {
    if (!lastBoardWriteAt_) return std::nullopt;
    return static_cast<std::int64_t>(std::llround((environment_.uptime() - *lastBoardWriteAt_) * 1000.0));
}

std::optional<std::string> StreamingClipboardHold::resolvedLastPasted(
    const std::optional<std::string>& recorded) const {
    const Pasteboard& board = *environment_.paster.pasteboard;
    if (environment_.behavior(board) == ClipboardAccess::Behavior::allow &&
        OrvelBoardOwnership::holdsOrvelDelivery(board, environment_.orvelSourceID)) {
        if (auto text = board.plainString()) return text;
    }
    return recorded;
}

void StreamingClipboardHold::release() {
    if (!checkpoint_) return;
    const CursorPaster::ClipboardCheckpoint checkpoint = *checkpoint_;
    const auto recorded = lastPasted_;
    const auto lastWrite = lastBoardWriteAt_;
    const auto confirmed = landingConfirmedAt_;
    const bool unaccounted = changeCountBeforePaste_.has_value();
    checkpoint_.reset();
    lastPasted_.reset();
    lastBoardWriteAt_.reset();
    landingConfirmedAt_.reset();
    changeCountBeforePaste_.reset();

    bool anyPair = false;
    for (const auto& item : checkpoint.items) anyPair = anyPair || !item.empty();
    if (checkpoint.enabled && !anyPair) {
        environment_.log(std::string("clipboard: restore SKIPPED no data was captured at the first paste (access=") +
                         ClipboardAccess::name(behaviorAtCheckpoint_) +
                         "): there is nothing to give back, and writing nothing would clear what is there (ticket 271)");
        return;
    }
    const auto s = ClipboardAccess::shape(checkpoint.items);
    const std::string summary = ClipboardAccess::typeSummary(checkpoint.items);

    std::optional<double> restoreIn;
    CursorPaster::Environment paster = environment_.paster;
    if (lastWrite && !unaccounted) {
        const double configured =
            environment_.paster.defaults->doubleOr(DeliverySettings::kClipboardRestoreDelay, 0.0);
        const double now = environment_.uptime();
        double window = 0;
        double elapsed = 0;
        if (confirmed) {
            window = DeliverySettings::kMinimumRestoreDelaySeconds;
            elapsed = now - *confirmed;
        } else {
            window = std::max(DeliverySettings::kMinimumRestoreDelaySeconds, configured);
            elapsed = now - *lastWrite;
        }
        restoreIn = elapsed >= 0 ? std::max(0.0, window - elapsed) : window;
        // The write-back is timed from the last board write, not from now.
        const double wait = *restoreIn;
        auto baseSleep = environment_.paster.sleep;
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

    const auto handBack = resolvedLastPasted(recorded);
    if (!checkpoint.enabled) return;
    CursorPaster::restore(checkpoint, handBack, paster);

    std::optional<std::string> token;
    if (anyPair) token = ClipboardHandBackLedger::record(*environment_.paster.pasteboard, checkpoint.items);
    const double restoreDelay = restoreIn.value_or(CursorPaster::restoreDelay(*environment_.paster.defaults));
    auto board = environment_.paster.pasteboard;
    ClipboardRestoreVerifier::schedule(s, checkpoint.items, recorded, environment_, restoreDelay, [token, board]() {
        if (token) ClipboardHandBackLedger::finish(*token, *board);
    });
}

}  // namespace orvel
