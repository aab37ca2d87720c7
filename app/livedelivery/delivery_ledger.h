// What one streamed dictation has put into the focused field so far: the text typed (taken before
// each paste so the caret guard knows where the paste goes), what the sentence polish has confirmed,
// the sentence still growing, the mark and word end held back for the next paste, the field's
// baseline and what the landing checks found. The roles of the live cursor delivery (typing units,
// polishing in place, recovering a field, checking the landing) each change it through the methods
// named for what they did; the session and the tests read it. A ledger starts empty, or from a
// starting state: a dictation that continues a field already holding text it typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/delivery_target.h"

namespace orvel::livedelivery {

class DeliveryLedger {
public:
    // A paste the session could not put into the field: handed to the return delivery (its
    // application was away at the end), lost (it was in front but the paste did not go out),
    // dropped (the dictation was cancelled or its application quit), or unread (its program never
    // read the clipboard after earlier pastes were read: an input method's composition opened
    // meanwhile takes the chords; it and the rest stay on the clipboard).
    enum class NotTyped { handedOver, lost, dropped, unread };

    // A stretch the sentence polish confirmed after an unconfirmed one, in characters.
    struct Island {
        std::int64_t offset = 0, length = 0;
    };

    struct Outcome {
        std::string rawText;
        std::string deliveredText;
        std::int64_t chunkCount = 0;
        std::int64_t polishFailures = 0;
        std::optional<std::string> firstPolishFailure;
        std::int64_t tailEditRefusals = 0;
        bool tailWasLost = false;
        bool tailPasteFailed = false;
        std::optional<std::int64_t> fieldPollutionExcess;
        bool deliveryUnverified = false;
        // None of the dictation reached the field: it is not counted as typed, and it stays on the
        // clipboard for the user (keptOnClipboard: the board took it).
        bool nothingLanded = false;
        bool keptOnClipboard = false;
        // What followed the last paste that was read, when a later one went unread: not typed, it
        // stays on the clipboard (keptOnClipboard: the board took it).
        std::string unreadTail;
        std::optional<delivery::DeliveryGate> heldForFocus;
        std::string heldText;
    };

    // A dictation that continues a field already holding `typed` from it (a replay, or a long
    // dictation measured from its middle).
    struct Start {
        std::string typed{};
        // The last paste among `typed` (none: unknown), and whether it ended at a spoken dot.
        std::optional<std::string> lastPaste{};
        bool lastPasteEndedWithSpokenDotCut = false;
        // A sentence mark held back from that paste for the next one.
        std::string heldMark{};
        // What of `typed` the polish confirmed: the leading part, and stretches after it.
        std::int64_t confirmedLength = 0;
        std::vector<Island> confirmedIslands{};
        // The field's baseline was taken at the dictation's first paste (its value unknown).
        bool baselineTaken = false;
    };

    DeliveryLedger() = default;
    explicit DeliveryLedger(Start start);

    // --- The dictation's course.
    bool isCancelled() const { return cancelled_; }
    bool isFinishing() const { return finishing_; }
    void markCancelled() { cancelled_ = true; }
    void markFinishing() { finishing_ = true; }
    const std::optional<NotTyped>& notTyped() const { return notTyped_; }
    const std::optional<delivery::DeliveryGate>& heldGate() const { return heldGate_; }
    void holdAtGate(delivery::DeliveryGate gate) { heldGate_ = gate; }
    // The ledger took the text before the paste; what did not reach the field leaves it again, and
    // the first reason stands.
    void takeBackNotTyped(const std::string& pasted, NotTyped why);
    // The pastes taken back as unread, in order: the start of the text that stays on the clipboard.
    const std::string& unreadText() const { return unreadText_; }

    // --- Text typed and queued.
    const std::string& rawText() const { return rawText_; }
    void addRaw(const std::string& raw) { rawText_ += raw; }
    const std::string& deliveredText() const { return deliveredText_; }
    std::int64_t deliveredChars() const;
    // Text typed at the end of the field (the ledger is written before the paste).
    void appendTyped(const std::string& typed) { deliveredText_ += typed; }
    // One unit's paste: the held mark leads it, `nextHeld` waits for the next one, and it becomes
    // the last pasted chunk. Returns the text to paste.
    std::string typeUnit(const std::string& body, std::string nextHeld, bool endsWithSpokenDotCut);
    // The held mark typed on its own; it joins the sentence and the last pasted chunk.
    void typeHeldEnder(const std::string& ender);
    // A name or number cut at the last unit's end, rejoined in the field by a tail edit: confirmed
    // stretches after the edit move with it.
    void rewriteRejoinedTail(const std::string& oldText, const std::string& newText, bool latin);
    // The sentence just typed replaced by its polished form, which is confirmed.
    void rewritePolishedSentence(const std::string& raw, const std::string& replacement);
    // The field was reset by someone else and holds `fieldText`; the ledger starts again from it.
    void resetToField(const std::string& fieldText);
    // A recovery left the field holding `fieldText`, ending with `typed`; all of it counts as
    // confirmed, so the finish polish leaves it alone.
    void adoptRecovered(const std::string& fieldText, const std::string& typed, bool resetBaseline = true);
    // A replacement of the whole unconfirmed remainder landed.
    void adoptPolishedRemainder(const std::string& remainder, const std::string& polished);

