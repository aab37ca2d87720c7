/*
 * Tracks clipboard content that still has to be given back, and checks later that it arrived.
 * Pending entries are keyed by board name and carry a token, so a late finish cannot remove a
 * newer entry. A new dictation or a quit takes the entry out of the table, and Orvel's ownership
 * of the board is tested before old content is reused or written. The verifier runs separately
 * after the restore delay and writes the checkpoint again only when the board shows no sign of
 * newer content.
 */
#include "app/delivery/clipboard_hand_back_ledger.h"

#include "app/delivery/internal/orvel_board_ownership.h"
#include "app/runtime/random_id.h"

namespace orvel::delivery {

namespace {
constexpr double kCheckAfterRestoreSeconds = 0.1;
constexpr double kCheckWindowSeconds = 0.4;
}  // namespace

std::pair<CursorPaster::ClipboardCheckpoint, std::optional<std::string>> ClipboardHandBackLedger::adjusted(
    const CursorPaster::ClipboardCheckpoint& checkpoint, const ClipboardHoldEnvironment& environment) {
    const Pasteboard& board = *environment.paster.pasteboard;
    // The checkpoint stays as captured when it is disabled, when the board may not be read freely,
    // or when the board does not hold Orvel's own delivery, since in that last case the captured
    // content is the one to give back.
    if (!checkpoint.enabled || environment.behavior(board) != ClipboardAccess::Behavior::allow ||
        !OrvelBoardOwnership::holdsOrvelDelivery(board, environment.orvelSourceID)) {
        return {checkpoint, std::nullopt};
    }
    auto& table = pending_;
    auto it = table.find(board.name());
    if (it != table.end()) {
        CursorPaster::ClipboardCheckpoint inherited{true, std::move(it->second.items)};
        // Inheriting consumes the entry, so the caller now has the only copy and must record it
        // again for it to be pending. A finish with the old token then finds nothing to remove.
        table.erase(it);
        return {inherited, "INHERITED the previous dictation's checkpoint (the board held Orvel's own leftover)"};
    }
    // Stays enabled but with no items, so Orvel's leftover is not later handed back as the user's
    // content.
    return {CursorPaster::ClipboardCheckpoint{true, {}},
            "board held only Orvel's own leftover: nothing of his to hand back"};
}

std::string ClipboardHandBackLedger::record(const Pasteboard& board, const CapturedItems& items) {
    Pending entry{runtime::Uuid::random().string(), items};
    std::string token = entry.token;
    pending_[board.name()] = std::move(entry);
    return token;
}

void ClipboardHandBackLedger::finish(const std::string& token, const Pasteboard& board) {
    auto& table = pending_;
    auto it = table.find(board.name());
    // The token must match: if A was recorded and then replaced by B, finishing A leaves B
    // pending.
    if (it != table.end() && it->second.token == token) table.erase(it);
}

std::optional<std::string> ClipboardHandBackLedger::handBackBeforeQuit(Pasteboard& board,
                                                                       const std::optional<std::string>& sourceID) {
    auto& table = pending_;
    auto it = table.find(board.name());
    if (it == table.end()) return std::nullopt;
    const CapturedItems items = std::move(it->second.items);
    // Removed before the ownership test, so the entry is gone whichever way it goes and a second
    // call answers none.
    table.erase(it);
    if (!OrvelBoardOwnership::holdsOrvelDelivery(board, sourceID)) {
        return std::string(
            "clipboard: quit with a hand-back pending — the board holds other content now, nothing "
            "written over it");
    }
    CursorPaster::writeItems(items, board);
    const auto shape = ClipboardAccess::shape(items);
    return "clipboard: handed back before quit — the pre-dictation content is back items=" +
           std::to_string(shape.items) + " types=" + std::to_string(shape.types) + " written=[" +
           ClipboardAccess::typeSummary(items) + "]";
}

void ClipboardHandBackLedger::noteHolding(StreamingClipboardHold& hold, const Pasteboard& board) {
    // Dropping the earlier entry first keeps a hold listed at most once and moves it to the newest
    // place.
    forgetHolding(hold);
    holds_.emplace_back(&hold, &board);
}

void ClipboardHandBackLedger::forgetHolding(const StreamingClipboardHold& hold) {
    std::erase_if(holds_, [&hold](const auto& entry) { return entry.first == &hold; });
}

StreamingClipboardHold* ClipboardHandBackLedger::holding(const Pasteboard& board) const {
    for (auto it = holds_.rbegin(); it != holds_.rend(); ++it)
        if (it->second == &board) return it->first;
    return nullptr;
}

std::optional<ClipboardHandBackLedger::Pending> ClipboardHandBackLedger::pendingFor(
    const std::string& boardName) const {
    auto it = pending_.find(boardName);
    if (it == pending_.end()) return std::nullopt;
    return it->second;
}

// Works in two timed steps: it samples the change count shortly after the restore is due, then
// inspects the board after a further window. With a delay of 0.5 s the sample falls at about 0.6 s
// and the inspection at about 1.0 s.
void ClipboardRestoreVerifier::schedule(const ClipboardAccess::Shape& expected, const CapturedItems& items,
                                        const std::optional<std::string>& lastPasted,
                                        const ClipboardHoldEnvironment& environment, std::optional<double> restoreDelay,
                                        std::function<void()> onFinished) {
    const auto env = environment;
    const double delay = restoreDelay.value_or(CursorPaster::restoreDelay(*env.paster.defaults));
    bool hasContent = false;
    // A checkpoint whose items are all empty has nothing to give back, so neither recovery nor
    // standing down applies to it.
    for (const auto& item : items) hasContent = hasContent || !item.empty();

    auto finished = [onFinished]() {
        if (onFinished) onFinished();
    };
    env.paster.schedule([=]() {
        env.paster.sleep(delay + kCheckAfterRestoreSeconds, [=]() {
            const std::int64_t countBefore = env.paster.pasteboard->changeCount();
            env.paster.sleep(kCheckWindowSeconds, [=]() {
                Pasteboard& board = *env.paster.pasteboard;
                const auto behavior = env.behavior(board);
                if (behavior != ClipboardAccess::Behavior::allow) {
                    env.log(std::string("clipboard: after restore not read (access=") +
                            ClipboardAccess::name(behavior) + "); expected items=" + std::to_string(expected.items) +
                            " types=" + std::to_string(expected.types));
                    // Completion is reported on this early exit too, so a caller waiting for it is
                    // not left hanging when the board cannot be read.
                    finished();
                    return;
                }
                const auto live = ClipboardAccess::liveShape(board);
                const std::string expectedSummary = ClipboardAccess::typeSummary(items);
                const std::string presentSummary = ClipboardAccess::liveTypeSummary(board);
                // Used for the log line only; the choice to recover rests on the tests below.
                const bool matches = live.items == expected.items && live.types == expected.types;
                env.log("clipboard: after restore items=" + std::to_string(live.items) +
                        " types=" + std::to_string(live.types) + " expected items=" + std::to_string(expected.items) +
                        " types=" + std::to_string(expected.types) + " matches=" + (matches ? "true" : "false") +
                        " access=allow expected=[" + expectedSummary + "] present=[" + presentSummary + "]");

                const bool readable = ClipboardAccess::hasReadableData(board);
                const auto boardItems = board.items();
                // Text equal to the last paste counts as ours only on a board with a single item;
                // more items suggest that something else was written.
                const bool ourText =
                    lastPasted && board.plainString() == *lastPasted && boardItems && boardItems->size() == 1;
                const bool sameTypes = presentSummary == expectedSummary;
                // When the type summary equals the expected one, the board is taken as restored
                // and is not treated as Orvel's leftover.
                const bool own = !sameTypes && OrvelBoardOwnership::holdsOrvelDelivery(board, env.orvelSourceID);
                const bool blank = ClipboardAccess::hasOnlyBlankReadableData(board);
                // A change after the first sample means somebody wrote to the board after the
                // restore was due.
                const bool moved = board.changeCount() != countBefore;

                std::optional<std::string> recoverBecause;
                bool standDown = false;
                // The order of the branches matters. Blank content is recovered even if the board
                // moved, because overwriting it loses nothing, while visible content of ours that
                // moved is left alone as a possible newer paste. Anything not recognised as ours,
                // unreadable or blank falls through and is not touched.
                if (!hasContent) {
                } else if (!readable) {
                    recoverBecause = "the board held nothing readable";
                } else if (ourText && blank) {
                    recoverBecause = "only our dictated text was there";
                } else if (ourText && moved) {
                    standDown = true;
                } else if (ourText) {
                    recoverBecause = "only our dictated text was there";
                } else if (own && blank) {
                    recoverBecause = "only Orvel's own paste was there";
                } else if (own && moved) {
                    standDown = true;
                } else if (own) {
                    recoverBecause = "only Orvel's own paste was there";
                } else if (blank) {
                    recoverBecause = "the board held only a blank placeholder";
                }

                if (recoverBecause) {
                    ClipboardAccess::writeBack(items, board);
                    const auto s = ClipboardAccess::shape(items);
                    env.log("clipboard: recovery after a restore that did not deliver — " + *recoverBecause +
                            ", the pre-dictation content is back from the checkpoint items=" + std::to_string(s.items) +
                            " types=" + std::to_string(s.types) + " written=[" + expectedSummary + "] (ticket 271)");
                } else if (standDown) {
                    env.log(
                        "clipboard: verify stood down — the board was written after the restore window (another "
                        "paste or copy), nothing is written over it (ticket 271)");
                }
                finished();
            });
        });
    });
}

}  // namespace orvel::delivery
