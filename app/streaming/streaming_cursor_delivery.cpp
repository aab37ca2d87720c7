/*
 * Types a growing transcript at the cursor while it is still being spoken. Committed text goes
 * through the planner, which cuts it into units; these are queued and drained one at a time, each
 * pasted through the injected callbacks. Finishing queues the remainder, waits for the drain, adds
 * the held ender and the suffix, checks that the last chunk landed and reports an outcome; abandon
 * and cancel stop earlier. `deliveredText` is the ledger of what should be in the field, and the
 * caret, landing and recovery steps measure against it. Callbacks hold the object weakly, as it
 * may go away between turns.
 */
#include "app/streaming/streaming_cursor_delivery.h"

#include <cmath>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/pasteboard.h"
#include "app/shared/delivery_log.h"
#include "app/shared/unicode_text.h"

namespace orvel::livestream {

namespace {

// Lengths are counted in graphemes, not bytes, so the ledger, the field and the offsets derived
// from them share one unit.
std::int64_t chars(const std::string& t) { return static_cast<std::int64_t>(text::graphemeCount(t)); }
std::string n(std::int64_t v) { return std::to_string(v); }

std::string dropFirst(const std::string& t, std::size_t count) {
    const auto g = text::graphemes(t);
    std::string out;
    for (std::size_t i = std::min(count, g.size()); i < g.size(); ++i) out += g[i];
    return out;
}

std::string dropLast(const std::string& t, std::size_t count) {
    const auto g = text::graphemes(t);
    std::string out;
    const std::size_t keep = g.size() > count ? g.size() - count : 0;
    for (std::size_t i = 0; i < keep; ++i) out += g[i];
    return out;
}

const char* holdReason(DeliveryGate gate) {
    return gate == DeliveryGate::noTextField ? "focus cannot hold text" : "the dictation's app is not in front";
}

}  // namespace

void StreamingCursorDelivery::logDelivery(const std::string& line) { ::orvel::StreamingCursorDelivery::logDelivery(line); }

std::shared_ptr<StreamingCursorDelivery> StreamingCursorDelivery::make(Executor& mainExecutor, Operations operations) {
    return std::shared_ptr<StreamingCursorDelivery>(new StreamingCursorDelivery(mainExecutor, std::move(operations)));
}

StreamingCursorDelivery::StreamingCursorDelivery(Executor& mainExecutor, Operations operations)
    : main_(mainExecutor), ops_(std::move(operations)) {
    // The callbacks filled in here are called without a test later on. Others, such as paste,
    // deliveryGate and readFocusedField, may stay empty and are tested where they are used.
    if (!ops_.log) ops_.log = [](const std::string& line) { logDelivery(line); };
    if (!ops_.normalize) ops_.normalize = [](const std::string& t) { return t; };
    if (!ops_.isDeliveryOpen) ops_.isDeliveryOpen = [] { return true; };
    if (!ops_.stillOwnsCursor) ops_.stillOwnsCursor = [] { return true; };
    if (!ops_.didFinish) ops_.didFinish = [] {};
    if (!ops_.isFieldKnownBlind) ops_.isFieldKnownBlind = [] { return false; };
    planner = StreamingDeliveryPlanner(ops_.log);
}

void StreamingCursorDelivery::log(const std::string& line) const { ops_.log(line); }

void StreamingCursorDelivery::callDidFinish() { ops_.didFinish(); }

// --- Ingest, rechecks, queue ---------------------------------------------------------------------

void StreamingCursorDelivery::ingest(const std::string& committed) {
    if (isCancelled) return;
    // Kept before the opening test so that a recheck can feed the newest text in again. While
    // delivery is closed the planner is not asked, so it hands out nothing. Once open, one call
    // queues at most one unit, and the opening recheck is considered when the planner gives none.
    latestCommitted = committed;
    if (!ops_.isDeliveryOpen()) return scheduleGateOpenRecheck();
    if (auto unit = planner.next(committed, main_.clock().now())) {
        enqueue(std::move(*unit), false);
    } else {
        scheduleOpeningRecheck();
    }
}

// Without a finite opening time no timer is set, and the next ingest is what asks again. A recheck
// already pending is left as it is rather than doubled.
void StreamingCursorDelivery::scheduleGateOpenRecheck() {
    if (hasPendingRecheck()) return;
    if (!ops_.deliveryOpensIn) return;
    const auto seconds = ops_.deliveryOpensIn();
    if (!seconds || !std::isfinite(*seconds)) return;
    scheduleRecheck(*seconds);
}

// Needed when the speaker falls silent: with no further ingest, nothing else would ask the planner
// once its opening wait runs out. With 0.4 s already gone, the timer is set for
// kOpeningWaitSeconds less 0.4 s.
void StreamingCursorDelivery::scheduleOpeningRecheck() {
    if (hasPendingRecheck()) return;
    if (planner.firstSentenceEnded || !planner.openingPendingSince) return;
    const double waited = Seconds(main_.clock().now() - *planner.openingPendingSince).count();
    const double wait = StreamingDeliveryPlanner::kOpeningWaitSeconds - waited;
    if (wait <= 0) return;
    scheduleRecheck(wait);
}

void StreamingCursorDelivery::scheduleRecheck(double seconds) {
    // Rounded down to whole milliseconds, then 50 more, so the timer fires just after the awaited
    // moment and not just before: 1.2345 s becomes 1234 + 50 = 1284 ms. A negative wait counts as
    // zero and gives 50 ms.
    const auto ms = static_cast<std::int64_t>(std::floor(std::max(seconds, 0.0) * 1000.0)) + 50;
    auto weak = weak_from_this();
    openingRecheck_ = main_.postAfter(std::chrono::milliseconds(ms), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->openingRecheck_ = TaskHandle();
        if (self->isCancelled || self->isFinishing) return;
        self->ingest(self->latestCommitted);
    });
}

