/*
 * Polishes the part of a finished dictation that is not yet confirmed and swaps it into the field
 * in a single replacement. `start` cuts that remainder into pieces, `step` and `pieceAnswered`
 * take turns until each is copied or polished, and `replace` sends the joined text out. `prefetch`
 * may ask for the first raw piece early, and `prepare` hands that answer over if it still fits.
 * Meanwhile a watch polls for user action and the end of the time window; `windowClosed_`,
 * `isReplacingTail_` and `settledOnce_` keep run and watch from contradicting each other.
 */
#include "app/livedelivery/finish_polish.h"

#include <cstdio>

#include "app/text/unicode_text.h"
#include "app/livedelivery/internal/delivery_text.h"
#include "app/livedelivery/internal/streaming_prior_context.h"
#include "app/livedelivery/internal/streaming_seams.h"
#include "app/taileditor/cursor_tail_editor.h"

namespace orvel::livedelivery {

using delivery_text::chars;
using delivery_text::dropFirst;
using delivery_text::dropLast;
using delivery_text::n;

namespace {

// Shared by `replace` and `watchTick`, since either can be the one to find the window over.
std::string timedOutLine(double window) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "finish polish timed out after %.1f s — nothing replaced, the raw text stands (ticket 438)", window);
    return line;
}

constexpr const char* kUserActedLine =
    "finish polish abandoned: he pressed a key or clicked after the final delivery — nothing replaced (ticket 414)";

// The switch has no default, so a compiler can point out an outcome that was added without a line;
// at run time such an outcome gives an empty string.
std::string refusedLine(taileditor::TailStandDownNote::Outcome outcome) {
    using O = taileditor::TailStandDownNote::Outcome;
    switch (outcome) {
        case O::nothingWritten:
            return "finish polish refused: the field no longer ends with this dictation (sent, cleared or edited) — "
                   "nothing re-pasted (ticket 408)";
        case O::writtenUnaccounted:
            return "finish polish stood down: the paste was posted and the field changed as it went out — nothing of "
                   "ours found where he is now (ticket 408)";
        case O::writtenAndRemoved:
            return "finish polish stood down: the paste landed after he had moved on and was taken out again (ticket "
                   "408)";
        case O::writtenAndLeft:
            return "finish polish FAILED to stand down: the paste landed after he had moved on and is still in that "
                   "field (ticket 408)";
        case O::writtenInsertedCopy:
            return "finish polish FAILED to stand down: the paste inserted instead of replacing and the extra copy is "
                   "still in the field (ticket 432)";
        case O::restoredAfterHisKey:
            return "finish polish stood down: his key replaced the selected tail; the tail was put back and what he "
                   "typed kept (ticket 438)";
        case O::lostToHisKey:
            return "finish polish FAILED to stand down: his key replaced the selected tail and it could not be put "
                   "back — the text is in History (ticket 438)";
    }
    return {};
}

// A remainder without a letter or number, such as a lone full stop, is not worth a request.
bool remainderHasWords(const std::string& remainder) {
    const auto core = StreamingSeams::split(remainder).core;
    return !core.empty() && StreamingSeams::containsLetterOrNumber(core);
}

}  // namespace

// One request made ahead of time, keyed by `core` and `context`. Either `result` is there to be
// handed out at once, or callers queue in `waiters` until it arrives.
struct FinishPolish::Prefetch {
    std::string core;
    std::optional<std::string> context;
    std::optional<Prepared> result;
    std::vector<std::function<void(Prepared)>> waiters;
};

// Only `core` goes to the polish; the other strings are put back around the answer in this order.
struct FinishPolish::PieceParts {
    std::string setAside, leading, core, trailing;
};

// The state of one pass, kept alive by the continuations that share it. `newText` grows into the
// replacement for `remainder`. `runningContext` grows by the same text but starts with what was
// delivered before the remainder.
struct FinishPolish::Run {
    std::vector<Piece> pieces;
    std::string remainder;
    std::string runningContext;
    std::string newText;
    std::optional<std::string> firstFailure;
    bool changed = false;
    std::size_t index = 0;
};

FinishPolish::FinishPolish(DeliveryOwner owner, runtime::Executor& main, DeliveryLedger& ledger, PolishInPlace& polish,
                           taileditor::LiveField& field, Operations operations, Events events)
    : owner_(std::move(owner)),
      main_(main),
      ledger_(ledger),
      polish_(polish),
      field_(field),
      ops_(std::move(operations)),
      events_(std::move(events)) {
    // Missing events become no-ops so that they can be called unchecked. `didFinish` and
    // `stillOwnsCursor` get no such default and are called unchecked too, so the caller has to set
    // them.
    if (!events_.applied) events_.applied = [](const std::string&) {};
    if (!events_.refused) events_.refused = [] {};
    if (!events_.failed) events_.failed = [](const std::string&) {};
    if (!events_.settled) events_.settled = [] {};
}

