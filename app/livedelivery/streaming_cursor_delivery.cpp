#include "app/livedelivery/streaming_cursor_delivery.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/cursor_tail_editor.h"
#include "app/delivery/pasteboard.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/numbers/chinese_numeral_orphan_rejoin.h"
#include "app/runtime/delivery_log.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/streaming_prior_context.h"
#include "app/textcleanup/latin_dot_normalizer.h"
#include "app/textcleanup/latin_script_spacing_normalizer.h"
#include "app/textcleanup/sentence_mark_repair.h"

namespace orvel::livestream {

namespace {

std::int64_t chars(const std::string& t) { return static_cast<std::int64_t>(text::graphemeCount(t)); }
std::string n(std::int64_t v) { return std::to_string(v); }

std::string dropFirst(const std::string& t, std::size_t count) {
    const auto g = text::graphemes(t);
    std::string out;
    for (std::size_t i = std::min(count, g.size()); i < g.size(); ++i) out += g[i];
    return out;
}

// Where the last `count` characters of the text begin, in bytes. Only a stretch at the end is
// measured, so the cost does not grow with the length of the dictation; the first character of the
// stretch may be cut and is not counted.
std::size_t tailStart(const std::string& t, std::size_t count) {
    if (count == 0) return t.size();
    for (std::size_t window = count * 2 + 16; t.size() > window; window *= 4) {
        std::size_t start = t.size() - window;
        while (start < t.size() && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) ++start;
        const auto g = text::graphemes(std::string_view(t).substr(start));
        if (g.size() > count) {
            std::size_t bytes = 0;
            for (std::size_t i = g.size() - count; i < g.size(); ++i) bytes += g[i].size();
            return t.size() - bytes;
        }
    }
    const auto g = text::graphemes(t);
    std::size_t bytes = 0;
    for (std::size_t i = g.size() > count ? g.size() - count : 0; i < g.size(); ++i) bytes += g[i].size();
    return t.size() - bytes;
}

std::string dropLast(const std::string& t, std::size_t count) { return t.substr(0, tailStart(t, count)); }
std::string lastChars(const std::string& t, std::size_t count) { return t.substr(tailStart(t, count)); }

// The text before the last `count` characters, cut to as much as its prior context can use.
std::string contextBefore(const std::string& t, std::size_t count) {
    const std::size_t end = tailStart(t, count);
    const std::string before = t.substr(0, end);
    return lastChars(before, 401);
}

// A Latin name followed by a dot at the end of the piece ("see readme."): the next unit may carry
// the rest of a file name.
bool endsWithSpokenDotCut(const std::string& piece) {
    static const std::regex rule("[A-Za-z][A-Za-z0-9_-]*\\.[ \t]*$");
    return std::regex_search(piece, rule);
}

std::string timedOutLine(double window) {
    char line[160];
    std::snprintf(line, sizeof line, "finish polish timed out after %.1f s — nothing replaced, the raw text stands (ticket 438)",
                  window);
    return line;
}

std::string refusedLine(TailStandDownNote::Outcome outcome) {
    using O = TailStandDownNote::Outcome;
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
    latestCommitted = committed;
    if (!ops_.isDeliveryOpen()) return scheduleGateOpenRecheck();
    if (auto unit = planner.next(committed, main_.clock().now())) {
        if (text::startsWith(committed, planner.deliveredText) &&
            StreamingSeams::cutsInsideAWord(unit->text, std::string_view(committed).substr(planner.deliveredText.size())))
            log("planner: unit cut inside a word (chars=" + n(chars(unit->text)) + ") — the word waits for the next unit");
        enqueue(std::move(*unit), false);
    } else {
        scheduleOpeningRecheck();
    }
}

void StreamingCursorDelivery::scheduleGateOpenRecheck() {
    if (hasPendingRecheck()) return;
    if (!ops_.deliveryOpensIn) return;
    const auto seconds = ops_.deliveryOpensIn();
    if (!seconds || !std::isfinite(*seconds)) return;
    scheduleRecheck(*seconds);
}

void StreamingCursorDelivery::scheduleOpeningRecheck() {
    if (hasPendingRecheck()) return;
    if (planner.firstSentenceEnded || !planner.openingPendingSince) return;
    const double waited = Seconds(main_.clock().now() - *planner.openingPendingSince).count();
    const double wait = StreamingDeliveryPlanner::kOpeningWaitSeconds - waited;
    if (wait <= 0) return;
    scheduleRecheck(wait);
}

void StreamingCursorDelivery::scheduleRecheck(double seconds) {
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
    drainTask_ = run;
    auto weak = weak_from_this();
    main_.post([weak, run] {
        if (auto self = weak.lock()) self->drainStep(run);
    });
}

void StreamingCursorDelivery::endDrain(const std::shared_ptr<DrainRun>& run) {
    run->ended = true;
    if (drainTask_ == run) drainTask_.reset();
    auto waiters = std::move(run->waiters);
    run->waiters.clear();
    for (auto& waiter : waiters) waiter();
}

void StreamingCursorDelivery::drainStep(std::shared_ptr<DrainRun> run) {
    if (run->cancelled || isCancelled || queue.empty() || notTyped) return endDrain(run);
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

void StreamingCursorDelivery::askGate(std::shared_ptr<DrainRun> run) {
    auto weak = weak_from_this();
    ops_.deliveryGate([weak, run](DeliveryGate verdict) {
        auto self = weak.lock();
        if (!self) return;
        if (run->cancelled) return self->endDrain(run);
        if (verdict != DeliveryGate::ready) {
            if (self->isCancelled) return self->endDrain(run);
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
        if (self->queue.empty() || self->isCancelled || self->notTyped) return self->endDrain(run);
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

// --- Delivering one unit ---------------------------------------------------------------------------

// One unit typed at the cursor: its core normalised, a name or number cut at the previous unit's
// end rejoined in place, the seam space or the first unit's separator added, a repeat of text
// already typed skipped, a Latin sentence mark held back for the next paste, and a finished
// sentence handed to the polish. The ledger is updated before the paste so the caret guard knows
// where the paste must start.
void StreamingCursorDelivery::deliver(const QueuedUnit& queued, Done done) {
    if (isCancelled) return done();
    const bool sentence = queued.unit.kind == Unit::Kind::sentenceEnd;
    auto weak = weak_from_this();
    Done handOff = [weak, sentence, done] {
        auto self = weak.lock();
        if (!self || !sentence) return done();
        self->polishSentence(done);
    };
    std::string whole = std::move(heldWordTail) + queued.unit.text;
    heldWordTail.clear();
    if (!queued.isFinal) {
        const std::size_t growing = StreamingSeams::growingTailStart(whole);
        heldWordTail = whole.substr(growing);
        whole.resize(growing);
    }
    if (whole.empty()) return handOff();
    const auto framed = StreamingSeams::split(whole);
    const std::string normalized = ops_.normalize(framed.core);
    if (normalized.empty()) {
        return flushHeldEnder([weak, whole, handOff] {
            auto self = weak.lock();
            if (!self) return;
            self->deliveredText += whole;
            self->sentenceRawAccumulator += whole;
            self->pasteWithCaretGuard(whole, handOff);
        });
    }
    rejoinStage(framed.core, normalized,
                [weak, queued, framed, normalized, handOff, done](Rejoin result, std::string rest) {
                    auto self = weak.lock();
                    if (!self) return;
                    switch (result) {
                        case Rejoin::consumed: return handOff();
                        case Rejoin::continued:
                            return self->deliverPiece(queued, "", rest, framed.trailing, handOff, done);
                        case Rejoin::unchanged:
                            return self->deliverPiece(queued, framed.leading, normalized, framed.trailing, handOff,
                                                      done);
                    }
                });
}

void StreamingCursorDelivery::deliverPiece(const QueuedUnit& queued, std::string leadingPart, std::string head,
                                           std::string trailing, Done handOff, Done done) {
    if (leadingPart.empty() && !deliveredText.empty()) {
        const std::string tail = lastChars(deliveredText, 3) + heldEnder;
        if (textcleanup::LatinScriptSpacingNormalizer::seamOwesSpace(tail, head)) {
            leadingPart = " ";
            log("seam space: one space inserted at the chunk join (ticket 242)");
        }
    }
    if (deliveredText.empty() && !separatorChecked && leadingPart.empty() && ops_.precedingContext) {
        separatorChecked = true;
        const std::string separator = DictationSeparator::separator(ops_.precedingContext(), head);
        if (!separator.empty()) {
            leadingPart = separator;
            log("separator: one space before the first chunk (ticket 396)");
        }
    }
    const std::string piece = leadingPart + head + trailing;
    const std::string window = lastChars(deliveredText, 600);
    const std::int64_t pieceChars = chars(piece);
    if (text::graphemeCount(StreamingSeams::normalizedForDedup(piece)) >= 8) {
        const auto unaccounted = StreamingSeams::unaccountedLength(piece, window, 8, 240);
        if (unaccounted <= 7) {
            log("dedup: re-emitted chunk skipped chars=" + n(pieceChars) + " newChars=" +
                n(static_cast<std::int64_t>(unaccounted)) + " (ticket 140/180)");
            return handOff();
        }
    }
    if (const auto overlap = StreamingSeams::leadingOverlapLength(piece, window, 8, 240); overlap >= 8) {
        log("dedup: leading overlap observed chars=" + n(pieceChars) + " overlap=" +
            n(static_cast<std::int64_t>(overlap)) + " (ticket 183, observe-only)");
    }
    if (const double similarity = StreamingSeams::nearDuplicateContainment(piece, window); similarity >= 0.75) {
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "%.2f", similarity);
        log("dedup: near-duplicate observed chars=" + n(pieceChars) + " sim=" + formatted +
            " (ticket 185, observe-only)");
    }
    std::string body = piece, held;
    if (!queued.isFinal && trailing.empty()) {
        if (auto split = StreamingSeams::latinHoldSplit(piece)) {
            body = std::move(split->body);
            held = std::move(split->held);
        }
    }
    if (!heldEnder.empty() && sentenceRawAccumulator.empty()) sentenceHeadLength = chars(heldEnder);
    const std::string pasteText = heldEnder + body;
    heldEnder = held;
    deliveredText += pasteText;
    sentenceRawAccumulator += pasteText;
    chunkCount += 1;
    lastPastedChunk = pasteText;
    pastedChunkCount += 1;
    lastPasteEndedWithSpokenDotCut = endsWithSpokenDotCut(piece);
    const bool sentence = queued.unit.kind == Unit::Kind::sentenceEnd;
    auto weak = weak_from_this();
    pasteWithCaretGuard(pasteText, [weak, pasteText, sentence, handOff, done] {
        auto self = weak.lock();
        if (!self) return;
        self->log(std::string("deliver: ") + (sentence ? "sentence" : "clause") + " chars=" + n(chars(pasteText)) +
                  " pasted" + StreamingSeams::queuedToPasteField(self->deliveringQueuedAt, self->main_.clock().steadyNow()));
        // A cancel while the unit's own paste was in flight, or a paste that did not reach the
        // field: no polish for it.
        if (self->isCancelled || self->notTyped) return done();
        handOff();
    });
}

// --- Rejoining across the unit seam ------------------------------------------------------------------

void StreamingCursorDelivery::rejoinStage(const std::string& rawCore, const std::string& normalizedCore,
                                          std::function<void(Rejoin, std::string)> done) {
    auto weak = weak_from_this();
    auto rules = [weak, rawCore, normalizedCore, done] {
        auto self = weak.lock();
        if (!self) return;
        if (auto latin = textcleanup::LatinDotNormalizer::orphanRejoin(self->lastPastedChunk, normalizedCore,
                                                                        self->lastPasteEndedWithSpokenDotCut)) {
            self->log("orphan rejoin: extension rejoined across the sentence boundary (tail " + n(chars(latin->old)) +
                      " chars -> " + n(chars(latin->replacement)) + ")");
            return self->rejoinWith(latin->old, latin->replacement, latin->remainder, true, done);
        }
        if (auto numeral = numbers::ChineseNumeralOrphanRejoin::rejoin(self->lastPastedChunk.value_or(""), rawCore)) {
            self->log("numeral orphan rejoin: spoken-dot cut rejoined across the sentence boundary (tail " +
                      n(chars(numeral->old)) + " chars -> " + n(chars(numeral->replacement)) + ")");
            return self->rejoinWith(numeral->old, numeral->replacement, numeral->remainder, false, done);
        }
        done(Rejoin::unchanged, {});
    };
    if (heldEnder.empty()) return rules();
    // A rule that fires only with the held ender counted gets the ender typed first.
    const std::string withEnder = lastPastedChunk.value_or("") + heldEnder;
    const bool fires = textcleanup::LatinDotNormalizer::orphanRejoin(withEnder, normalizedCore,
                                                                     lastPasteEndedWithSpokenDotCut) ||
                       numbers::ChineseNumeralOrphanRejoin::rejoin(withEnder, rawCore);
    if (!fires) return rules();
    flushHeldEnder(rules);
}

void StreamingCursorDelivery::rejoinWith(std::string oldText, std::string newText, std::string remainder, bool latin,
                                         std::function<void(Rejoin, std::string)> done) {
    auto weak = weak_from_this();
    auto rest = [weak, remainder, latin, done] {
        auto self = weak.lock();
        if (!self) return;
        const std::string left = latin ? remainder : self->ops_.normalize(remainder);
        if (left.empty()) return done(Rejoin::consumed, {});
        done(Rejoin::continued, left);
    };
    auto chain = [weak, oldText, newText, rest, done] {
        auto self = weak.lock();
        if (!self) return;
        self->resyncToFieldIfExternallyReset(oldText, newText, [weak, oldText, newText, rest, done](bool ok) {
            auto s = weak.lock();
            if (!s) return;
            if (ok) return rest();
            s->recoverRolledBackField(oldText, newText, [weak, oldText, newText, rest, done](bool ok2) {
                auto s2 = weak.lock();
                if (!s2) return;
                if (ok2) return rest();
                if (s2->ops_.isFieldKnownBlind()) s2->sawBlindField = true;
                s2->stageClipboardFallback(oldText, newText, [rest, done](bool ok3) {
                    if (ok3) return rest();
                    done(Rejoin::unchanged, {});
                });
            });
        });
    };
    if (!ops_.replaceTail) return chain();
    ops_.replaceTail(oldText, newText, deliveredText, [weak, oldText, newText, latin, rest, chain](bool replaced) {
        auto self = weak.lock();
        if (!self) return;
        if (!replaced) return chain();
        const std::int64_t oldChars = chars(oldText);
        const std::int64_t start = chars(self->deliveredText) - oldChars;
        const std::int64_t delta = chars(newText) - oldChars;
        self->deliveredText = dropLast(self->deliveredText, static_cast<std::size_t>(oldChars)) + newText;
        if (start < self->polishConfirmedLength) self->polishConfirmedLength += delta;
        for (auto& island : self->confirmedIslands) {
            if (island.offset + island.length > start) island.offset += delta;
        }
        if (self->lastPastedChunk && *self->lastPastedChunk == oldText) self->lastPastedChunk = newText;
        if (text::endsWith(self->sentenceRawAccumulator, oldText))
            self->sentenceRawAccumulator = dropLast(self->sentenceRawAccumulator, static_cast<std::size_t>(oldChars)) + newText;
        if (latin) self->lastPasteEndedWithSpokenDotCut = false;
        rest();
    });
}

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

void StreamingCursorDelivery::pasteNotTyped(const std::string& pasted, NotTyped why) {
    // The ledger took the text before the paste so the caret guard knew where it goes; what did not
    // reach the field leaves it again.
    if (!pasted.empty() && text::endsWith(deliveredText, pasted)) {
        deliveredText.resize(deliveredText.size() - pasted.size());
        if (text::endsWith(sentenceRawAccumulator, pasted)) {
            sentenceRawAccumulator.resize(sentenceRawAccumulator.size() - pasted.size());
            sentenceHeadLength = std::min(sentenceHeadLength, chars(sentenceRawAccumulator));
        }
        if (lastPastedChunk == pasted) {
            lastPastedChunk.reset();
            chunkCount = std::max<std::int64_t>(0, chunkCount - 1);
            pastedChunkCount = std::max<std::int64_t>(0, pastedChunkCount - 1);
        }
    }
    if (notTyped) return;
    notTyped = why;
    if (why == NotTyped::handedOver) heldGate = DeliveryGate::otherApp;
}

void StreamingCursorDelivery::finish(const std::string& committed, std::function<void(Outcome)> done) {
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
    if ((heldGate && !queue.empty()) || notTyped) {
        const std::string units = n(static_cast<std::int64_t>(queue.size()));
        const bool other = heldGate == DeliveryGate::otherApp;
        if (notTyped && !other) {
            log("deliver: stopped after a unit that did not reach the field — " + units +
                " unit(s) after it not pasted, in History (tickets 394/401)");
        } else {
            log("deliver: stopped with " + units + " unit(s) held (" + (other ? "other app" : "no text field") +
                ") — not pasted, in History (tickets 394/401)");
        }
        std::string held;
        if (other) {
            // The held units as one raw text, cleaned once as the typed road cleans it: a word or a
            // number cut at a unit's end is whole again before the clean-up sees it.
            std::string raw = std::move(heldWordTail);
            for (const auto& q : queue) raw += q.unit.text;
            const auto framed = StreamingSeams::split(raw);
            held = heldEnder + framed.leading + (framed.core.empty() ? std::string() : ops_.normalize(framed.core)) +
                   framed.trailing;
        }
        heldEnder.clear();
        heldWordTail.clear();
        queue.clear();
        callDidFinish();
        onFinishPolishSettled();
        Outcome o = outcomeNow();
        o.tailWasLost = true;
        o.heldForFocus = notTyped && !other ? std::nullopt : heldGate;
        o.heldText = held;
        o.fieldPollutionExcess.reset();
        return done(std::move(o));
    }
    auto weak = weak_from_this();
    if (!heldWordTail.empty() && !isCancelled) {
        // The end the last unit held back goes in as the final piece, then the finish goes on.
        queue.push_back(QueuedUnit{Unit::clause(""), true, main_.clock().steadyNow()});
        startDrainingIfIdle();
        drainTask_->waiters.push_back([weak, done = std::move(done)]() mutable {
            if (auto self = weak.lock()) self->finishAfterDrain(std::move(done));
        });
        return;
    }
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
                Outcome o = s2->outcomeNow();
                s2->startFinishPolish();
                done(std::move(o));
            });
        };
        if (!self->ops_.finalSuffix.empty() && !self->deliveredText.empty() && !self->isCancelled) {
            self->deliveredText += self->ops_.finalSuffix;
            return self->pasteWithCaretGuard(self->ops_.finalSuffix, std::move(verify));
        }
        verify();
    });
}

StreamingCursorDelivery::Outcome StreamingCursorDelivery::abandon() {
    isCancelled = true;
    queue.clear();
    auto oldDrain = std::move(drainTask_);
    drainTask_.reset();
    sentenceRawAccumulator.clear();
    Outcome o = outcomeNow();
    o.fieldPollutionExcess.reset();
    o.deliveryUnverified = false;
    Done didFinish = ops_.didFinish;
    // The held mark is typed even when the caller lets go of the delivery right away.
    auto cleanUp = [self = shared_from_this(), didFinish] {
        if (self->heldEnder.empty()) return didFinish();
        const std::string ender = std::move(self->heldEnder);
        self->heldEnder.clear();
        if (!self->ops_.stillOwnsCursor() || !self->ops_.paste) return didFinish();
        self->deliveredText += ender;
        self->ops_.paste(ender, didFinish);
    };
    if (oldDrain && !oldDrain->ended) {
        oldDrain->waiters.push_back(cleanUp);
    } else {
        main_.post(cleanUp);
    }
    return o;
}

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
    heldWordTail.clear();
    callDidFinish();
}