void StreamingCursorDelivery::enqueue(Unit unit, bool isFinal) {
    rawText += unit.text;
    queue.push_back(QueuedUnit{std::move(unit), isFinal, main_.clock().steadyNow()});
    startDrainingIfIdle();
}

void StreamingCursorDelivery::startDrainingIfIdle() {
    if (drainTask_) return;
    auto run = std::make_shared<DrainRun>();
    // drainTask_ doubles as the busy mark: one run at a time keeps the pastes in order. It is set
    // before the post, so finish can already hang a waiter on a run that has not begun.
    drainTask_ = run;
    auto weak = weak_from_this();
    main_.post([weak, run] {
        if (auto self = weak.lock()) self->drainStep(run);
    });
}

void StreamingCursorDelivery::endDrain(const std::shared_ptr<DrainRun>& run) {
    run->ended = true;
    // After abandon or cancel drainTask_ no longer points at this run, so it is cleared only on a
    // match. The waiters are moved out before they are called, so each runs once even if it leads
    // back into the drain.
    if (drainTask_ == run) drainTask_.reset();
    auto waiters = std::move(run->waiters);
    run->waiters.clear();
    for (auto& waiter : waiters) waiter();
}

// Delivers the queue one unit at a time: the `done` of a unit calls back here for the next, until
// the queue is empty or the delivery is stopped. With a delivery gate the unit is taken in askGate
// instead, after the verdict.
void StreamingCursorDelivery::drainStep(std::shared_ptr<DrainRun> run) {
    if (run->cancelled || isCancelled || queue.empty()) return endDrain(run);
    if (ops_.deliveryGate) return askGate(std::move(run));
    QueuedUnit unit = std::move(queue.front());
    queue.pop_front();
    deliveringQueuedAt = unit.queuedAt;
    auto weak = weak_from_this();
    deliver(unit, [weak, run] {
        auto self = weak.lock();
        if (!self) return;
        self->deliveringQueuedAt.reset();
        self->drainStep(run);
    });
}

// The front unit stays in the queue until the verdict is `ready`, so text still waiting at the end
// is there for finishAfterDrain to report. A waiting run remains in drainTask_; ingest meanwhile
// just adds to the queue.
void StreamingCursorDelivery::askGate(std::shared_ptr<DrainRun> run) {
    auto weak = weak_from_this();
    ops_.deliveryGate([weak, run](DeliveryGate verdict) {
        auto self = weak.lock();
        if (!self) return;
        if (run->cancelled) return self->endDrain(run);
        if (verdict != DeliveryGate::ready) {
            if (self->isCancelled) return self->endDrain(run);
            // Once finishing there is no more waiting: the verdict is kept in heldGate, and the
            // run's end calls the waiter left by finish.
            if (self->isFinishing) {
                self->heldGate = verdict;
                return self->endDrain(run);
            }
            if (!self->loggedHold) {
                self->loggedHold = true;
                self->log(std::string("deliver: held — ") + holdReason(verdict) + " (queued=" +
                          n(static_cast<std::int64_t>(self->queue.size())) + "); waiting for it (tickets 394/401)");
            }
            self->main_.postAfter(Seconds(self->ops_.gateRecheck), [weak, run] {
                if (auto s = weak.lock()) s->askGate(run);
            });
            return;
        }
        if (self->loggedHold) {
            self->loggedHold = false;
            self->log("deliver: released — the dictation's field is back, queued=" +
                      n(static_cast<std::int64_t>(self->queue.size())));
        }
        if (self->queue.empty() || self->isCancelled) return self->endDrain(run);
        QueuedUnit unit = std::move(self->queue.front());
        self->queue.pop_front();
        self->deliveringQueuedAt = unit.queuedAt;
        self->deliver(unit, [weak, run] {
            auto s = weak.lock();
            if (!s) return;
            s->deliveringQueuedAt.reset();
            s->drainStep(run);
        });
    });
}