// Island offsets count from the start of the delivered text and are shifted to the remainder. With
// 100 characters confirmed, a remainder of 50 and an island at 120 of length 10, the pieces are
// raw 0 to 20, confirmed 20 to 30 and raw 30 to 50. Joined in order, the pieces give the remainder
// again.
std::vector<FinishPolish::Piece> FinishPolish::finishPolishPieces(const std::string& remainder,
                                                                  std::int64_t confirmedLength,
                                                                  const std::vector<DeliveryLedger::Island>& islands) {
    const auto r = text::graphemes(remainder);
    const auto size = static_cast<std::int64_t>(r.size());
    auto slice = [&r](std::int64_t from, std::int64_t to) {
        return text::join({r.begin() + static_cast<std::ptrdiff_t>(from), r.begin() + static_cast<std::ptrdiff_t>(to)},
                          "");
    };
    std::vector<Piece> pieces;
    std::int64_t cursor = 0;
    for (const auto& island : islands) {
        const std::int64_t rel = island.offset - confirmedLength;
        // A skipped island is not lost: its characters fall into the raw piece around it. Islands
        // have to come in rising order, or one that lies before the cursor is treated as raw.
        if (rel < cursor || rel + island.length > size) continue;
        if (cursor < rel) pieces.push_back({false, slice(cursor, rel)});
        pieces.push_back({true, slice(rel, rel + island.length)});
        cursor = rel + island.length;
    }
    if (cursor < size) pieces.push_back({false, slice(cursor, size)});
    return pieces;
}

FinishPolish::PieceParts FinishPolish::pieceParts(const Piece& piece, bool first) const {
    PieceParts parts;
    std::string rest = piece.text;
    // Only the first piece directly follows the text before the remainder, so only there are
    // leading closers set aside; they count as prior context, not as text to polish.
    if (first) {
        const std::size_t closers = StreamingSeams::clusterPrefixLength(rest);
        const auto g = text::graphemes(rest);
        parts.setAside = text::join({g.begin(), g.begin() + static_cast<std::ptrdiff_t>(closers)}, "");
        rest = text::join({g.begin() + static_cast<std::ptrdiff_t>(closers), g.end()}, "");
    }
    auto framed = StreamingSeams::split(rest);
    parts.leading = std::move(framed.leading);
    parts.core = std::move(framed.core);
    parts.trailing = std::move(framed.trailing);
    return parts;
}

bool FinishPolish::polishable(const PieceParts& parts) const {
    if (parts.core.empty() || !StreamingSeams::containsLetterOrNumber(parts.core)) return false;
    return !(ops_.isFinishPolishRemainderTooShort && ops_.isFinishPolishRemainderTooShort(parts.core));
}

bool FinishPolish::isWanted() const {
    return !ledger_.isCancelled() && polish_.canPolish() && ops_.isFinishPolishEnabled && ops_.isFinishPolishEnabled();
}

// Asks for the first polishable piece only, because the context of a later one contains this one's
// polished text, which is not known yet.
void FinishPolish::prefetch() {
    if (!isWanted() || ledger_.deliveryUnverified()) return;
    if (ledger_.sawBlindField() && field_.isStillBlind()) return;
    const std::string& delivered = ledger_.deliveredText();
    const std::string remainder = dropFirst(delivered, static_cast<std::size_t>(ledger_.polishConfirmedLength()));
    if (!remainderHasWords(remainder)) return;
    // Must be built just as `start` and `step` build it: `prepare` compares contexts for equality,
    // and a single differing character would waste the answer.
    std::string running = dropLast(delivered, text::graphemeCount(remainder));
    const auto all = finishPolishPieces(remainder, ledger_.polishConfirmedLength(), ledger_.confirmedIslands());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto parts = pieceParts(all[i], i == 0);
        if (all[i].isConfirmed || !polishable(parts)) {
            running += all[i].text;
            continue;
        }
        auto ask = std::make_shared<Prefetch>();
        ask->core = parts.core;
        ask->context = StreamingPriorContext::extract(running + parts.setAside, 3, 400);
        prefetch_ = ask;
        // Holds the shared record and not `this`, so the answer can arrive after `prefetch_` was
        // handed over. The result is stored before the waiters run.
        polish_.prepare(ask->core, ask->context, [ask](Prepared result) {
            ask->result = result;
            auto waiters = std::move(ask->waiters);
            ask->waiters.clear();
            for (auto& waiter : waiters) waiter(result);
        });
        return;
    }
}