    std::int64_t chunkCount() const { return chunkCount_; }
    const std::optional<std::string>& lastPastedChunk() const { return lastPastedChunk_; }
    std::int64_t pastedChunkCount() const { return pastedChunkCount_; }
    void setLastPastedChunk(std::optional<std::string> chunk) { lastPastedChunk_ = std::move(chunk); }
    bool lastPasteEndedWithSpokenDotCut() const { return lastPasteEndedWithSpokenDotCut_; }

    // --- The Latin mark and word end held back for the next paste.
    const std::string& heldEnder() const { return heldEnder_; }
    void holdEnder(std::string ender) { heldEnder_ = std::move(ender); }
    std::string takeHeldEnder();
    std::string takeHeldEnderFoldingInto(const std::string& foldingInto);
    const std::string& heldWordTail() const { return heldWordTail_; }
    void holdWordTail(std::string tail) { heldWordTail_ = std::move(tail); }
    std::string takeHeldWordTail();

    // --- The sentence growing since the last polish.
    void addToSentence(const std::string& typed) { sentenceRaw_ += typed; }
    // The finished sentence and its head length, the accumulator emptied.
    std::pair<std::string, std::int64_t> takeSentence();
    void clearSentence();

    // --- What the polish has confirmed.
    std::int64_t polishConfirmedLength() const { return polishConfirmedLength_; }
    const std::vector<Island>& confirmedIslands() const { return confirmedIslands_; }
    void confirmTail(std::int64_t length);
    void confirmAll();

    // --- Polish bookkeeping for the outcome.
    std::int64_t polishFailures() const { return polishFailures_; }
    const std::optional<std::string>& firstPolishFailure() const { return firstPolishFailure_; }
    void notePolishFailure(const std::string& reason);
    std::int64_t tailEditRefusals() const { return tailEditRefusals_; }
    void noteTailEditRefused() { tailEditRefusals_ += 1; }

    // --- The field: baseline, caret anchor, what the landing checks found.
    const std::optional<std::int64_t>& fieldBaselineChars() const { return fieldBaselineChars_; }
    // True the first time only: the baseline is taken once per dictation.
    bool requestFieldBaseline();
    void setFieldBaseline(std::optional<std::int64_t> chars) { fieldBaselineChars_ = chars; }
    const std::optional<std::string>& lastDeliveryEid() const { return lastDeliveryEid_; }
    void setLastDeliveryEid(std::optional<std::string> eid) { lastDeliveryEid_ = std::move(eid); }
    bool sawBlindField() const { return sawBlindField_; }
    void noteBlindField() { sawBlindField_ = true; }
    bool tailPasteFailed() const { return tailPasteFailed_; }
    void markTailPasteFailed() { tailPasteFailed_ = true; }
    bool deliveryUnverified() const { return deliveryUnverified_; }
    void markDeliveryUnverified() { deliveryUnverified_ = true; }
    // Every paste through the caret guard, and whether its program never read the clipboard.
    void notePasteSent(bool unread) {
        pastesSent_ += 1;
        if (unread) unreadPastes_ += 1;
    }
    bool everyPasteWentUnread() const { return pastesSent_ > 0 && unreadPastes_ == pastesSent_; }
    bool somePasteWasRead() const { return pastesSent_ > unreadPastes_; }
    bool nothingLanded() const { return nothingLanded_; }
    void markNothingLanded() { nothingLanded_ = true; }
    const std::optional<std::int64_t>& fieldPollutionExcess() const { return fieldPollutionExcess_; }
    void notePollution(std::int64_t excess) { fieldPollutionExcess_ = excess; }
    // The first unit's separator is decided once.
    bool separatorChecked() const { return separatorChecked_; }
    void markSeparatorChecked() { separatorChecked_ = true; }

    Outcome outcome() const;

private:
    bool cancelled_ = false;
    bool finishing_ = false;
    std::optional<NotTyped> notTyped_;
    std::string unreadText_;
    std::optional<delivery::DeliveryGate> heldGate_;
    std::string rawText_;
    std::string deliveredText_;
    std::int64_t chunkCount_ = 0;
    std::optional<std::string> lastPastedChunk_;
    std::int64_t pastedChunkCount_ = 0;
    bool lastPasteEndedWithSpokenDotCut_ = false;
    std::string heldEnder_;
    // The raw end of the last unit that may still grow (a word cut inside, the number phrase before
    // it): not cleaned up alone and not typed yet; it leads the next unit.
    std::string heldWordTail_;
    std::string sentenceRaw_;
    std::int64_t sentenceHeadLength_ = 0;
    std::int64_t polishConfirmedLength_ = 0;
    std::vector<Island> confirmedIslands_;
    std::int64_t polishFailures_ = 0;
    std::optional<std::string> firstPolishFailure_;
    std::int64_t tailEditRefusals_ = 0;
    std::optional<std::int64_t> fieldBaselineChars_;
    bool fieldBaselineRequested_ = false;
    std::optional<std::string> lastDeliveryEid_;
    bool sawBlindField_ = false;
    bool tailPasteFailed_ = false;
    bool deliveryUnverified_ = false;
    std::int64_t pastesSent_ = 0;
    std::int64_t unreadPastes_ = 0;
    bool nothingLanded_ = false;
    std::optional<std::int64_t> fieldPollutionExcess_;
    bool separatorChecked_ = false;
};

}  // namespace orvel::livedelivery