// Typing one unit: its core normalised, its own outer whitespace kept, counted into the ledger
// before the paste so the caret guard knows where it must start.
void StreamingCursorDelivery::deliver(const QueuedUnit& queued, Done done) {
    if (isCancelled) return done();
    const auto framed = StreamingSeams::split(queued.unit.text);
    // Outer whitespace is kept out of `normalize`, since it joins this unit to its neighbours.
    // Only the first text delivered loses its leading space: " Hello," becomes "Hello,", and a
    // first unit of blanks is dropped without being counted.
    std::string piece = framed.leading + ops_.normalize(framed.core) + framed.trailing;
    if (deliveredText.empty()) piece = text::trimStart(piece);
    if (piece.empty()) return done();
    deliveredText += piece;
    // Holds the raw text of the sentence still open. A clause is left in it, while a sentence end
    // is added and then cleared with the rest, so the next unit begins an empty sentence.
    sentenceRawAccumulator += queued.unit.text;
    if (queued.unit.kind == Unit::Kind::sentenceEnd) sentenceRawAccumulator.clear();
    chunkCount += 1;
    pastedChunkCount += 1;
    lastPastedChunk = piece;
    log("deliver: chunk chars=" + n(chars(piece)) +
        (queued.unit.kind == Unit::Kind::sentenceEnd ? " kind=sentenceEnd" : " kind=clause") +
        (queued.isFinal ? " final=1" : "") +
        StreamingSeams::queuedToPasteField(queued.queuedAt, main_.clock().steadyNow()));
    pasteWithCaretGuard(piece, std::move(done));
}

// `textToPaste` must already be in deliveredText, because the expected start is the ledger less
// this text: 12 characters delivered, 5 of them about to be pasted, put the start at 7. The order
// is field baseline, caret check, paste. If the object goes away in between, `done` is still
// called, without a paste.
void StreamingCursorDelivery::pasteWithCaretGuard(const std::string& textToPaste, Done done) {
    auto weak = weak_from_this();
    captureFieldBaselineIfNeeded([weak, textToPaste, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return done();
        auto paste = [weak, textToPaste, done = std::move(done)]() mutable {
            auto s = weak.lock();
            if (!s || !s->ops_.paste) return done();
            s->ops_.paste(textToPaste, std::move(done));
        };
        if (!self->ops_.observeAndReanchorCaret) return paste();
        const auto before = static_cast<std::size_t>(std::max<std::int64_t>(0, chars(self->deliveredText) - chars(textToPaste)));
        self->ops_.observeAndReanchorCaret(self->lastDeliveryEid, before,
                                           [weak, paste = std::move(paste)](std::optional<std::string> eid) mutable {
                                               if (auto s = weak.lock()) s->lastDeliveryEid = eid;
                                               paste();
                                           });
    });
}

void StreamingCursorDelivery::flushHeldEnder(Done done) {
    if (heldEnder.empty()) return done();
    const std::string ender = std::move(heldEnder);
    heldEnder.clear();
    if (isCancelled) return done();
    // With no open sentence the ender itself starts one, so the head length is its own. It is also
    // joined to lastPastedChunk below, as the landing check must look for the text as it now ends.
    if (sentenceRawAccumulator.empty()) sentenceHeadLength = chars(ender);
    deliveredText += ender;
    sentenceRawAccumulator += ender;
    if (lastPastedChunk) *lastPastedChunk += ender;
    pasteWithCaretGuard(ender, std::move(done));
}

// --- Ending ----------------------------------------------------------------------------------------

StreamingCursorDelivery::Outcome StreamingCursorDelivery::outcomeNow() const {
    Outcome o;
    o.rawText = rawText;
    o.deliveredText = deliveredText;
    o.chunkCount = chunkCount;
    o.polishFailures = polishFailures;
    o.firstPolishFailure = firstPolishFailure;
    o.tailEditRefusals = tailEditRefusals;
    o.tailPasteFailed = tailPasteFailed;
    o.fieldPollutionExcess = fieldPollutionExcess;
    o.deliveryUnverified = deliveryUnverified;
    return o;
}

void StreamingCursorDelivery::finish(const std::string& committed, std::function<void(Outcome)> done) {
    // Set before anything else: a recheck that still fires returns, and a drain held at the gate
    // stops waiting for focus. isDeliveryOpen is not asked here, so what planner.finish returns is
    // queued even before the opening time.
    isFinishing = true;
    openingRecheck_.cancel();
    openingRecheck_ = TaskHandle();
    if (!isCancelled) {
        if (auto rest = planner.finish(committed); rest && !rest->empty()) {
            rawText += *rest;
            queue.push_back(QueuedUnit{Unit::clause(*rest), true, main_.clock().steadyNow()});
            startDrainingIfIdle();
        }
    }
    // A running drain must end first, or the ender, the suffix and the landing check would run
    // ahead of text still in the queue.
    if (drainTask_) {
        auto weak = weak_from_this();
        drainTask_->waiters.push_back([weak, done = std::move(done)]() mutable {
            if (auto self = weak.lock()) self->finishAfterDrain(std::move(done));
        });
        return;
    }
    finishAfterDrain(std::move(done));
}

