/*
 * Pastes the replacement over a tail that is already selected, then rereads the field to decide
 * what really happened. After a settling wait the result is sorted in a fixed order: landed in
 * another field, unreadable, replaced, untouched, inserted beside the old tail, or changed in some
 * other way. An untouched field gets one more try with a fresh selection, and an inserted copy
 * goes to the duplicate rewrite. An unreadable field is answered with true, like a confirmed
 * landing.
 */
#include "app/taileditor/internal/tail_paste_landing.h"

#include "app/delivery/focused_text_field.h"

namespace orvel::taileditor {

using delivery::ElementRef;
using delivery::FocusedTextField;
using delivery::TextRange;

using tail_text::chars;
using tail_text::u16;
using tail_text::withoutTail;

std::shared_ptr<TailPasteLanding> TailPasteLanding::make(std::shared_ptr<TailEditSteps> steps,
                                                         std::shared_ptr<TailStandDown> standDown,
                                                         std::shared_ptr<DuplicateTailRewrite> duplicates,
                                                         std::shared_ptr<StrayPasteRemoval> strayPaste) {
    return std::shared_ptr<TailPasteLanding>(
        new TailPasteLanding(std::move(steps), std::move(standDown), std::move(duplicates), std::move(strayPaste)));
}

// The caller must have the old tail selected and checked, because the chord replaces whatever is
// selected. `expected` is the whole field text before the paste, old tail included.
void TailPasteLanding::pasteAndVerify(const ElementRef& element, const std::string& value, const std::string& old,
                                      const std::string& replacement, const std::string& expected,
                                      runtime::SteadyTime startedAt, std::function<void(bool)> completion) {
    auto self = shared_from_this();
    // Whether the chord was posted is ignored here; apart from a veto, the text read back decides.
    // A chord that never left normally shows up as an unchanged field and goes to the repair.
    steps_->pasteGuarded(replacement, element, expected, startedAt, [=](bool, std::optional<std::string> veto) {
        if (veto) {
            self->steps_->log("replaceTail: abandoned at the keystroke — " + *veto + "; no key was posted");
            // No key went out, so our selection may still cover the tail and has to be dealt with
            // before answering.
            self->standDown_->standDownFromSelection(element, expected, old, [completion] { completion(false); });
            return;
        }
        self->steps_->sleep(TailEditSteps::kSettleAfterPasteSeconds, [=] {
            const bool heActed = self->steps_->acted(startedAt);
            if (heActed) {
                const std::string deliveredBeforeTail = withoutTail(expected, old);
                const auto focused = FocusedTextField::element(self->steps_->context());
                const auto there = FocusedTextField::string(focused);
                const auto collapsedNew = PriorContextEchoGuard::collapsingWhitespace(replacement);
                // Both texts must be non-blank for this test. A blank replacement would match an
                // empty field. With nothing before the tail, a correct landing would also leave a
                // field holding just the replacement: `wrld` as the whole field becomes `world`,
                // and removing that would destroy the wanted text.
                if (focused && there && !collapsedNew.empty() &&
                    !PriorContextEchoGuard::collapsingWhitespace(deliveredBeforeTail).empty() &&
                    PriorContextEchoGuard::collapsingWhitespace(*there) == collapsedNew) {
                    self->strayPaste_->remove(replacement, deliveredBeforeTail, [=](bool gone) {
                        self->steps_->noteStandDown(gone ? TailStandDownNote::Outcome::writtenAndRemoved
                                                         : TailStandDownNote::Outcome::writtenAndLeft);
                        self->steps_->log(
                            std::string("replaceTail: the paste went out as he acted and landed in the field he "
                                        "had moved on to — ") +
                            (gone ? "taken out again (chars " : "COULD NOT be taken out (chars ") + chars(replacement) +
                            ")");
                        completion(false);
                    });
                    return;
                }
            }
            // Reads the field the paste was meant for, even if the focus has moved since.
            const auto fieldNow = FocusedTextField::string(element);
            if (!fieldNow) {
                self->steps_->log("replaceTail: field unreadable after paste — landing unverified");
                self->steps_->noteBlindFrontmost();
                completion(true);
                return;
            }
            // An inserted copy also ends with the replacement, so the second test rules it out.
            // With old `wrld` and new `world`, `Hello world` passes, while `Hello wrldworld`
            // matches the first test and fails the second.
            if (TailEditRules::suffixMatchesIgnoringWhitespace(*fieldNow, replacement) &&
                !TailEditRules::suffixMatchesIgnoringWhitespace(*fieldNow, old + replacement)) {
                self->steps_->log("replaceTail: ok (chars " + chars(old) + " -> " + chars(replacement) + ")");
                completion(true);
                return;
            }
            // A retry is possible because the text is exactly as before; after a change, a second
            // paste could add a second copy.
            if (*fieldNow == expected) {
                self->steps_->log("replaceTail: paste did not land, repairing once");
                self->repairOnce(element, old, replacement, expected, startedAt, completion);
                return;
            }
            if (text::endsWith(*fieldNow, old + replacement)) {
                self->steps_->log(
                    "replaceTail: insert detected, rewriting the duplicated tail (fieldChars=" + chars(*fieldNow) +
                    " rawChars=" + chars(old) + " polishedChars=" + chars(replacement) + ")");
                self->steps_->noteStandDown(TailStandDownNote::Outcome::writtenInsertedCopy);
                self->duplicates_->rewrite(element, value, old, replacement, startedAt, completion);
                return;
            }
            // The text fits none of the known results, so nothing more is written and the note
            // records a write that cannot be accounted for.
            self->steps_->noteStandDown(TailStandDownNote::Outcome::writtenUnaccounted);
            self->steps_->log(
                std::string("replaceTail: field changed under us after the paste was posted, raw stands (heActed=") +
                (heActed ? "yes" : "no") + " fieldChars=" + chars(*fieldNow) + " expectedChars=" + chars(expected) +
                " pastedChars=" + chars(replacement) + ")");
            completion(false);
        });
    });
}

void TailPasteLanding::repairOnce(const ElementRef& element, const std::string& old, const std::string& replacement,
                                  const std::string& expected, runtime::SteadyTime startedAt,
                                  std::function<void(bool)> completion) {
    // Ranges count UTF-16 units: with `Hello wrld` expected and `wrld` old, the range starts at 10
    // - 4 = 6 and covers 4.
    const TextRange requested{u16(expected) - u16(old), u16(old)};
    if (!element->setSelectedTextRange(requested)) {
        completion(steps_->refuse(TailEditSteps::Refusal::selectionRefused));
        return;
    }
    auto self = shared_from_this();
    steps_->selectionSticksPatient(element, requested, [=](TailEditRules::StickVerdict verdict) {
        if (verdict.kind != TailEditRules::StickVerdict::Kind::stuck) {
            completion(
                self->steps_->refuse(TailEditSteps::Refusal::selectionRefused,
                                     TailEditRules::stickRefusalDetail(
                                         "repair selection did not stick — pasting would insert again", verdict)));
            return;
        }
        // The original start time is kept, so a key pressed at any point since the replacement
        // began withholds this chord too.
        self->steps_->pasteGuarded(
            replacement, element, expected, startedAt, [=](bool, std::optional<std::string> veto) {
                if (veto) {
                    self->steps_->log("replaceTail: repair abandoned at the keystroke — " + *veto +
                                      "; no key was posted");
                    self->standDown_->standDownFromSelection(element, expected, old,
                                                             [completion] { completion(false); });
                    return;
                }
                self->steps_->sleep(TailEditSteps::kSettleAfterPasteSeconds, [=] {
                    const auto fieldNow = FocusedTextField::string(element);
                    if (!fieldNow) {
                        self->steps_->log("replaceTail: unreadable after repair — landing unverified");
                        self->steps_->noteBlindFrontmost();
                        completion(true);
                        return;
                    }
                    // The same double test as after the first paste, but an inserted copy is not
                    // rewritten here: it ends as a failure, with no further attempt.
                    if (!TailEditRules::suffixMatchesIgnoringWhitespace(*fieldNow, replacement) ||
                        TailEditRules::suffixMatchesIgnoringWhitespace(*fieldNow, old + replacement)) {
                        self->steps_->log("replaceTail: repair failed, raw stands (field " + chars(*fieldNow) +
                                          " chars)");
                        completion(false);
                        return;
                    }
                    self->steps_->log("replaceTail: repair ok");
                    completion(true);
                });
            });
    });
}

}  // namespace orvel::taileditor
