#include "app/livedelivery/internal/unit_typing.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "app/numbers/chinese_numeral_orphan_rejoin.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/internal/delivery_text.h"
#include "app/livedelivery/internal/streaming_seams.h"
#include "app/textcleanup/latin_dot_normalizer.h"
#include "app/textcleanup/latin_script_spacing_normalizer.h"

namespace orvel::livedelivery {

using delivery_text::chars;
using delivery_text::lastChars;
using delivery_text::n;

namespace {

// A Latin name followed by a dot at the end of the piece ("see readme."): the next unit may carry
// the rest of a file name.
bool endsWithSpokenDotCut(const std::string& piece) {
    static const std::regex rule("[A-Za-z][A-Za-z0-9_-]*\\.[ \t]*$");
    return std::regex_search(piece, rule);
}

const char* holdReason(delivery::DeliveryGate gate) {
    switch (gate) {
        case delivery::DeliveryGate::noTextField: return "focus cannot hold text";
        case delivery::DeliveryGate::noWindow: return "no window in front that the keys reach";
        case delivery::DeliveryGate::ownWindow: return "Orvel's own window is in front";
        case delivery::DeliveryGate::keyboardHeld: return "another program holds the keyboard";
        default: return "the dictation's app is not in front";
    }
}

}  // namespace

UnitTyping::UnitTyping(DeliveryOwner owner, runtime::Executor& main, DeliveryLedger& ledger, CaretGuard& caret,
                       FieldRecovery& recovery, PolishInPlace& polish, taileditor::LiveField& field,
                       Operations operations)
    : owner_(std::move(owner)),
      main_(main),
      ledger_(ledger),
      caret_(caret),
      recovery_(recovery),
      polish_(polish),
      field_(field),
      ops_(std::move(operations)),
      // A dictation that starts in a field already holding text it typed hands out only what follows.
      planner_(ledger.deliveredText().empty() ? StreamingDeliveryPlanner(ops_.log)
                                              : StreamingDeliveryPlanner(ops_.log, ledger.deliveredText())) {}

// --- Ingest, rechecks, queue ---------------------------------------------------------------------

void UnitTyping::ingest(const std::string& committed) {
    if (ledger_.isCancelled()) return;
    latestCommitted_ = committed;
    if (!ops_.isDeliveryOpen()) return scheduleGateOpenRecheck();
    if (auto unit = planner_.next(committed, main_.clock().steadyNow())) {
        if (text::startsWith(committed, planner_.deliveredText()) &&
            StreamingSeams::cutsInsideAWord(unit->text,
                                            std::string_view(committed).substr(planner_.deliveredText().size())))
            log("planner: unit cut inside a word (chars=" + n(chars(unit->text)) +
                ") — the word waits for the next unit");
        enqueue(std::move(*unit), false);
    } else {
        scheduleOpeningRecheck();
    }
}

void UnitTyping::scheduleGateOpenRecheck() {
    if (hasPendingRecheck()) return;
    if (!ops_.deliveryOpensIn) return;
    const auto seconds = ops_.deliveryOpensIn();
    if (!seconds || !std::isfinite(*seconds)) return;
    scheduleRecheck(*seconds);
}

void UnitTyping::scheduleOpeningRecheck() {
    if (hasPendingRecheck()) return;
    if (planner_.firstSentenceEnded() || !planner_.openingPendingSince()) return;
    const double waited = runtime::Seconds(main_.clock().steadyNow() - *planner_.openingPendingSince()).count();
    const double wait = StreamingDeliveryPlanner::kOpeningWaitSeconds - waited;
    if (wait <= 0) return;
    scheduleRecheck(wait);
}

void UnitTyping::scheduleRecheck(double seconds) {
    const auto ms = static_cast<std::int64_t>(std::floor(std::max(seconds, 0.0) * 1000.0)) + 50;
    openingRecheck_ = main_.postAfter(std::chrono::milliseconds(ms), [this, owner = owner_] {
        const auto keep = owner.lock();
        if (!keep) return;
        openingRecheck_ = runtime::TaskHandle();
        if (ledger_.isCancelled() || ledger_.isFinishing()) return;
        ingest(latestCommitted_);
    });
}

void UnitTyping::enqueue(Unit unit, bool isFinal) {
    ledger_.addRaw(unit.text);
    queue_.push_back(QueuedUnit{std::move(unit), isFinal, main_.clock().steadyNow()});
    startDrainingIfIdle();
}

std::pair<std::string, bool> UnitTyping::lookahead() const {
    std::pair<std::string, bool> ahead{std::string(), false};
    for (const auto& q : queue_) {
        ahead.first += q.unit.text;
        ahead.second = ahead.second || q.isFinal;
    }
    return ahead;
}

// --- The drain -------------------------------------------------------------------------------------

void UnitTyping::startDrainingIfIdle() {
    if (drainTask_) return;
    auto run = std::make_shared<DrainRun>();
    drainTask_ = run;
    main_.post([this, owner = owner_, run] {
        if (const auto keep = owner.lock()) drainStep(run);
    });
}

void UnitTyping::endDrain(const std::shared_ptr<DrainRun>& run) {
    run->ended = true;
    if (drainTask_ == run) drainTask_.reset();
    auto waiters = std::move(run->waiters);
    run->waiters.clear();
    for (auto& waiter : waiters) waiter();
}

void UnitTyping::drainStep(std::shared_ptr<DrainRun> run) {
    if (run->cancelled || ledger_.isCancelled() || queue_.empty() || ledger_.notTyped()) return endDrain(run);
    if (field_.offers(taileditor::LiveField::Step::gate)) return askGate(std::move(run));
    deliverNext(run);
}

void UnitTyping::deliverNext(const std::shared_ptr<DrainRun>& run) {
    QueuedUnit unit = std::move(queue_.front());
    queue_.pop_front();
    deliveringQueuedAt_ = unit.queuedAt;
    deliver(unit, [this, owner = owner_, run] {
        const auto keep = owner.lock();
        if (!keep) return;
        deliveringQueuedAt_.reset();
        drainStep(run);
    });
}

void UnitTyping::askGate(std::shared_ptr<DrainRun> run) {
    field_.gate([this, owner = owner_, run](delivery::DeliveryGate verdict) {
        const auto keep = owner.lock();
        if (!keep) return;
        gateAnswered(run, verdict);
    });
}

void UnitTyping::gateAnswered(const std::shared_ptr<DrainRun>& run, delivery::DeliveryGate verdict) {
    if (run->cancelled) return endDrain(run);
    if (verdict != delivery::DeliveryGate::ready) {
        if (ledger_.isCancelled()) return endDrain(run);
        if (ledger_.isFinishing()) {
            ledger_.holdAtGate(verdict);
            return endDrain(run);
        }
        if (!loggedHold_) {
            loggedHold_ = true;
            log(std::string("deliver: held — ") + holdReason(verdict) +
                " (queued=" + n(static_cast<std::int64_t>(queue_.size())) + "); waiting for it (tickets 394/401)");
        }
        main_.postAfter(runtime::Seconds(ops_.gateRecheck), [this, owner = owner_, run] {
            if (const auto keep = owner.lock()) askGate(run);
        });
        return;
    }
    if (loggedHold_) {
        loggedHold_ = false;
        log("deliver: released — the dictation's field is back, queued=" + n(static_cast<std::int64_t>(queue_.size())));
    }
    if (queue_.empty() || ledger_.isCancelled() || ledger_.notTyped()) return endDrain(run);
    deliverNext(run);
}

// --- The end ---------------------------------------------------------------------------------------

void UnitTyping::closeIntake(const std::string& committed) {
    openingRecheck_.cancel();
    openingRecheck_ = runtime::TaskHandle();
    if (ledger_.isCancelled()) return;
    if (auto rest = planner_.finish(committed); rest && !rest->empty()) {
        Unit unit = Unit::clause(*rest);
        unit.revisesHandedOut = planner_.lastRevisedHandedOut();
        enqueue(std::move(unit), true);
    }
}

bool UnitTyping::whenDrained(Done then) {
    if (!drainTask_) return false;
    drainTask_->waiters.push_back(std::move(then));
    return true;
}

std::string UnitTyping::takeQueuedRaw() {
    std::string raw = ledger_.takeHeldWordTail();
    for (const auto& q : queue_) raw += q.unit.text;
    queue_.clear();
    return raw;
}

void UnitTyping::queueHeldWordTail() {
    queue_.push_back(QueuedUnit{Unit::clause(""), true, main_.clock().steadyNow()});
    startDrainingIfIdle();
}

void UnitTyping::stop() {
    queue_.clear();
    openingRecheck_.cancel();
    openingRecheck_ = runtime::TaskHandle();
    if (drainTask_) {
        drainTask_->cancelled = true;
        drainTask_.reset();
    }
}

void UnitTyping::letGoOfDrain(Done then) {
    queue_.clear();
    auto oldDrain = std::move(drainTask_);
    drainTask_.reset();
    if (oldDrain && !oldDrain->ended) {
        oldDrain->waiters.push_back(std::move(then));
    } else {
        main_.post(std::move(then));
    }
}

void UnitTyping::flushHeldEnder(Done done) {
    if (ledger_.heldEnder().empty()) return done();
    const std::string ender = ledger_.takeHeldEnder();
    if (ledger_.isCancelled()) return done();
    ledger_.typeHeldEnder(ender);
    caret_.pasteWithCaretGuard(ender, std::move(done));
}

// --- Delivering one unit ---------------------------------------------------------------------------

// The ledger is updated before the paste so the caret guard knows where the paste must start.
void UnitTyping::deliver(const QueuedUnit& queued, Done done) {
    if (ledger_.isCancelled()) return done();
    const bool sentence = queued.unit.kind == Unit::Kind::sentenceEnd;
    Done handOff = [this, owner = owner_, sentence, done] {
        const auto keep = owner.lock();
        if (!keep || !sentence) return done();
        polish_.polishSentence(done);
    };
    std::string whole = ledger_.takeHeldWordTail() + queued.unit.text;
    if (!queued.isFinal) {
        const std::size_t growing = StreamingSeams::growingTailStart(whole);
        ledger_.holdWordTail(whole.substr(growing));
        whole.resize(growing);
    }
    if (whole.empty()) return handOff();
    const auto framed = StreamingSeams::split(whole);
    const std::string normalized = ops_.normalize(framed.core);
    if (normalized.empty()) {
        return flushHeldEnder([this, owner = owner_, whole, handOff] {
            const auto keep = owner.lock();
            if (!keep) return;
            ledger_.appendTyped(whole);
            ledger_.addToSentence(whole);
            caret_.pasteWithCaretGuard(whole, handOff);
        });
    }
    rejoinStage(framed.core, normalized,
                [this, owner = owner_, queued, framed, normalized, handOff, done](Rejoin result, std::string rest) {
                    const auto keep = owner.lock();
                    if (!keep) return;
                    switch (result) {
                        case Rejoin::consumed: return handOff();
                        case Rejoin::continued: return deliverPiece(queued, "", rest, framed.trailing, handOff, done);
                        case Rejoin::unchanged:
                            return deliverPiece(queued, framed.leading, normalized, framed.trailing, handOff, done);
                    }
                });
}

void UnitTyping::deliverPiece(const QueuedUnit& queued, std::string leadingPart, std::string head, std::string trailing,
                              Done handOff, Done done) {
    const std::string& delivered = ledger_.deliveredText();
    if (leadingPart.empty() && !delivered.empty()) {
        const std::string tail = lastChars(delivered, 3) + ledger_.heldEnder();
        if (textcleanup::LatinScriptSpacingNormalizer::seamOwesSpace(tail, head)) {
            leadingPart = " ";
            log("seam space: one space inserted at the chunk join (ticket 242)");
        }
    }
    if (delivered.empty() && !ledger_.separatorChecked() && leadingPart.empty() &&
        field_.offers(taileditor::LiveField::Step::precedingContext)) {
        ledger_.markSeparatorChecked();
        const std::string separator = delivery::DictationSeparator::separator(field_.precedingContext(), head);
        if (!separator.empty()) {
            leadingPart = separator;
            log("separator: one space before the first chunk (ticket 396)");
        }
    }
    const std::string piece = leadingPart + head + trailing;
    const std::string window = lastChars(delivered, 600);
    const std::int64_t pieceChars = chars(piece);
    if (text::graphemeCount(StreamingSeams::normalizedForDedup(piece)) >= 8) {
        const auto unaccounted = StreamingSeams::unaccountedLength(piece, window, 8, 240);
        // The committed text only grows: a repeat that follows what was handed out is the user
        // saying it again. Only a piece handed out again after a revision re-sends typed text.
        if (unaccounted <= 7 && queued.unit.revisesHandedOut) {
            log("dedup: re-emitted chunk skipped chars=" + n(pieceChars) +
                " newChars=" + n(static_cast<std::int64_t>(unaccounted)) + " (ticket 140/180)");
            return handOff();
        }
        if (unaccounted <= 7)
            log("dedup: repeat of typed text typed — the committed text grew by it chars=" + n(pieceChars) +
                " newChars=" + n(static_cast<std::int64_t>(unaccounted)) + " (ticket 140/180, observe-only)");
    }
    if (const auto overlap = StreamingSeams::leadingOverlapLength(piece, window, 8, 240); overlap >= 8) {
        log("dedup: leading overlap observed chars=" + n(pieceChars) +
            " overlap=" + n(static_cast<std::int64_t>(overlap)) + " (ticket 183, observe-only)");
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
    const std::string pasteText = ledger_.typeUnit(body, std::move(held), endsWithSpokenDotCut(piece));
    const bool sentence = queued.unit.kind == Unit::Kind::sentenceEnd;
    caret_.pasteWithCaretGuard(pasteText, [this, owner = owner_, pasteText, sentence, handOff, done] {
        const auto keep = owner.lock();
        if (!keep) return;
        log(std::string("deliver: ") + (sentence ? "sentence" : "clause") + " chars=" + n(chars(pasteText)) +
            " pasted" + StreamingSeams::queuedToPasteField(deliveringQueuedAt_, main_.clock().steadyNow()));
        // A cancel while the unit's own paste was in flight, or a paste that did not reach the
        // field: no polish for it.
        if (ledger_.isCancelled() || ledger_.notTyped()) return done();
        handOff();
    });
}

// --- Rejoining across the unit seam ------------------------------------------------------------------

void UnitTyping::rejoinStage(const std::string& rawCore, const std::string& normalizedCore,
                             std::function<void(Rejoin, std::string)> done) {
    if (ledger_.heldEnder().empty()) return rejoinRules(rawCore, normalizedCore, done);
    // A rule that fires only with the held ender counted gets the ender typed first.
    const std::string withEnder = ledger_.lastPastedChunk().value_or("") + ledger_.heldEnder();
    const bool fires = textcleanup::LatinDotNormalizer::orphanRejoin(withEnder, normalizedCore,
                                                                     ledger_.lastPasteEndedWithSpokenDotCut()) ||
                       numbers::ChineseNumeralOrphanRejoin::rejoin(withEnder, rawCore);
    if (!fires) return rejoinRules(rawCore, normalizedCore, done);
    flushHeldEnder([this, owner = owner_, rawCore, normalizedCore, done] {
        if (const auto keep = owner.lock()) rejoinRules(rawCore, normalizedCore, done);
    });
}

void UnitTyping::rejoinRules(const std::string& rawCore, const std::string& normalizedCore,
                             std::function<void(Rejoin, std::string)> done) {
    const auto& last = ledger_.lastPastedChunk();
    if (auto latin = textcleanup::LatinDotNormalizer::orphanRejoin(last, normalizedCore,
                                                                   ledger_.lastPasteEndedWithSpokenDotCut())) {
        log("orphan rejoin: extension rejoined across the sentence boundary (tail " + n(chars(latin->old)) +
            " chars -> " + n(chars(latin->replacement)) + ")");
        return rejoinWith(latin->old, latin->replacement, latin->remainder, true, done);
    }
    if (auto numeral = numbers::ChineseNumeralOrphanRejoin::rejoin(last.value_or(""), rawCore)) {
        log("numeral orphan rejoin: spoken-dot cut rejoined across the sentence boundary (tail " +
            n(chars(numeral->old)) + " chars -> " + n(chars(numeral->replacement)) + ")");
        return rejoinWith(numeral->old, numeral->replacement, numeral->remainder, false, done);
    }
    done(Rejoin::unchanged, {});
}

void UnitTyping::rejoinWith(std::string oldText, std::string newText, std::string remainder, bool latin,
                            std::function<void(Rejoin, std::string)> done) {
    auto rest = [this, owner = owner_, remainder, latin, done] {
        const auto keep = owner.lock();
        if (!keep) return;
        const std::string left = latin ? remainder : ops_.normalize(remainder);
        if (left.empty()) return done(Rejoin::consumed, {});
        done(Rejoin::continued, left);
    };
    auto recover = [this, owner = owner_, oldText, newText, rest, done] {
        const auto keep = owner.lock();
        if (!keep) return;
        recovery_.recover(oldText, newText, [rest, done](bool recovered) {
            if (recovered) return rest();
            done(Rejoin::unchanged, {});
        });
    };
    if (!field_.offers(taileditor::LiveField::Step::replaceTail)) return recover();
    field_.replaceTail(oldText, newText, ledger_.deliveredText(),
                       [this, owner = owner_, oldText, newText, latin, rest, recover](bool replaced) {
                           const auto keep = owner.lock();
                           if (!keep) return;
                           if (!replaced) return recover();
                           ledger_.rewriteRejoinedTail(oldText, newText, latin);
                           rest();
                       });
}

}  // namespace orvel::livedelivery