void StreamingCursorDelivery::finishAfterDrain(std::function<void(Outcome)> done) {
    // The run ended at a closed gate with units left. Nothing more is pasted: the outcome reports
    // the tail as lost and names the gate that held it, and the landing check is left out.
    if (heldGate && !queue.empty()) {
        const bool other = *heldGate == DeliveryGate::otherApp;
        log("deliver: stopped with " + n(static_cast<std::int64_t>(queue.size())) + " unit(s) held (" +
            (other ? "other app" : "no text field") + ") — not pasted, in History (tickets 394/401)");
        std::string held;
        // The text is put together for the caller only when another application was in front, as
        // it would have been typed: held ender first, then each unit normalised within its own
        // whitespace. For noTextField heldText stays empty.
        if (other) {
            held = heldEnder;
            for (const auto& q : queue) {
                const auto framed = StreamingSeams::split(q.unit.text);
                held += framed.leading + ops_.normalize(framed.core) + framed.trailing;
            }
        }
        queue.clear();
        callDidFinish();
        onFinishPolishSettled();
        Outcome o = outcomeNow();
        o.tailWasLost = true;
        o.heldForFocus = heldGate;
        o.heldText = held;
        o.fieldPollutionExcess.reset();
        return done(std::move(o));
    }
    auto weak = weak_from_this();
    flushHeldEnder([weak, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto verify = [weak, done = std::move(done)]() mutable {
            auto s = weak.lock();
            if (!s) return;
            s->prefetchFinishPolish();
            s->verifyTailLanded([weak, done = std::move(done)] {
                auto s2 = weak.lock();
                if (!s2) return;
                // Taken after the landing check, which may set tailPasteFailed, deliveryUnverified
                // and fieldPollutionExcess, and before the finishing callbacks run.
                Outcome o = s2->outcomeNow();
                s2->startFinishPolish();
                done(std::move(o));
            });
        };
        // Nothing delivered means no suffix either, so an empty dictation types nothing. The
        // suffix enters the ledger before its paste, as pasteWithCaretGuard requires.
        if (!self->ops_.finalSuffix.empty() && !self->deliveredText.empty() && !self->isCancelled) {
            self->deliveredText += self->ops_.finalSuffix;
            return self->pasteWithCaretGuard(self->ops_.finalSuffix, std::move(verify));
        }
        verify();
    });
}

// The sentence polish of the finished remainder comes with the polish issue; until then the end of
// the delivery settles at once.
void StreamingCursorDelivery::startFinishPolish() {
    callDidFinish();
    onFinishPolishSettled();
}

// Stops now and returns what has been delivered so far; the last steps follow later. The old run
// is detached but not marked cancelled: a paste under way completes, the run then ends on
// isCancelled and calls the clean-up. A recheck still pending finds isCancelled and does nothing.
StreamingCursorDelivery::Outcome StreamingCursorDelivery::abandon() {
    isCancelled = true;
    queue.clear();
    auto oldDrain = std::move(drainTask_);
    drainTask_.reset();
    sentenceRawAccumulator.clear();
    Outcome o = outcomeNow();
    o.fieldPollutionExcess.reset();
    o.deliveryUnverified = false;
    auto weak = weak_from_this();
    Done didFinish = ops_.didFinish;
    auto cleanUp = [weak, didFinish] {
        auto self = weak.lock();
        if (!self || self->heldEnder.empty()) return didFinish();
        const std::string ender = std::move(self->heldEnder);
        self->heldEnder.clear();
        // The held ender is typed only while the delivery still owns the cursor; didFinish then
        // follows that paste instead of running ahead of it.
        if (!self->ops_.stillOwnsCursor() || !self->ops_.paste) return didFinish();
        self->deliveredText += ender;
        self->ops_.paste(ender, didFinish);
    };
    // Waits for the run's end so the ender comes after the paste under way. With no run, the
    // clean-up is posted and abandon need not wait for it.
    if (oldDrain && !oldDrain->ended) {
        oldDrain->waiters.push_back(cleanUp);
    } else {
        main_.post(cleanUp);
    }
    return o;
}

// Harder than abandon: the held ender is thrown away, the run is marked cancelled so that it takes
// no further unit, and didFinish is called before this returns.
void StreamingCursorDelivery::cancel() {
    isCancelled = true;
    queue.clear();
    openingRecheck_.cancel();
    openingRecheck_ = TaskHandle();
    if (drainTask_) {
        drainTask_->cancelled = true;
        drainTask_.reset();
    }
    heldEnder.clear();
    callDidFinish();
}

// --- Landing verification ----------------------------------------------------------------------

void StreamingCursorDelivery::blindPassRule() {
    // A pass from a check that could see nothing proves nothing, so it still counts as landed but
    // is marked unverified. Without the verifyWasBlind callback the mark is left alone.
    if (!deliveryUnverified && ops_.verifyWasBlind && ops_.verifyWasBlind()) {
        deliveryUnverified = true;
        log("verify blind: pass recorded with no channel (ax unreadable, no title bridge)");
    }
}

