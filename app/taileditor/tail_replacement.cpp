/*
 * Swaps the tail of the focused field for a new text. The field must be readable, end with the old
 * tail, hold a bare caret at or within that tail and have had no recent input. A direct
 * accessibility write is tried first; if it brings no result, the tail is selected and pasted
 * over, and if that selection is refused or does not stick, the whole-field rewrite takes over.
 * One start time travels through all of these, so input at a later stage still counts. Without a
 * focused element, a window title with the mirror prefix leads to the bridge instead.
 */
#include "app/taileditor/internal/tail_replacement.h"

#include <algorithm>

#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/paste_verification.h"

namespace orvel::taileditor {

using delivery::DeliveryTarget;
using delivery::ElementRef;
using delivery::FocusedTextField;
using delivery::PasteVerification;
using delivery::TextRange;

using tail_text::chars;
using tail_text::charsOr;
using tail_text::u16;
using tail_text::withoutTail;

namespace {

std::string lastCharacters(const std::string& value, std::size_t count) {
    const auto g = text::graphemes(value);
    std::string out;
    // The size test comes before the subtraction because the difference is unsigned: 20 graphemes
    // with a count of 14 start at 6, while 5 graphemes start at 0.
    for (std::size_t i = g.size() > count ? g.size() - count : 0; i < g.size(); ++i) out += g[i];
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

}  // namespace

std::shared_ptr<TailReplacement> TailReplacement::make(std::shared_ptr<TailEditSteps> steps,
                                                       std::shared_ptr<TailStandDown> standDown,
                                                       std::shared_ptr<TailPasteLanding> landing,
                                                       std::shared_ptr<WholeFieldRewrite> wholeField) {
    return std::shared_ptr<TailReplacement>(
        new TailReplacement(std::move(steps), std::move(standDown), std::move(landing), std::move(wholeField)));
}

void TailReplacement::replaceTail(const std::string& old, const std::string& replacement, const std::string& ledger,
                                  std::function<void(bool)> completion) {
    if (old.empty() || old == replacement) {
        completion(false);
        return;
    }
    // Taken before the search for the element, which may wait, so a key pressed during that wait
    // counts as input since the start.
    const runtime::SteadyTime startedAt = steps_->steadyNow();
    steps_->noteStandDown(TailStandDownNote::Outcome::nothingWritten);
    if (steps_->closed()) {
        completion(steps_->refuse(TailEditSteps::Refusal::noPermission));
        return;
    }
    auto self = shared_from_this();
    DeliveryTarget::elementPatient(steps_->context(), [self, old, replacement, ledger, startedAt,
                                                       completion = std::move(completion)](ElementRef element) {
        if (!element) {
            const auto title = FocusedTextField::frontmostWindowTitle(self->steps_->context());
            if (title && text::startsWith(*title, PasteVerification::kMirrorPrefix)) {
                self->steps_->log("replaceTail: noFocusedField -> trying DOM bridge");
                if (!self->steps_->environment().replaceViaBridge) {
                    completion(false);
                    return;
                }
                self->steps_->environment().replaceViaBridge(old, replacement, completion);
                return;
            }
            completion(self->steps_->refuse(TailEditSteps::Refusal::noFocusedField));
            return;
        }
        const auto value = FocusedTextField::string(element);
        if (!value) {
            completion(self->steps_->refuse(TailEditSteps::Refusal::fieldUnreadable));
            return;
        }
        // An exact comparison, unlike the whitespace-tolerant one used after a paste: the range
        // below is computed from the length of the old tail and would be off if blanks differed.
        if (!text::endsWith(*value, old)) {
            const auto caret = FocusedTextField::selectedRange(element);
            const std::string detail =
                "fieldChars=" + chars(*value) + " fieldTail=" + lastCharacters(*value, 14) +
                " wantChars=" + chars(old) + " wantTail=" + lastCharacters(old, 14) + " " +
                TailEditRules::divergence(*value, old, 12) + " " +
                (caret ? "caretAt=" + std::to_string(caret->location) : std::string("caretAt=unreadable")) + " " +
                self->steps_->fieldTrends().logLine(element, *value);
            completion(self->steps_->refuse(TailEditSteps::Refusal::tailNotOurs, detail));
            return;
        }
        const std::int64_t fieldLength = u16(*value);
        const std::int64_t tailLength = u16(old);
        // Lengths are in UTF-16 units, as the ranges are: `Hello wrld` has 10 and `wrld` has 4, so
        // the tail starts at 6.
        const std::int64_t tailStart = fieldLength - tailLength;
        const auto caret = FocusedTextField::selectedRange(element);
        if (!caret) {
            completion(self->steps_->refuse(TailEditSteps::Refusal::caretMovedAway,
                                            "caretAt=unreadable fieldChars=" + std::to_string(fieldLength) +
                                                " tailChars=" + std::to_string(tailLength)));
            return;
        }
        // With the tail at 6 to 10, a caret at 6 or 10 is accepted, one at 5 is refused, and so is
        // a selection of one or more units.
        if (caret->length != 0 || caret->location > fieldLength || caret->location < tailStart) {
            completion(self->steps_->refuse(
                TailEditSteps::Refusal::caretMovedAway,
                "caretAt=" + std::to_string(caret->location) + " caretLen=" + std::to_string(caret->length) +
                    " fieldChars=" + std::to_string(fieldLength) + " tailChars=" + std::to_string(tailLength)));
            return;
        }
        // Looks back from now instead of from startedAt, so a key pressed shortly before the
        // replacement began also stops it.
        if (self->steps_->acted(self->steps_->steadyNow() -
                                runtime::toDuration(runtime::Seconds(kRecentInputSeconds)))) {
            self->steps_->log(
                "replaceTail: not selecting — he pressed a key or clicked within the last 400 ms (ticket 438)");
            completion(false);
            return;
        }
        self->replaceDirectly(
            element, *value, old, replacement, startedAt,
            [self, element, value = *value, old, replacement, ledger, startedAt, tailStart, tailLength,
             completion](std::optional<bool> direct) {
                // A value is final, even false, since the field may already have been written. An
                // empty answer means the write was not made, failed or had no effect, and opens
                // the paste road.
                if (direct) {
                    completion(*direct);
                    return;
                }
                const TextRange requested{tailStart, tailLength};
                if (!element->setSelectedTextRange(requested)) {
                    // Without a selection a paste would go in at the caret. The ledger is used
                    // only by this whole-field road.
                    self->wholeField_->rewriteIfItHoldsTheLedger(element, value, old, replacement, ledger, startedAt,
                                                                 std::nullopt, completion);
                    return;
                }
                self->steps_->selectionSticksPatient(
                    element, requested,
                    [self, element, value, old, replacement, ledger, startedAt,
                     completion](TailEditRules::StickVerdict verdict) {
                        if (verdict.kind != TailEditRules::StickVerdict::Kind::stuck) {
                            self->wholeField_->rewriteIfItHoldsTheLedger(
                                element, value, old, replacement, ledger, startedAt,
                                TailEditRules::stickRefusalDetail(
                                    "selection did not stick — pasting would insert, not replace", verdict),
                                completion);
                            return;
                        }
                        // The selection check may have waited between reads, so the field and the
                        // user's input are looked at again before the paste.
                        if (auto reason = TailEditRules::abandonReason(FocusedTextField::string(element), value,
                                                                       self->steps_->acted(startedAt))) {
                            self->steps_->log("replaceTail: abandoned — " + *reason);
                            // Our selection over the tail is up: his next key would delete it. Collapse it,
                            // or put back a tail his key already replaced.
                            self->standDown_->standDownFromSelection(element, value, old,
                                                                     [completion] { completion(false); });
                            return;
                        }
                        self->landing_->pasteAndVerify(element, value, old, replacement, value, startedAt, completion);
                    });
            });
    });
}

// ---- Direct write ----

void TailReplacement::replaceDirectly(const ElementRef& element, const std::string& value, const std::string& old,
                                      const std::string& replacement, runtime::SteadyTime startedAt,
                                      std::function<void(std::optional<bool>)> completion) {
    if (!element->isSelectedTextSettable() || FocusedTextField::isInsideWebArea(element)) {
        completion(std::nullopt);
        return;
    }
    const std::int64_t fieldLength = u16(value);
    const TextRange requested{fieldLength - u16(old), u16(old)};
    if (!element->setSelectedTextRange(requested)) {
        completion(std::nullopt);
        return;
    }
    // Puts the caret back at the end of an unchanged field, so no selection of ours stays up.
    auto restore = [&] {
        // A field that has changed keeps its selection as it is, since fieldLength was measured on
        // the earlier text. The empty answer lets the paste road run its own checks.
        if (FocusedTextField::string(element) == value) element->setSelectedTextRange({fieldLength, 0});
        completion(std::nullopt);
    };
    // One immediate read, without polling: a slow field merely falls through to the paste road,
    // which is patient. An unreadable selection counts as different too.
    if (FocusedTextField::selectedRange(element) != requested) return restore();
    // The reason is dropped here because the paste road asks again with the same start time and
    // logs the answer.
    if (TailEditRules::abandonReason(FocusedTextField::string(element), value, steps_->acted(startedAt)))
        return restore();
    if (!element->setSelectedText(replacement)) return restore();
    const std::string wanted = withoutTail(value, old) + replacement;
    const auto after = FocusedTextField::string(element);
    // Success is judged by the text read back, not by the setter's answer alone. `Hello ` plus
    // `world` gives 11 units, so the caret belongs at 11 with length 0.
    if (after == wanted) {
        const std::int64_t end = u16(wanted);
        // If the new text were left selected, the next key would replace it.
        if (FocusedTextField::selectedRange(element) != TextRange{end, 0}) element->setSelectedTextRange({end, 0});
        steps_->log("replaceTail: ok via AX write, no selection left up (chars " + chars(old) + " -> " +
                    chars(replacement) + ") (ticket 438)");
        completion(true);
        return;
    }
    // The setter reported success but the text is untouched, so the paste road can still start
    // from the original tail.
    if (after == value) {
        element->setSelectedTextRange({fieldLength, 0});
        completion(std::nullopt);
        return;
    }
    // An unreadable field ends here too, with -1 as its length in the log. Another attempt could
    // write the text twice, so the answer is a final false.
    steps_->noteStandDown(TailStandDownNote::Outcome::writtenUnaccounted);
    steps_->log("replaceTail: AX write left the field in a shape we did not expect (fieldChars=" + charsOr(after) +
                " wantChars=" + chars(wanted) + ") — left alone (ticket 438)");
    completion(false);
}

}  // namespace orvel::taileditor
