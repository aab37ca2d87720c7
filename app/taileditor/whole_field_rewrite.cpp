/*
 * Replaces a dictation by selecting the whole field and pasting the corrected text over it, for a
 * field that holds the ledger text and nothing else but whitespace differences. The entry check
 * builds the full new text, then the key sequence posts Cmd+A and Cmd+V, each behind its own gate,
 * and reports how far it got. After a settling pause the field is read back, and that reading, not
 * the posting of the keys, decides the result. The steps object is shared throughout: it supplies
 * the paster environment, the record of user activity, the delay and the log.
 */
#include "app/taileditor/internal/whole_field_rewrite.h"

#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"

namespace orvel::taileditor {

using delivery::CursorPaster;
using delivery::DeliveryTarget;
using delivery::ElementRef;
using delivery::FocusedTextField;

using tail_text::chars;
using tail_text::u16;
using tail_text::withoutTail;

// Ownership by a shared_ptr is required, because rewrite() calls shared_from_this() to stay alive
// across its asynchronous callbacks.
std::shared_ptr<WholeFieldRewrite> WholeFieldRewrite::make(std::shared_ptr<TailEditSteps> steps) {
    return std::shared_ptr<WholeFieldRewrite>(new WholeFieldRewrite(std::move(steps)));
}

void WholeFieldRewrite::rewriteIfItHoldsTheLedger(const ElementRef& element, const std::string& value,
                                                  const std::string& old, const std::string& replacement,
                                                  const std::string& ledger, runtime::SteadyTime startedAt,
                                                  std::optional<std::string> refusalDetail,
                                                  std::function<void(bool)> completion) {
    // The suffix test run in both directions amounts to equality apart from whitespace, so text
    // the user had before or after the dictation rules this path out; select-all would overwrite
    // it. The old text must also end the ledger exactly, since it is cut off there.
    const bool holdsLedger = TailEditRules::suffixMatchesIgnoringWhitespace(value, ledger) &&
                             TailEditRules::suffixMatchesIgnoringWhitespace(ledger, value) &&
                             text::endsWith(ledger, old);
    if (holdsLedger) {
        // With ledger "call mark", old "mark" and replacement "Marc", the pasted text is "call
        // Marc". A result equal to the ledger would change nothing, so it falls through to the
        // refusal.
        const std::string full = withoutTail(ledger, old) + replacement;
        if (full != ledger) {
            // The value read from the field, not the ledger, becomes the expected text, so the
            // later comparisons use the field's own whitespace. The grapheme count serves only the
            // final log line.
            rewrite(full, text::graphemeCount(value), element, value, startedAt, std::move(completion));
            return;
        }
    }
    completion(steps_->refuse(TailEditSteps::Refusal::selectionRefused, refusalDetail));
}

void WholeFieldRewrite::sendKeys(const std::string& textToPaste, const CursorPaster::Environment& base,
                                 std::function<std::optional<std::string>()> reason,
                                 std::function<void(Keys)> completion) {
    using Kind = Keys::Kind;
    // Each key chord gets a new gate over the same reason function, so the conditions are examined
    // again for the paste after Cmd+A has gone out.
    auto first = std::make_shared<KeystrokeGate>(base, reason);
    CursorPaster::postSelectAll(first->environment(), [=](CursorPaster::PasteResult selectAll) {
        if (selectAll != CursorPaster::PasteResult::posted) {
            // A veto means the gate stopped the chord; without one the posting itself failed. Both
            // leave the field untouched, but they are reported as different kinds.
            if (auto veto = first->veto())
                completion({Kind::abandonedBeforeSelectAll, veto});
            else
                completion({Kind::selectAllNotPosted, std::nullopt});
            return;
        }
        auto second = std::make_shared<KeystrokeGate>(base, reason);
        CursorPaster::pasteAtCursorAndWaitUntilPosted(textToPaste, false, second->environment(),
                                                      [second, completion](CursorPaster::PasteResult paste) {
                                                          // From here Cmd+A is already out, so the caller has
                                                          // a selection to undo. The veto may be empty, in
                                                          // which case the paste failed for a cause other than
                                                          // the gate.
                                                          if (paste != CursorPaster::PasteResult::posted)
                                                              completion({Kind::abandonedBeforePaste, second->veto()});
                                                          else
                                                              completion({Kind::keysPosted, std::nullopt});
                                                      });
    });
}

void WholeFieldRewrite::rewrite(const std::string& fullReplacement, std::size_t fieldBefore, const ElementRef& element,
                                const std::string& expected, runtime::SteadyTime startedAt,
                                std::function<void(bool)> completion) {
    using Kind = Keys::Kind;
    // Checked before any key is posted: once the steps are closed, the field is left alone and the
    // caller gets false.
    if (steps_->closed()) {
        completion(false);
        return;
    }
    auto self = shared_from_this();
    // Evaluated when a gate asks, not now: it reads the field afresh and compares it with the
    // expected text, and takes in whether the user acted since startedAt.
    auto reason = [self, element, expected, startedAt] {
        return TailEditRules::abandonReason(FocusedTextField::string(element), expected,
                                            self->steps_->acted(startedAt));
    };
    sendKeys(fullReplacement, steps_->paster(), reason, [=](Keys keys) {
        switch (keys.kind) {
            case Kind::abandonedBeforeSelectAll:
                self->steps_->log("whole-field rewrite: abandoned before Cmd+A — " + keys.reason.value_or("") +
                                  "; no key was posted (ticket 432)");
                completion(false);
                return;
            case Kind::selectAllNotPosted:
                self->steps_->log("whole-field rewrite: Cmd+A could not be posted; no key was posted");
                completion(false);
                return;
            case Kind::abandonedBeforePaste: {
                // Cmd+A may have left everything selected, so the next typed key could replace the
                // whole text. A zero-length range at the end collapses the selection, but only
                // while the field still holds the expected text; otherwise that offset may not fit
                // and the caret is not touched.
                const bool putBack =
                    FocusedTextField::string(element) == expected && element->setSelectedTextRange({u16(expected), 0});
                self->steps_->log("whole-field rewrite: abandoned before Cmd+V — " +
                                  keys.reason.value_or("the paste could not be posted") +
                                  "; Cmd+A had gone out, nothing was pasted, caret " +
                                  (putBack ? "put back at the end" : "NOT put back") + " (ticket 432)");
                completion(false);
                return;
            }
            case Kind::keysPosted: break;
        }
        // Posted keys are handled by the target application later, so reading the field at once
        // could still show the old text.
        self->steps_->sleep(kWholeFieldSettleSeconds, [=] {
            const bool heActed = self->steps_->acted(startedAt);
            // The element is looked up again instead of reusing the one the keys were meant for,
            // and the check below judges whatever this lookup finds.
            DeliveryTarget::elementPatient(self->steps_->context(), [=](ElementRef found) {
                const auto fieldNow = FocusedTextField::string(found);
                std::string outcome;
                bool result = false;
                // Equality apart from whitespace counts as success even if the user acted
                // meanwhile; that changes only the log wording. This test must precede the
                // suffix-only one, which an exact match would also satisfy.
                if (fieldNow && TailEditRules::suffixMatchesIgnoringWhitespace(*fieldNow, fullReplacement) &&
                    TailEditRules::suffixMatchesIgnoringWhitespace(fullReplacement, *fieldNow)) {
                    result = true;
                    outcome = heActed ? "whole-field rewrite: the keys went out as he pressed a key or clicked — the "
                                        "field holds exactly the rewrite, which may be a replace or a paste into a box "
                                        "he had emptied; left alone (ticket 432; "
                                      : "whole-field rewrite: replaced the dictation in place (select-all + paste, no "
                                        "AX selection; ";
                } else if (fieldNow && TailEditRules::suffixMatchesIgnoringWhitespace(*fieldNow, fullReplacement)) {
                    self->steps_->noteStandDown(TailStandDownNote::Outcome::writtenInsertedCopy);
                    outcome =
                        "whole-field rewrite: Cmd+A did not take — the rewrite was appended to the field (ticket 432; ";
                } else {
                    // Also reached when the field could not be read, which the log shows as
                    // "fieldAfter=?".
                    self->steps_->noteStandDown(TailStandDownNote::Outcome::writtenUnaccounted);
                    outcome =
                        "whole-field rewrite: did not verify — the keys were posted, the field shows neither the "
                        "rewrite nor the dictation; clipboard holds the corrected text (";
                }
                self->steps_->log(outcome + "fieldBefore=" + std::to_string(fieldBefore) +
                                  " fieldAfter=" + (fieldNow ? chars(*fieldNow) : std::string("?")) + " rewriteChars=" +
                                  chars(fullReplacement) + " heActed=" + (heActed ? "yes" : "no") + ")");
                completion(result);
            });
        });
    });
}

}  // namespace orvel::taileditor