// Checks that the last chunk reached the field. Landed: go on to the foreign-content test. Not
// landed: confirmTailPresent decides, where present ends without a retry, absent leads to one
// retry, and no answer sets tailPasteFailed. Without a chunk, or after a cancel or a failed tail,
// there is nothing to check.
void StreamingCursorDelivery::verifyTailLanded(Done done) {
    if (isCancelled || tailPasteFailed || !lastPastedChunk || lastPastedChunk->empty()) return done();
    const std::string chunk = *lastPastedChunk;
    if (sawBlindField && ops_.isFieldStillBlind && ops_.isFieldStillBlind()) {
        deliveryUnverified = true;
        log("verify: skipped — the field was unreadable all dictation and still is (ticket 392)");
        return done();
    }
    const bool entire = pastedChunkCount < 2;
    const std::string count = n(chars(chunk));
    auto weak = weak_from_this();
    auto check = std::make_shared<std::function<void()>>();
    *check = [weak, chunk, entire, count, done]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!self->ops_.verifyLastPaste) return done();
        self->ops_.verifyLastPaste(chunk, entire, [weak, chunk, entire, count, done](bool landed) mutable {
            auto s = weak.lock();
            if (!s) return;
            if (landed) {
                s->log("verify pass (chars=" + count + ")");
                s->blindPassRule();
                return s->flagForeignFieldContent(std::nullopt, done);
            }
            s->log("verify FAIL, retrying once (chars=" + count + ")");
            s->logger_.error("Last paste is not in the field; retrying once (chars=" + count + ")");
            // The first read may have failed although the text is there, and pasting again would
            // then double the tail. So a second opinion is asked for before the retry, when the
            // callbacks offer one.
            if (!s->ops_.confirmTailPresent) return s->retryTail(chunk, entire, done);
            s->ops_.confirmTailPresent(chunk, entire, [weak, chunk, entire, count, done](std::optional<bool> present) {
                auto s2 = weak.lock();
                if (!s2) return;
                // Neither seen nor ruled out: a missing tail can be reported, while a doubled one
                // would already be in the user's text, so nothing is pasted.
                if (!present) {
                    s2->tailPasteFailed = true;
                    s2->log("pre-retry guard: uncertain, standing down without retry (chars=" + count + ")");
                    s2->logger_.error("Pre-retry guard could neither confirm nor exclude the last paste; standing down "
                                      "without retry, tail flagged (chars=" + count + ")");
                    return done();
                }
                if (*present) {
                    s2->log("pre-retry guard: present confirmed, skip retry (chars=" + count + ")");
                    s2->logger_.notice("Pre-retry guard confirmed the last paste is in the field; retry skipped (chars=" +
                                       count + ")");
                    return s2->flagForeignFieldContent(std::nullopt, done);
                }
                s2->log("pre-retry guard: absence confirmed, retrying (chars=" + count + ")");
                s2->retryTail(chunk, entire, done);
            });
        });
    };
    if (!ops_.earlyLandingProbe) {
        main_.postAfter(Seconds(ops_.pasteVerifyDelay), [check] { (*check)(); });
        return;
    }
    probeThenCheck(chunk, entire, 0.0, check);
}

// Sleeps of 0.15 s up to 0.6 s in all; the probe is asked after each but the last, and the check
// follows the first positive probe.
void StreamingCursorDelivery::probeThenCheck(const std::string& chunk, bool entire, double elapsed,
                                             std::shared_ptr<std::function<void()>> check) {
    auto weak = weak_from_this();
    const double sleep = std::min(0.6 - elapsed, 0.15);
    main_.postAfter(Seconds(sleep), [weak, chunk, entire, check, elapsed] {
        auto self = weak.lock();
        if (!self) return;
        const double now = elapsed + 0.15;
        // The sleeps end at 0.15, 0.30, 0.45 and 0.60 s. Adding 0.15 four times may fall a hair
        // short of 0.6, so the margin keeps a fifth, almost empty sleep from being started.
        if (now >= 0.6 - 1e-9) return (*check)();
        self->ops_.earlyLandingProbe(chunk, entire, [weak, chunk, entire, check, now](bool seen) {
            if (seen) return (*check)();
            if (auto s = weak.lock()) s->probeThenCheck(chunk, entire, now, check);
        });
    });
}

void StreamingCursorDelivery::retryTail(const std::string& chunk, bool entire, Done done) {
    const std::string count = n(chars(chunk));
    auto weak = weak_from_this();
    // The chunk is not counted again: deliveredText has held it since its first paste, and
    // pasteWithCaretGuard expects it there.
    pasteWithCaretGuard(chunk, [weak, chunk, entire, count, done]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->main_.postAfter(Seconds(0.6), [weak, chunk, entire, count, done]() mutable {
            auto s = weak.lock();
            if (!s) return;
            s->ops_.verifyLastPaste(chunk, entire, [weak, chunk, count, done](bool landed) mutable {
                auto s2 = weak.lock();
                if (!s2) return;
                if (landed) {
                    s2->log("retry landed (chars=" + count + ")");
                    s2->blindPassRule();
                    return s2->flagForeignFieldContent(chunk, done);
                }
                s2->tailPasteFailed = true;
                s2->log("retry FAILED, tail is in history only (chars=" + count + ")");
                s2->logger_.error("Last paste still not in the field after one retry; the tail is in history only (chars=" +
                                  count + ")");
                done();
            });
        });
    });
}