// --- Landing verification ----------------------------------------------------------------------

void StreamingCursorDelivery::blindPassRule() {
    if (!deliveryUnverified && ops_.verifyWasBlind && ops_.verifyWasBlind()) {
        deliveryUnverified = true;
        log("verify blind: pass recorded with no channel (ax unreadable, no title bridge)");
    }
}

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
            if (!s->ops_.confirmTailPresent) return s->retryTail(chunk, entire, done);
            s->ops_.confirmTailPresent(chunk, entire, [weak, chunk, entire, count, done](std::optional<bool> present) {
                auto s2 = weak.lock();
                if (!s2) return;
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
        if (excess < 21 || expected >= 4 * excess) return done();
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
        const std::int64_t start = d - e;
        std::string typed;
        if (start >= f) {
            typed = dropLast(missing, static_cast<std::size_t>(e)) + pending;
        } else {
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

void StreamingCursorDelivery::stageClipboardFallback(const std::string& expected, const std::string& pending,
                                                     std::function<void(bool)> done) {
    if (!ops_.readFocusedField) return done(false);
    auto weak = weak_from_this();
    ops_.readFocusedField([weak, expected, pending, done](std::optional<std::string> field) {
        auto self = weak.lock();
        if (!self || !field || field->empty()) return done(false);
        const std::int64_t f = chars(*field), d = chars(self->deliveredText);
        const std::int64_t m = d - f;
        if (m < 20) return done(false);
        const bool prefix = text::startsWith(self->deliveredText, *field);
        const std::string salvage = prefix ? dropFirst(self->deliveredText, static_cast<std::size_t>(f)) : pending;
        if (salvage.empty()) return done(false);

        auto clipboard = [weak, salvage, m, done] {
            auto s = weak.lock();
            if (!s) return done(false);
            // The user's clipboard comes back once the salvage has had its time on the board.
            const double holdSeconds = s->ops_.clipboard.salvageHoldSeconds;
            Executor* main = &s->main_;
            ClipboardSalvage::stage(
                s->ops_.clipboard.board, salvage, holdSeconds,
                [main](double seconds, std::function<void()> then) { main->postAfter(Seconds(seconds), std::move(then)); },
                s->ops_.log);
            auto finishUp = [weak, salvage, m, done](std::optional<std::string> restored) {
                auto s2 = weak.lock();
                if (!s2) return done(false);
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

        if (prefix || pending.empty()) return clipboard();
        const auto fragment = StreamingSeams::fragmentToReplace(self->deliveredText, *field, expected);
        if (!fragment || !self->ops_.replaceTail) return clipboard();
        self->ops_.replaceTail(*fragment, pending, self->deliveredText,
                               [weak, fragment, expected, pending, m, clipboard, done](bool replaced) {
                                   auto s = weak.lock();
                                   if (!s) return done(false);
                                   if (!replaced) return clipboard();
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

// --- Sentence polish in place ------------------------------------------------------------------------

// The polished answer, or the unpolished text when the answer copied the context it was given.
std::optional<std::string> StreamingCursorDelivery::chooseAgainstEcho(const std::string& original,
                                                                      const std::string& polished,
                                                                      const std::optional<std::string>& context,
                                                                      const char* which) const {
    std::size_t copied = PriorContextEchoGuard::echoedPrefixLength(original, polished, context);
    if (copied == 0) copied = PriorContextEchoGuard::introducedRepetitionLength(original, polished, context);
    if (copied == 0) return std::nullopt;
    logger_.error(std::string(which) + " echoed " + std::to_string(copied) +
                  " characters of the context it was given back into its answer -- his own sentence stands (core=" +
                  std::to_string(text::graphemeCount(original)) + " polished=" +
                  std::to_string(text::graphemeCount(polished)) + ")");
    return original;
}

void StreamingCursorDelivery::polishSentence(Done done) {
    const std::string raw = std::move(sentenceRawAccumulator);
    sentenceRawAccumulator.clear();
    const std::int64_t headLength = sentenceHeadLength;
    sentenceHeadLength = 0;
    if (isCancelled || raw.empty() || !ops_.prepare) return done();
    const auto rawChars = text::graphemes(raw);
    const std::size_t headCount = std::min(rawChars.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, headLength)));
    const std::string head = text::join({rawChars.begin(), rawChars.begin() + static_cast<std::ptrdiff_t>(headCount)}, "");
    const std::string rest = text::join({rawChars.begin() + static_cast<std::ptrdiff_t>(headCount), rawChars.end()}, "");
    const auto framed = StreamingSeams::split(rest);
    if (framed.core.empty()) return done();
    const std::string enderBefore = heldEnder;
    const std::string toPolish = framed.core + enderBefore;
    const auto context = StreamingPriorContext::extract(contextBefore(deliveredText, text::graphemeCount(rest)), 3, 400);
    auto weak = weak_from_this();
    ops_.prepare(toPolish, context, [weak, raw, head, framed, enderBefore, toPolish, context, done](Prepared result) {
        auto self = weak.lock();
        if (!self) return;
        if (self->isCancelled) {
            self->log("deliver: sentence polish discarded after cancel chars=" + n(chars(toPolish)) +
                      " — the raw text stands");
            return done();
        }
        if (result.polishFailure) {
            self->polishFailures += 1;
            if (!self->firstPolishFailure) self->firstPolishFailure = result.polishFailure;
            self->logger_.error("Streaming sentence polish failed, the raw clauses stand: " + *result.polishFailure);
            return done();
        }
        std::string chosen = self->chooseAgainstEcho(toPolish, result.text, context, "sentence polish")
                                 .value_or(result.text);
        const long before = static_cast<long>(chars(toPolish)), after = static_cast<long>(chars(chosen));
        if (auto line = StreamingSeams::bloatAlarmLine(before, after)) self->log(*line);
        if (auto line = StreamingSeams::shrinkAlarmLine(before, after)) self->log(*line);
        std::optional<std::string> newHeld;
        if (!enderBefore.empty()) {
            auto parts = StreamingSeams::splitTrailingCluster(chosen);
            if (!parts.cluster.empty()) {
                chosen = parts.body;
                newHeld = parts.cluster;
            } else if (!chosen.empty()) {
                const auto g = text::graphemes(chosen);
                if (std::string(StreamingSeams::kCjkClosers).find(g.back()) != std::string::npos) newHeld = std::string();
            }
        }
        std::string lookahead;
        bool lookaheadIsFinal = false;
        for (const auto& q : self->queue) {
            lookahead += q.unit.text;
            lookaheadIsFinal = lookaheadIsFinal || q.isFinal;
        }
        const std::string repaired = textcleanup::SentenceMarkRepair::topicParticle(chosen, lookahead, lookaheadIsFinal);
        if (repaired != chosen) {
            self->log("polish-repair: topic-particle path=delivery");
            chosen = repaired;
        }
        const std::string replacement = head + framed.leading + chosen + framed.trailing;
        if (replacement == raw) {
            if (newHeld) self->heldEnder = *newHeld;
            self->confirmTail(chars(raw));
            return done();
        }
        self->replaceTailUnit(raw, replacement, [weak, raw, replacement, newHeld, done](bool replaced) {
            auto s = weak.lock();
            if (!s) return;
            if (s->isCancelled) return done();
            if (replaced) {
                if (newHeld) s->heldEnder = *newHeld;
                s->deliveredText = dropLast(s->deliveredText, text::graphemeCount(raw)) + replacement;
                if (s->lastPastedChunk && *s->lastPastedChunk == raw) s->lastPastedChunk = replacement;
                s->confirmTail(chars(replacement));
                return done();
            }
            s->tailEditRefusals += 1;
            s->logger_.notice("Streaming sentence polish succeeded but could not be applied to the field, the raw "
                              "sentence stands (see CursorTailEditor for the reason)");
            s->resyncToFieldIfExternallyReset(raw, replacement, [weak, raw, replacement, done](bool ok) {
                auto s2 = weak.lock();
                if (!s2) return;
                if (ok) return done();
                s2->recoverRolledBackField(raw, replacement, [weak, raw, replacement, done](bool ok2) {
                    auto s3 = weak.lock();
                    if (!s3) return;
                    if (ok2) return done();
                    if (s3->ops_.isFieldKnownBlind()) s3->sawBlindField = true;
                    s3->stageClipboardFallback(raw, replacement, [done](bool) { done(); });
                });
            });
        });
    });
}

void StreamingCursorDelivery::replaceTailUnit(const std::string& oldText, const std::string& newText,
                                              std::function<void(bool)> done) {
    if (!ops_.replaceTail) return done(false);
    auto [old1, new1] = StreamingSeams::trimmingSharedLeadingWhitespace(oldText, newText);
    auto weak = weak_from_this();
    ops_.replaceTail(old1, new1, deliveredText, [weak, old1, new1, done](bool replaced) {
        auto self = weak.lock();
        if (!self) return;
        if (replaced) return done(true);
        auto [old2, new2] = StreamingSeams::trimmingSharedWhitespace(old1, new1);
        if (old2 == old1 && new2 == new1) return done(false);
        // A second, narrower attempt only when the first wrote nothing into the field.
        if (self->isCancelled || !self->ops_.stillOwnsCursor() || self->ops_.isFieldKnownBlind() ||
            TailStandDownNote::shared().outcome() != TailStandDownNote::Outcome::nothingWritten)
            return done(false);
        self->ops_.replaceTail(old2, new2, self->deliveredText, std::move(done));
    });
}

void StreamingCursorDelivery::confirmTail(std::int64_t length) {
    const std::int64_t total = chars(deliveredText);
    const std::int64_t start = total - length;
    if (start == polishConfirmedLength) {
        polishConfirmedLength = total;
    } else {
        confirmedIslands.push_back(Island{start, length});
    }
}

// --- Finish-time polish ------------------------------------------------------------------------------

struct StreamingCursorDelivery::FinishPrefetch {
    std::string core;
    std::optional<std::string> context;
    std::optional<Prepared> result;
    std::vector<std::function<void(Prepared)>> waiters;
};

struct StreamingCursorDelivery::PieceParts {
    std::string setAside, leading, core, trailing;
};

struct StreamingCursorDelivery::FinishRun {
    std::vector<FinishPiece> pieces;
    std::string remainder;
    std::string runningContext;
    std::string newText;
    std::optional<std::string> firstFailure;
    bool changed = false;
    std::size_t index = 0;
};

std::vector<StreamingCursorDelivery::FinishPiece> StreamingCursorDelivery::finishPolishPieces(
    const std::string& remainder) const {
    const auto r = text::graphemes(remainder);
    const auto size = static_cast<std::int64_t>(r.size());
    auto slice = [&r](std::int64_t from, std::int64_t to) {
        return text::join({r.begin() + static_cast<std::ptrdiff_t>(from), r.begin() + static_cast<std::ptrdiff_t>(to)}, "");
    };
    std::vector<FinishPiece> pieces;
    std::int64_t cursor = 0;
    for (const auto& island : confirmedIslands) {
        const std::int64_t rel = island.offset - polishConfirmedLength;
        if (rel < cursor || rel + island.length > size) continue;
        if (cursor < rel) pieces.push_back({false, slice(cursor, rel)});
        pieces.push_back({true, slice(rel, rel + island.length)});
        cursor = rel + island.length;
    }
    if (cursor < size) pieces.push_back({false, slice(cursor, size)});
    return pieces;
}

StreamingCursorDelivery::PieceParts StreamingCursorDelivery::pieceParts(const FinishPiece& piece, bool first) const {
    PieceParts parts;
    std::string rest = piece.text;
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

bool StreamingCursorDelivery::polishable(const PieceParts& parts) const {
    if (parts.core.empty() || !StreamingSeams::containsLetterOrNumber(parts.core)) return false;
    return !(ops_.isFinishPolishRemainderTooShort && ops_.isFinishPolishRemainderTooShort(parts.core));
}

namespace {
bool remainderHasWords(const std::string& remainder) {
    const auto core = StreamingSeams::split(remainder).core;
    return !core.empty() && StreamingSeams::containsLetterOrNumber(core);
}
}  // namespace

void StreamingCursorDelivery::prefetchFinishPolish() {
    if (isCancelled || !ops_.prepare || !ops_.isFinishPolishEnabled || !ops_.isFinishPolishEnabled() ||
        deliveryUnverified)
        return;
    if (sawBlindField && ops_.isFieldStillBlind && ops_.isFieldStillBlind()) return;
    const std::string remainder = dropFirst(deliveredText, static_cast<std::size_t>(polishConfirmedLength));
    if (!remainderHasWords(remainder)) return;
    std::string running = dropLast(deliveredText, text::graphemeCount(remainder));
    const auto pieces = finishPolishPieces(remainder);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto parts = pieceParts(pieces[i], i == 0);
        if (pieces[i].isConfirmed || !polishable(parts)) {
            running += pieces[i].text;
            continue;
        }
        auto prefetch = std::make_shared<FinishPrefetch>();
        prefetch->core = parts.core;
        prefetch->context = StreamingPriorContext::extract(running + parts.setAside, 3, 400);
        finishPrefetch_ = prefetch;
        ops_.prepare(prefetch->core, prefetch->context, [prefetch](Prepared result) {
            prefetch->result = result;
            auto waiters = std::move(prefetch->waiters);
            prefetch->waiters.clear();
            for (auto& waiter : waiters) waiter(result);
        });
        return;
    }
}

void StreamingCursorDelivery::prepareFinishPiece(const std::string& core, const std::optional<std::string>& context,
                                                 std::function<void(Prepared)> done) {
    if (finishPrefetch_ && finishPrefetch_->core == core && finishPrefetch_->context == context) {
        auto prefetch = std::move(finishPrefetch_);
        finishPrefetch_.reset();
        if (prefetch->result) return done(*prefetch->result);
        prefetch->waiters.push_back(std::move(done));
        return;
    }
    ops_.prepare(core, context, std::move(done));
}

void StreamingCursorDelivery::settleFinishPolish() {
    if (finishPolishSettledOnce) return;
    finishPolishSettledOnce = true;
    if (finishPolishWatch_) *finishPolishWatch_ = true;
    onFinishPolishSettled();
}

void StreamingCursorDelivery::startFinishPolish() {
    if (isCancelled || !ops_.prepare || !ops_.isFinishPolishEnabled || !ops_.isFinishPolishEnabled()) {
        callDidFinish();
        return onFinishPolishSettled();
    }
    if (deliveryUnverified) {
        log("finish polish skipped — the field cannot be read, a replacement could not land (ticket 392)");
        callDidFinish();
        return onFinishPolishSettled();
    }
    finishPolishStartedAt = main_.clock().now();
    finishPolishSteadyStart_ = main_.clock().steadyNow();
    const std::string remainder = dropFirst(deliveredText, static_cast<std::size_t>(polishConfirmedLength));
    if (!remainderHasWords(remainder)) {
        callDidFinish();
        return onFinishPolishSettled();
    }
    auto run = std::make_shared<FinishRun>();
    run->remainder = remainder;
    run->pieces = finishPolishPieces(remainder);
    run->runningContext = dropLast(deliveredText, text::graphemeCount(remainder));
    auto weak = weak_from_this();
    Done didFinish = ops_.didFinish;
    main_.post([weak, run, didFinish] {
        auto self = weak.lock();
        if (!self) return didFinish();
        if (self->isCancelled || !self->ops_.stillOwnsCursor()) {
            self->settleFinishPolish();
            return self->callDidFinish();
        }
        self->finishPieceStep(run);
    });
    watchFinishPolishWindow(*finishPolishStartedAt, finishPolishSteadyStart_, ops_.didFinish);
}

void StreamingCursorDelivery::finishPieceStep(std::shared_ptr<FinishRun> run) {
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
        auto weak = weak_from_this();
        Done didFinish = ops_.didFinish;
        prepareFinishPiece(parts.core, context, [weak, run, parts, context, didFinish](Prepared result) {
            auto self = weak.lock();
            if (!self) return didFinish();
            if (self->finishPolishWindowClosed) {
                self->settleFinishPolish();
                return self->callDidFinish();
            }
            if (self->isCancelled || !self->ops_.stillOwnsCursor()) {
                self->log("deliver: finish-time polish discarded after cancel chars=" + n(chars(parts.core)) +
                          " — the raw text stands");
                self->settleFinishPolish();
                return self->callDidFinish();
            }
            const auto& piece = run->pieces[run->index];
            if (result.polishFailure) {
                self->logger_.error("Finish-time polish failed, the raw remainder stands: " + *result.polishFailure);
                if (!run->firstFailure) run->firstFailure = result.polishFailure;
                run->newText += piece.text;
                run->runningContext += piece.text;
            } else {
                const std::string chosen =
                    self->chooseAgainstEcho(parts.core, result.text, context, "finish-time polish").value_or(result.text);
                const long before = static_cast<long>(chars(parts.core)), after = static_cast<long>(chars(chosen));
                if (auto line = StreamingSeams::bloatAlarmLine(before, after)) self->log(*line);
                if (auto line = StreamingSeams::shrinkAlarmLine(before, after)) self->log(*line);
                const std::string pieceText = parts.setAside + parts.leading + chosen + parts.trailing;
                if (pieceText != piece.text) run->changed = true;
                run->newText += pieceText;
                run->runningContext += pieceText;
            }
            run->index += 1;
            self->finishPieceStep(run);
        });
        return;
    }
    finishReplace(std::move(run));
}

void StreamingCursorDelivery::finishReplace(std::shared_ptr<FinishRun> run) {
    if (run->firstFailure) onFinishPolishFailed(*run->firstFailure);
    auto end = [this] {
        settleFinishPolish();
        callDidFinish();
    };
    if (!run->changed || run->newText == run->remainder) return end();
    if (finishPolishStartedAt && ops_.userActedSince && ops_.userActedSince(*finishPolishStartedAt)) {
        log("finish polish abandoned: he pressed a key or clicked after the final delivery — nothing replaced "
            "(ticket 414)");
        onFinishPolishRefused();
        return end();
    }
    if (finishPolishWindowClosed) return end();
    if (finishPolishStartedAt &&
        Seconds(main_.clock().steadyNow() - finishPolishSteadyStart_).count() >= finishPolishWindow) {
        finishPolishWindowClosed = true;
        log(timedOutLine(finishPolishWindow));
        onFinishPolishRefused();
        return end();
    }
    isReplacingFinishTail = true;
    auto weak = weak_from_this();
    Done didFinish = ops_.didFinish;
    replaceTailUnit(run->remainder, run->newText, [weak, run, didFinish](bool replaced) {
        auto self = weak.lock();
        if (!self) return didFinish();
        self->isReplacingFinishTail = false;
        if (replaced) {
            self->deliveredText = dropLast(self->deliveredText, text::graphemeCount(run->remainder)) + run->newText;
            self->polishConfirmedLength = chars(self->deliveredText);
            self->confirmedIslands.clear();
            self->onFinishPolishApplied(self->deliveredText);
        } else if (!self->isCancelled && self->ops_.stillOwnsCursor()) {
            self->logger_.notice("Finish-time polish succeeded but could not be applied to the field, the raw "
                                 "remainder stands (see CursorTailEditor for the reason)");
            self->log(refusedLine(TailStandDownNote::shared().outcome()));
            self->onFinishPolishRefused();
        }
        self->settleFinishPolish();
        self->callDidFinish();
    });
}

void StreamingCursorDelivery::watchFinishPolishWindow(WallTime startedAt, SteadyTime steadyStart, Done releaseClipboard) {
    if (finishPolishWatch_) *finishPolishWatch_ = true;
    finishPolishWatch_ = std::make_shared<bool>(false);
    watchTick(finishPolishWatch_, startedAt, steadyStart, std::move(releaseClipboard));
}

void StreamingCursorDelivery::watchTick(std::shared_ptr<bool> cancelled, WallTime startedAt, SteadyTime steadyStart,
                                        Done releaseClipboard) {
    if (*cancelled || finishPolishSettledOnce || isCancelled) return;
    auto weak = weak_from_this();
    auto again = [weak, cancelled, startedAt, steadyStart, releaseClipboard] {
        if (auto self = weak.lock()) self->watchTick(cancelled, startedAt, steadyStart, releaseClipboard);
    };
    if (!isReplacingFinishTail) {
        std::optional<std::string> message;
        if (ops_.userActedSince && ops_.userActedSince(startedAt)) {
            message = "finish polish abandoned: he pressed a key or clicked after the final delivery — nothing "
                      "replaced (ticket 414)";
        } else if (Seconds(main_.clock().steadyNow() - steadyStart).count() >= finishPolishWindow) {
            message = timedOutLine(finishPolishWindow);
        }
        if (message) {
            finishPolishWindowClosed = true;
            log(*message);
            onFinishPolishRefused();
            releaseClipboard();
            return settleFinishPolish();
        }
    }
    main_.postAfter(std::chrono::milliseconds(40), again);
}

}  // namespace orvel::livestream