void FinishPolish::prepare(const std::string& core, const std::optional<std::string>& context,
                           std::function<void(Prepared)> done) {
    // An early answer is used once and only for an exact match. If the dictation grew after the
    // prefetch, the core or context differs and a new request goes out below.
    if (prefetch_ && prefetch_->core == core && prefetch_->context == context) {
        auto ask = std::move(prefetch_);
        prefetch_.reset();
        if (ask->result) return done(*ask->result);
        ask->waiters.push_back(std::move(done));
        return;
    }
    polish_.prepare(core, context, std::move(done));
}

// The latch keeps a late answer from reporting `settled` a second time after the watch has closed
// the run.
void FinishPolish::settle() {
    if (settledOnce_) return;
    settledOnce_ = true;
    if (watch_) *watch_ = true;
    events_.settled();
}

void FinishPolish::end() {
    settle();
    ops_.didFinish();
}

void FinishPolish::start() {
    if (!isWanted()) {
        ops_.didFinish();
        return events_.settled();
    }
    if (ledger_.deliveryUnverified()) {
        log("finish polish skipped — the field cannot be read, a replacement could not land (ticket 392)");
        ops_.didFinish();
        return events_.settled();
    }
    if (ledger_.nothingLanded()) {
        log("finish polish skipped — none of the dictation is in the field");
        ops_.didFinish();
        return events_.settled();
    }
    // Taken before the work is posted, so waiting in the queue counts against the window and a key
    // pressed meanwhile counts as user action.
    startedAt_ = main_.clock().steadyNow();
    const std::string& delivered = ledger_.deliveredText();
    const std::string remainder = dropFirst(delivered, static_cast<std::size_t>(ledger_.polishConfirmedLength()));
    if (!remainderHasWords(remainder)) {
        ops_.didFinish();
        return events_.settled();
    }
    auto run = std::make_shared<Run>();
    run->remainder = remainder;
    run->pieces = finishPolishPieces(remainder, ledger_.polishConfirmedLength(), ledger_.confirmedIslands());
    run->runningContext = dropLast(delivered, text::graphemeCount(remainder));
    // `didFinish` is copied into the callback because `ops_` cannot be reached once the delivery
    // is gone, and the finish must still be reported.
    main_.post([this, owner = owner_, run, didFinish = ops_.didFinish] {
        const auto keep = owner.lock();
        if (!keep) return didFinish();
        if (ledger_.isCancelled() || !ops_.stillOwnsCursor()) {
            settle();
            return ops_.didFinish();
        }
        step(run);
    });
    watchWindow(*startedAt_, ops_.didFinish);
}

// Pieces are polished strictly one after another, since each context includes the polished text
// before it. For raw A, confirmed B and raw C, A is requested, B is copied when A's answer is in,
// and C is then requested with both in its context.
void FinishPolish::step(std::shared_ptr<Run> run) {
    while (run->index < run->pieces.size()) {
        const std::size_t i = run->index;
        const auto& piece = run->pieces[i];
        const auto parts = pieceParts(piece, i == 0);
        if (piece.isConfirmed || !polishable(parts)) {
            run->newText += piece.text;
            run->runningContext += piece.text;
            run->index += 1;
            continue;
        }
        const auto context = StreamingPriorContext::extract(run->runningContext + parts.setAside, 3, 400);
        prepare(parts.core, context,
                [this, owner = owner_, run, parts, context, didFinish = ops_.didFinish](Prepared result) {
                    const auto keep = owner.lock();
                    if (!keep) return didFinish();
                    pieceAnswered(run, parts, context, result);
                });
        return;
    }
    replace(std::move(run));
}