void StreamingCursorDelivery::flagForeignFieldContent(const std::optional<std::string>& retriedChunk, Done done) {
    // Compares the field's length with the baseline plus the delivered text and records a marked
    // surplus in fieldPollutionExcess; the delivery still counts as landed. Without a baseline
    // there is nothing to compare with.
    if (!fieldBaselineChars) return done();
    const std::int64_t baseline = *fieldBaselineChars;
    auto weak = weak_from_this();
    auto examine = [weak, baseline, retriedChunk, done](const std::string& field) {
        auto self = weak.lock();
        if (!self) return done();
        const std::int64_t fieldChars = chars(field);
        const std::int64_t delivered = chars(self->deliveredText);
        const std::int64_t expected = delivered + baseline;
        const std::int64_t excess = fieldChars - expected;
        // Flagged from 21 extra characters, and only when they exceed a quarter of what was
        // expected. Baseline 10 and delivered 50 expect 60; a field of 90 has 30 extra, and 60 < 4
        // x 30 goes on. Expecting 200 with the same 30 does not. A field shorter than expected
        // gives a negative excess and stops here too.
        if (excess < 21 || expected >= 4 * excess) return done();
        // A retried chunk explains the surplus when it is at most 20 characters shorter: with 30
        // extra, a retry of 10 or more characters is taken for our own duplicate.
        if (retriedChunk && !retriedChunk->empty() && chars(*retriedChunk) + 20 >= excess) {
            self->log("verify: self-duplicate suspected fieldChars=" + n(fieldChars) + " baseline=" + n(baseline) +
                      " delivered=" + n(delivered) + " excess=" + n(excess) + " retriedChars=" +
                      n(chars(*retriedChunk)) +
                      " (ticket 239) — our own notLanded retry duplicated the tail; no foreign-content flag");
            self->logger_.notice("Paste verify duplicated the tail after a false-negative read: excess=" + n(excess) +
                                 " chars (retried=" + n(chars(*retriedChunk)) + "); no foreign-content flag (ticket 239)");
            return done();
        }
        self->fieldPollutionExcess = excess;
        const auto g = text::graphemes(field);
        std::string tail;
        for (std::size_t i = g.size() > 14 ? g.size() - 14 : 0; i < g.size(); ++i) tail += g[i] == "\n" ? " " : g[i];
        self->log("verify: foreign-content suspected fieldChars=" + n(fieldChars) + " baseline=" + n(baseline) +
                  " delivered=" + n(delivered) + " excess=" + n(excess) + " fieldTail=" + tail +
                  " (ticket 239) — landed stands, no re-paste");
        self->logger_.error("Foreign content suspected in the focused field: excess=" + n(excess) +
                            " chars (baseline=" + n(baseline) + ", delivered=" + n(delivered) +
                            "); landed stands, no re-paste (ticket 239)");
        done();
    };
    // Second source when the field cannot be read: what follows the "orvel-field:" prefix of a
    // window title is taken as the field's text. Any other title ends the test with no flag.
    auto fromTitle = [weak, examine, done] {
        auto self = weak.lock();
        if (!self) return done();
        const auto title = self->ops_.frontmostWindowTitle ? self->ops_.frontmostWindowTitle() : std::nullopt;
        if (!title || !text::startsWith(*title, "orvel-field:")) return done();
        examine(title->substr(std::string("orvel-field:").size()));
    };
    if (!ops_.readFocusedField) return fromTitle();
    ops_.readFocusedField([examine, fromTitle](std::optional<std::string> field) {
        if (field) return examine(*field);
        fromTitle();
    });
}

// --- Field baseline and recoveries ---------------------------------------------------------------

void StreamingCursorDelivery::captureFieldBaselineIfNeeded(Done done) {
    if (fieldBaselineRequested) return done();
    // Set before the read, so the question is asked once even if both sources fail; the baseline
    // then stays empty and the foreign-content test is skipped. Being asked ahead of the first
    // paste, it counts what the field held before the delivery.
    fieldBaselineRequested = true;
    auto weak = weak_from_this();
    auto fromTitle = [weak, done] {
        auto self = weak.lock();
        if (!self) return done();
        const auto title = self->ops_.frontmostWindowTitle ? self->ops_.frontmostWindowTitle() : std::nullopt;
        if (title && text::startsWith(*title, "orvel-field:")) {
            self->fieldBaselineChars = chars(title->substr(std::string("orvel-field:").size()));
        }
        done();
    };
    if (!ops_.readFocusedField) return fromTitle();
    ops_.readFocusedField([weak, fromTitle, done](std::optional<std::string> field) {
        auto self = weak.lock();
        if (!self) return done();
        if (field) {
            self->fieldBaselineChars = chars(*field);
            return done();
        }
        fromTitle();
    });
}

