/*
 * Keeps the running account of a dictation's text: a unit is added before its paste, taken back if
 * it did not reach the field, and rewritten when a tail edit or the polish changes it. The
 * delivered text, the growing sentence and the last pasted chunk overlap at their ends, so a
 * change to the tail has to be carried into each of them that holds it. Confirmed text is kept as
 * a leading length plus islands behind it, both measured in characters of the delivered text. The
 * file does no locking of its own.
 */
#include "app/livedelivery/delivery_ledger.h"

#include <algorithm>

#include "app/text/unicode_text.h"
#include "app/livedelivery/internal/delivery_text.h"
#include "app/livedelivery/internal/streaming_seams.h"

namespace orvel::livedelivery {

using delivery_text::chars;
using delivery_text::dropLast;

// The counters begin at zero even when `typed` holds text. With `baselineTaken` the request counts
// as made while the value stays unset, so no baseline is read from a field that already holds
// dictated text.
DeliveryLedger::DeliveryLedger(Start start)
    : deliveredText_(std::move(start.typed)),
      lastPastedChunk_(std::move(start.lastPaste)),
      lastPasteEndedWithSpokenDotCut_(start.lastPasteEndedWithSpokenDotCut),
      heldEnder_(std::move(start.heldMark)),
      polishConfirmedLength_(start.confirmedLength),
      confirmedIslands_(std::move(start.confirmedIslands)),
      fieldBaselineRequested_(start.baselineTaken) {}

void DeliveryLedger::takeBackNotTyped(const std::string& pasted, NotTyped why) {
    if (why == NotTyped::unread) unreadText_ += pasted;
    // Text is removed only from the very end, and only on an exact match. Sizes here are bytes,
    // unlike the lengths from chars().
    if (!pasted.empty() && text::endsWith(deliveredText_, pasted)) {
        deliveredText_.resize(deliveredText_.size() - pasted.size());
        if (text::endsWith(sentenceRaw_, pasted)) {
            sentenceRaw_.resize(sentenceRaw_.size() - pasted.size());
            // The head cannot be longer than what is left of the sentence: if ". Hi" with a head
            // of 1 is taken back whole, the head becomes 0.
            sentenceHeadLength_ = std::min(sentenceHeadLength_, chars(sentenceRaw_));
        }
        if (lastPastedChunk_ == pasted) {
            lastPastedChunk_.reset();
            // The clamp matters for a ledger that was started with a last paste, because its
            // counts are still zero when that paste is taken back.
            chunkCount_ = std::max<std::int64_t>(0, chunkCount_ - 1);
            pastedChunkCount_ = std::max<std::int64_t>(0, pastedChunkCount_ - 1);
        }
    }
    // A later reason changes neither the stored one nor the gate, so a handover after a loss does
    // not set the gate to otherApp.
    if (notTyped_) return;
    notTyped_ = why;
    if (why == NotTyped::handedOver) heldGate_ = delivery::DeliveryGate::otherApp;
}

std::int64_t DeliveryLedger::deliveredChars() const { return chars(deliveredText_); }

std::string DeliveryLedger::typeUnit(const std::string& body, std::string nextHeld, bool endsWithSpokenDotCut) {
    // A mark that opens an empty sentence is counted as its head. This has to be measured before
    // heldEnder_ is replaced below.
    if (!heldEnder_.empty() && sentenceRaw_.empty()) sentenceHeadLength_ = chars(heldEnder_);
    // With "." held, body " Then" and next mark "?", the paste is ". Then" and "?" waits for the
    // following unit.
    std::string pasteText = heldEnder_ + body;
    heldEnder_ = std::move(nextHeld);
    deliveredText_ += pasteText;
    sentenceRaw_ += pasteText;
    chunkCount_ += 1;
    lastPastedChunk_ = pasteText;
    pastedChunkCount_ += 1;
    lastPasteEndedWithSpokenDotCut_ = endsWithSpokenDotCut;
    return pasteText;
}

// Counts as part of the previous paste, so the chunk counters stay as they are. heldEnder_ is not
// cleared here; the mark comes in as an argument.
void DeliveryLedger::typeHeldEnder(const std::string& ender) {
    if (sentenceRaw_.empty()) sentenceHeadLength_ = chars(ender);
    deliveredText_ += ender;
    sentenceRaw_ += ender;
    if (lastPastedChunk_) *lastPastedChunk_ += ender;
}

void DeliveryLedger::rewriteRejoinedTail(const std::string& oldText, const std::string& newText, bool latin) {
    const std::int64_t oldChars = chars(oldText);
    const std::int64_t start = chars(deliveredText_) - oldChars;
    const std::int64_t delta = chars(newText) - oldChars;
    deliveredText_ = dropLast(deliveredText_, static_cast<std::size_t>(oldChars)) + newText;
    // The leading confirmed length follows only if it reaches into the edited tail: in that
    // example 8 becomes 10, while 6 stays 6.
    if (start < polishConfirmedLength_) polishConfirmedLength_ += delta;
    for (auto& island : confirmedIslands_) {
        if (island.offset + island.length > start) island.offset += delta;
    }
    if (lastPastedChunk_ && *lastPastedChunk_ == oldText) lastPastedChunk_ = newText;
    if (text::endsWith(sentenceRaw_, oldText))
        sentenceRaw_ = dropLast(sentenceRaw_, static_cast<std::size_t>(oldChars)) + newText;
    if (latin) lastPasteEndedWithSpokenDotCut_ = false;
}

void DeliveryLedger::rewritePolishedSentence(const std::string& raw, const std::string& replacement) {
    deliveredText_ = dropLast(deliveredText_, text::graphemeCount(raw)) + replacement;
    if (lastPastedChunk_ && *lastPastedChunk_ == raw) lastPastedChunk_ = replacement;
    // Must follow the replacement, because confirmTail measures back from the end of the new
    // delivered text.
    confirmTail(chars(replacement));
}

void DeliveryLedger::resetToField(const std::string& fieldText) {
    deliveredText_ = fieldText;
    // The whole field now counts as delivered text, so nothing is left to count as having been
    // there before.
    fieldBaselineChars_ = 0;
    sentenceRaw_.clear();
    sentenceHeadLength_ = 0;
    confirmedIslands_.clear();
    // An empty chunk, not an absent one, so a mark passed to typeHeldEnder next is still appended
    // to it.
    lastPastedChunk_ = std::string();
}

void DeliveryLedger::adoptRecovered(const std::string& fieldText, const std::string& typed, bool resetBaseline) {
    deliveredText_ = fieldText;
    if (resetBaseline) fieldBaselineChars_ = 0;
    lastPastedChunk_ = typed;
    confirmAll();
}

void DeliveryLedger::adoptPolishedRemainder(const std::string& remainder, const std::string& polished) {
    deliveredText_ = dropLast(deliveredText_, text::graphemeCount(remainder)) + polished;
    confirmAll();
}

std::string DeliveryLedger::takeHeldEnder() {
    std::string ender = std::move(heldEnder_);
    // A moved-from string has an unspecified value, so the explicit clear is what guarantees that
    // the mark is not typed twice.
    heldEnder_.clear();
    return ender;
}

std::string DeliveryLedger::takeHeldEnderFoldingInto(const std::string& foldingInto) {
    return StreamingSeams::takeHeldEnder(heldEnder_, foldingInto);
}

std::string DeliveryLedger::takeHeldWordTail() {
    std::string tail = std::move(heldWordTail_);
    heldWordTail_.clear();
    return tail;
}

std::pair<std::string, std::int64_t> DeliveryLedger::takeSentence() {
    std::string raw = std::move(sentenceRaw_);
    sentenceRaw_.clear();
    const std::int64_t head = sentenceHeadLength_;
    sentenceHeadLength_ = 0;
    return {std::move(raw), head};
}

void DeliveryLedger::clearSentence() { sentenceRaw_.clear(); }

void DeliveryLedger::confirmTail(std::int64_t length) {
    const std::int64_t total = chars(deliveredText_);
    const std::int64_t start = total - length;
    // With 20 characters delivered and a length of 8, start is 12. A confirmed length of 12 grows
    // to 20; one of 5 stays, and the island {12, 8} records the stretch beyond the unconfirmed
    // gap.
    if (start == polishConfirmedLength_) {
        polishConfirmedLength_ = total;
    } else {
        confirmedIslands_.push_back(Island{start, length});
    }
}

// The leading length now covers the whole text, so the islands would only repeat it and are
// dropped.
void DeliveryLedger::confirmAll() {
    polishConfirmedLength_ = chars(deliveredText_);
    confirmedIslands_.clear();
}

void DeliveryLedger::notePolishFailure(const std::string& reason) {
    polishFailures_ += 1;
    // Every failure is counted, but only the first reason is kept for the outcome.
    if (!firstPolishFailure_) firstPolishFailure_ = reason;
}

bool DeliveryLedger::requestFieldBaseline() {
    if (fieldBaselineRequested_) return false;
    // Set when the request is made, not when a value arrives, so a second paste cannot start
    // another baseline read.
    fieldBaselineRequested_ = true;
    return true;
}

// Copies the state as it stands, so later ledger changes do not reach the result. tailWasLost,
// keptOnClipboard, unreadTail, heldForFocus and heldText are not filled in here and keep their
// defaults.
DeliveryLedger::Outcome DeliveryLedger::outcome() const {
    Outcome o;
    o.rawText = rawText_;
    o.deliveredText = deliveredText_;
    o.chunkCount = chunkCount_;
    o.polishFailures = polishFailures_;
    o.firstPolishFailure = firstPolishFailure_;
    o.tailEditRefusals = tailEditRefusals_;
    o.tailPasteFailed = tailPasteFailed_;
    o.fieldPollutionExcess = fieldPollutionExcess_;
    o.deliveryUnverified = deliveryUnverified_;
    o.nothingLanded = nothingLanded_;
    return o;
}

}  // namespace orvel::livedelivery