void FinishPolish::pieceAnswered(const std::shared_ptr<Run>& run, const PieceParts& parts,
                                 const std::optional<std::string>& context, const Prepared& result) {
    // The watch has already reported this run as refused, so a late answer is dropped.
    if (windowClosed_) return end();
    if (ledger_.isCancelled() || !ops_.stillOwnsCursor()) {
        log("deliver: finish-time polish discarded after cancel chars=" + n(chars(parts.core)) +
            " — the raw text stands");
        return end();
    }
    const auto& piece = run->pieces[run->index];
    // A failed piece keeps its raw text and the pass goes on, so the other pieces can still be
    // improved. Only the first failure is kept for the event.
    if (result.polishFailure) {
        logger_.error("Finish-time polish failed, the raw remainder stands: " + *result.polishFailure);
        if (!run->firstFailure) run->firstFailure = result.polishFailure;
        run->newText += piece.text;
        run->runningContext += piece.text;
    } else {
        const std::string chosen =
            polish_.chooseAgainstEcho(parts.core, result.text, context, "finish-time polish").value_or(result.text);
        const long before = static_cast<long>(chars(parts.core)), after = static_cast<long>(chars(chosen));
        if (auto line = StreamingSeams::bloatAlarmLine(before, after)) log(*line);
        if (auto line = StreamingSeams::shrinkAlarmLine(before, after)) log(*line);
        const std::string pieceText = parts.setAside + parts.leading + chosen + parts.trailing;
        // Compared with the whole piece, so an answer equal to the raw text does not cause a
        // replacement by itself.
        if (pieceText != piece.text) run->changed = true;
        run->newText += pieceText;
        run->runningContext += pieceText;
    }
    run->index += 1;
    step(run);
}

void FinishPolish::replace(std::shared_ptr<Run> run) {
    // Reported even when other pieces succeeded and are about to be put in the field.
    if (run->firstFailure) events_.failed(*run->firstFailure);
    if (!run->changed || run->newText == run->remainder) return end();
    // Checked again although the watch looks for the same things, because it polls only at
    // intervals and either may have happened since its last tick.
    if (startedAt_ && field_.userActedSince(*startedAt_)) {
        log(kUserActedLine);
        events_.refused();
        return end();
    }
    if (windowClosed_) return end();
    if (startedAt_ && runtime::Seconds(main_.clock().steadyNow() - *startedAt_).count() >= window_) {
        windowClosed_ = true;
        log(timedOutLine(window_));
        events_.refused();
        return end();
    }
    // Set before the request so that the watch cannot declare a refusal while the paste is on its
    // way.
    isReplacingTail_ = true;
    polish_.replaceTailUnit(run->remainder, run->newText,
                            [this, owner = owner_, run, didFinish = ops_.didFinish](bool landed) {
                                const auto keep = owner.lock();
                                if (!keep) return didFinish();
                                replaced(run, landed);
                            });
}

void FinishPolish::replaced(const std::shared_ptr<Run>& run, bool landed) {
    isReplacingTail_ = false;
    if (landed) {
        // The ledger adopts the text first, because the event passes on the ledger's new delivered
        // text.
        ledger_.adoptPolishedRemainder(run->remainder, run->newText);
        // After a cancel or a lost cursor the failure stays quiet: no log line and no `refused`
        // event.
        events_.applied(ledger_.deliveredText());
    } else if (!ledger_.isCancelled() && ops_.stillOwnsCursor()) {
        logger_.notice(
            "Finish-time polish succeeded but could not be applied to the field, the raw "
            "remainder stands (see CursorTailEditor for the reason)");
        log(refusedLine(polish_.lastStandDown()));
        events_.refused();
    }
    end();
}

// Each watch has its own flag, held by its ticks. Raising the old flag ends an earlier chain
// without touching the new one.
void FinishPolish::watchWindow(runtime::SteadyTime startedAt, Done releaseClipboard) {
    if (watch_) *watch_ = true;
    watch_ = std::make_shared<bool>(false);
    watchTick(watch_, startedAt, std::move(releaseClipboard));
}

void FinishPolish::watchTick(std::shared_ptr<bool> cancelled, runtime::SteadyTime startedAt, Done releaseClipboard) {
    if (*cancelled || settledOnce_ || ledger_.isCancelled()) return;
    if (!isReplacingTail_) {
        std::optional<std::string> message;
        // User action is looked at before the clock, so it is the reason given when both apply.
        if (field_.userActedSince(startedAt)) {
            message = kUserActedLine;
        } else if (runtime::Seconds(main_.clock().steadyNow() - startedAt).count() >= window_) {
            message = timedOutLine(window_);
        }
        if (message) {
            // Closes the run for answers still to come. Such an answer later passes through `end`,
            // so `didFinish` can be called a second time, while `settled` is not.
            windowClosed_ = true;
            log(*message);
            events_.refused();
            releaseClipboard();
            return settle();
        }
    }
    // The next look comes after 40 ms, so a window may close that much late. The weak owner ends
    // the chain when the delivery is gone.
    main_.postAfter(std::chrono::milliseconds(40), [this, owner = owner_, cancelled, startedAt, releaseClipboard] {
        if (const auto keep = owner.lock()) watchTick(cancelled, startedAt, releaseClipboard);
    });
}

}  // namespace orvel::livedelivery