// Handles a field that was emptied or restarted from outside. `done(true)` means the pending text
// has been pasted here; a refusal by the tests below leaves the ledger and the field as they were.
void StreamingCursorDelivery::resyncToFieldIfExternallyReset(const std::string& expected, const std::string& pending,
                                                             std::function<void(bool)> done) {
    if (!ops_.readFocusedField) {
        log("field reset check: seam absent — today's behaviour stands");
        return done(false);
    }
    auto weak = weak_from_this();
    ops_.readFocusedField([weak, expected, pending, done](std::optional<std::string> field) {
        auto self = weak.lock();
        if (!self) return done(false);
        if (!field) {
            self->log("field reset check: field read failed — today's behaviour stands");
            return done(false);
        }
        const std::int64_t f = chars(*field), e = chars(expected);
        // At most 20 characters left, and at least eight times as many expected: 5 left against 40
        // is a reset, against 39 is not. An empty field passes whatever was expected.
        const bool reset = f <= 20 && e >= 8 * f;
        if (!reset) {
            self->log("field reset check: not a reset (fieldChars=" + n(f) + " expected=" + n(e) + " — " +
                      (f > 20 ? "floor" : "ratio") + " gate failed); today's behaviour stands");
            if (f < e) {
                self->log("field watcher: shrink fieldChars=" + n(f) + " expected=" + n(e) +
                          " (below reset threshold — no resync)");
            }
            return done(false);
        }
        self->log("deliver: field reset detected fieldChars=" + n(f) + " expected≈" + n(e) +
                  " — resynced, pending sentence delivered fresh");
        // The ledger restarts from what the field holds. The baseline becomes 0 because that text
        // is now part of deliveredText and would otherwise be counted twice in the foreign-content
        // test; the sentence marks belonged to the old text and go too.
        self->deliveredText = *field;
        self->fieldBaselineChars = 0;
        self->sentenceRawAccumulator.clear();
        self->sentenceHeadLength = 0;
        self->confirmedIslands.clear();
        self->lastPastedChunk = std::string();
        const std::string typed = pending + self->takeHeldEnder(pending);
        self->deliveredText += typed;
        self->polishConfirmedLength = chars(self->deliveredText);
        self->pasteWithCaretGuard(typed, [weak, typed, done] {
            auto s = weak.lock();
            if (!s) return done(false);
            s->lastPastedChunk = typed;
            s->log("deliver: resync paste chars=" + n(chars(typed)) + " pasted");
            done(true);
        });
    });
}

// Handles a field that went back to an earlier state: it must be a shorter beginning of
// deliveredText. What is missing is typed again with `pending` in the place of `expected`, which
// is taken to be the end of the ledger.
void StreamingCursorDelivery::recoverRolledBackField(const std::string& expected, const std::string& pending,
                                                     std::function<void(bool)> done) {
    if (!ops_.readFocusedField) {
        log("field rollback check: seam absent — today's behaviour stands");
        return done(false);
    }
    auto weak = weak_from_this();
    ops_.readFocusedField([weak, expected, pending, done](std::optional<std::string> field) {
        auto self = weak.lock();
        if (!self) return done(false);
        if (!field || field->empty()) {
            self->log("field rollback check: field read failed or empty — today's behaviour stands");
            return done(false);
        }
        const std::int64_t f = chars(*field), d = chars(self->deliveredText);
        if (!text::startsWith(self->deliveredText, *field) || f >= d) {
            self->log("field rollback check: field is not a prefix of the accumulator (fieldChars=" + n(f) +
                      " deliveredChars=" + n(d) + ") — today's behaviour stands");
            return done(false);
        }
        const std::string missing = dropFirst(self->deliveredText, static_cast<std::size_t>(f));
        const std::int64_t m = chars(missing);
        const std::int64_t e = chars(expected);
        // Where `expected` begins in the ledger: with 30 delivered and the last 10 expected, at
        // 20.
        const std::int64_t start = d - e;
        std::string typed;
        if (start >= f) {
            // The field stops before that point: at 15, the missing 15 characters less the last 10
            // leave 5, followed by the whole of `pending`.
            typed = dropLast(missing, static_cast<std::size_t>(e)) + pending;
        } else {
            // The field stops inside `expected`: at 24, its first 4 characters are already there
            // and `pending` is typed from its fifth. A `pending` shorter than that offset cannot
            // be continued, so the recovery declines.
            const std::int64_t r = f - start;
            if (chars(pending) < r) {
                self->log("field rollback check: offset beyond the pending sentence (offset=" + n(r) +
                          " pendingChars=" + n(chars(pending)) + ") — today's behaviour stands");
                return done(false);
            }
            typed = dropFirst(pending, static_cast<std::size_t>(r));
        }
        if (typed.empty()) {
            self->log("field rollback check: nothing to recover");
            return done(false);
        }
        typed += self->takeHeldEnder(typed);
        const std::string fieldText = *field;
        self->pasteWithCaretGuard(typed, [weak, typed, fieldText, f, m, done] {
            auto s = weak.lock();
            if (!s) return done(false);
            // With the paste done, the ledger becomes the field's text plus what was typed; the
            // baseline is 0 since the field's own text is now included.
            s->deliveredText = fieldText + typed;
            s->fieldBaselineChars = 0;
            s->lastPastedChunk = typed;
            s->polishConfirmedLength = chars(s->deliveredText);
            s->confirmedIslands.clear();
            s->log("deliver: rollback recovered chars=" + n(chars(typed)) + " (fieldChars=" + n(f) +
                   " missing=" + n(m) + ") pasted");
            done(true);
        });
    });
}

// The last resort: puts the missing text on the clipboard and, where possible, back into the
// field. `done(true)` comes only from the in-place replacement; the clipboard route reports false
// even after a restore.
void StreamingCursorDelivery::stageClipboardFallback(const std::string& expected, const std::string& pending,
                                                     std::function<void(bool)> done) {
    if (!ops_.readFocusedField) return done(false);
    auto weak = weak_from_this();
    ops_.readFocusedField([weak, expected, pending, done](std::optional<std::string> field) {
        auto self = weak.lock();
        if (!self || !field || field->empty()) return done(false);
        const std::int64_t f = chars(*field), d = chars(self->deliveredText);
        const std::int64_t m = d - f;
        // Small gaps are left alone: 100 delivered and 85 in the field is 15 missing and stops, 75
        // in the field is 25 and goes on.
        if (m < 20) return done(false);
        const bool prefix = text::startsWith(self->deliveredText, *field);
        // If the field is a beginning of the ledger, the exact missing end is known; otherwise the
        // lengths do not tell what was lost, and `pending` is saved instead.
        const std::string salvage = prefix ? dropFirst(self->deliveredText, static_cast<std::size_t>(f)) : pending;
        if (salvage.empty()) return done(false);

        auto clipboard = [weak, salvage, m, done] {
            auto s = weak.lock();
            if (!s) return done(false);
            // The user's clipboard is kept and given back once the salvage has had its time on the
            // board, unless the board changed meanwhile (the user copied, or the clipboard hold
            // already gave the earlier content back).
            const auto& board = s->ops_.clipboard.board;
            if (board) {
                auto earlier = std::make_shared<CapturedItems>(CursorPaster::captureItems(*board));
                board->clearContents();
                board->setString(salvage, PasteboardType::kPlainText);
                // Read after our own write, so a different count later means that something else
                // has written to the board.
                const std::int64_t stagedCount = board->changeCount();
                std::weak_ptr<Pasteboard> weakBoard = board;
                auto logLine = s->ops_.log;
                s->main_.postAfter(Seconds(s->ops_.clipboard.salvageHoldSeconds), [weakBoard, earlier, stagedCount, logLine] {
                    auto b = weakBoard.lock();
                    if (!b) return;
                    if (b->changeCount() != stagedCount) {
                        logLine("clipboard fallback: board changed since the salvage was staged — earlier content not "
                                "written back");
                        return;
                    }
                    if (earlier->empty()) {
                        b->clearContents();
                    } else {
                        CursorPaster::writeItems(*earlier, *b);
                    }
                    logLine("clipboard fallback: earlier clipboard content given back");
                });
            }
            auto finishUp = [weak, salvage, m, done](std::optional<std::string> restored) {
                auto s2 = weak.lock();
                if (!s2) return done(false);
                // A returned text is taken as the field's content and becomes the ledger. With
                // none, the ledger stays as it was.
                if (restored) {
                    s2->deliveredText = *restored;
                    s2->fieldBaselineChars = 0;
                    s2->lastPastedChunk = salvage;
                    s2->polishConfirmedLength = chars(s2->deliveredText);
                    s2->confirmedIslands.clear();
                }
                s2->log("clipboard fallback: chars=" + n(chars(salvage)) + " staged (missing≈" + n(m) +
                        ") — auto-restore attempted, clipboard copy retained (ticket 163 plan C v2)");
                s2->onClipboardFallback(chars(salvage));
                done(false);
            };
            if (!s->ops_.restoreSalvage) return finishUp(std::nullopt);
            s->ops_.restoreSalvage(salvage, finishUp);
        };

        // Replacement in place is for a field whose text departs from the ledger, not one that is
        // merely cut off; a plain beginning or an empty `pending` goes by the clipboard.
        if (prefix || pending.empty()) return clipboard();
        const auto fragment = StreamingSeams::fragmentToReplace(self->deliveredText, *field, expected);
        if (!fragment || !self->ops_.replaceTail) return clipboard();
        self->ops_.replaceTail(*fragment, pending, self->deliveredText,
                               [weak, fragment, expected, pending, m, clipboard, done](bool replaced) {
                                   auto s = weak.lock();
                                   if (!s) return done(false);
                                   if (!replaced) return clipboard();
                                   // `expected` ends the ledger and gives way to `pending`: 100
                                   // characters with 30 expected and 28 pending leave 98.
                                   s->deliveredText = dropLast(s->deliveredText, text::graphemeCount(expected)) + pending;
                                   s->lastPastedChunk = pending;
                                   s->polishConfirmedLength = chars(s->deliveredText);
                                   s->confirmedIslands.clear();
                                   s->log("plan C v3: broken fragment replaced in place chars " + n(chars(*fragment)) +
                                          " -> " + n(chars(pending)) + ", no second copy (missing≈" + n(m) +
                                          ", ticket 400)");
                                   done(true);
                               });
    });
}

}  // namespace orvel::livestream
