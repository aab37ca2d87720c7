/*
 * Cleans up after a tail replacement was called off while its selection may still be up in the
 * field. It rereads the field until a late keystroke shows or the rereads run out, then acts on
 * the verdict: an intact tail has its selection collapsed, a lost tail goes through restore
 * passes, and any other shape is left alone. The restore passes share one deadline, wait for a
 * pause in the user's input, and put the tail back by a direct insert or a guarded paste. The work
 * runs through callbacks, and pending ones hold the object alive until the completion has been
 * called.
 */
#include "app/taileditor/internal/tail_stand_down.h"

#include "app/delivery/focused_text_field.h"

namespace orvel::taileditor {

using delivery::CursorPaster;
using delivery::ElementRef;
using delivery::FocusedTextField;
using delivery::TextRange;

using tail_text::chars;
using tail_text::charsOr;
using tail_text::u16;
using tail_text::withoutTail;

// Hands the object out already owned by a shared_ptr, which the shared_from_this calls in the
// other methods need.
std::shared_ptr<TailStandDown> TailStandDown::make(std::shared_ptr<TailEditSteps> steps) {
    return std::shared_ptr<TailStandDown>(new TailStandDown(std::move(steps)));
}

void TailStandDown::standDownFromSelection(const ElementRef& element, const std::string& expected,
                                           const std::string& old, std::function<void()> completion) {
    auto self = shared_from_this();
    auto rereads = std::make_shared<int>(0);
    // The polling function schedules itself again, so it holds only a weak pointer to its own
    // storage; a strong one would form a cycle that is never freed. The sleeping callback carries
    // the strong pointer that keeps it alive until the next poll.
    auto step = std::make_shared<std::function<void()>>();
    *step = [=, weak = std::weak_ptr(step)] {
        const auto fieldNow = FocusedTextField::string(element);
        // An unchanged field may only mean that the key has not arrived yet, so an equal read is
        // repeated up to the limit. A difference, or a field that cannot be read, ends the polling
        // at once.
        if (fieldNow == expected && *rereads < kStandDownRereads) {
            ++*rereads;
            auto next = weak.lock();
            self->steps_->sleep(kStandDownPollSeconds, [next] { (*next)(); });
            return;
        }
        const auto verdict = TailEditRules::keystrokeLossVerdict(expected, old, fieldNow);
        switch (verdict.kind) {
            case TailEditRules::KeystrokeLossVerdict::Kind::intact: {
                // Our selection still up over the tail: collapse it, also when the field grew after
                // the tail (an autocompletion), or his next key would delete the tail.
                const TextRange ours{u16(expected) - u16(old), u16(old)};
                // For "Item: one two" with the tail "one two" the range is {6, 7}. Asking for
                // exactly this range keeps a caret or selection the user has placed since from
                // being moved.
                if (fieldNow && FocusedTextField::selectedRange(element) == ours &&
                    element->setSelectedTextRange({u16(*fieldNow), 0})) {
                    self->steps_->log(
                        "replaceTail: after the veto our selection was still up — collapsed to the end, nothing "
                        "lost (ticket 438)");
                } else {
                    self->steps_->log("replaceTail: after the veto nothing of ours was lost (ticket 438)");
                }
                completion();
                return;
            }
            case TailEditRules::KeystrokeLossVerdict::Kind::lost:
                // The note is set before the completion runs, so the caller finds the outcome in
                // place. The other two verdicts leave the note as it was.
                self->restoreLostTail(element, expected, old, [self, completion](bool restored) {
                    self->steps_->noteStandDown(restored ? TailStandDownNote::Outcome::restoredAfterHisKey
                                                         : TailStandDownNote::Outcome::lostToHisKey);
                    completion();
                });
                return;
            case TailEditRules::KeystrokeLossVerdict::Kind::unaccountable:
                self->steps_->log("replaceTail: after the veto the field is no shape we can account for (fieldChars=" +
                                  charsOr(fieldNow) + " expectedChars=" + chars(expected) +
                                  ") — left alone (ticket 438)");
                completion();
                return;
        }
    };
    (*step)();
}

// ---- Restoring a tail lost to the user's key ----

void TailStandDown::restoreLostTail(const ElementRef& element, const std::string& expected, const std::string& old,
                                    std::function<void(bool)> completion) {
    // Fixed once for all passes; a deadline taken anew in each pass would let the retries go on
    // without end.
    const runtime::SteadyTime deadline =
        steps_->steadyNow() + runtime::toDuration(runtime::Seconds(kRestoreDeadlineSeconds));
    restorePass(element, expected, old, deadline, std::move(completion));
}

// Polls until the last input is older than the quiet time, then continues. At the deadline it
// continues even while input is recent, which bounds the wait; one more attempt then follows
// before restorePass gives up.
void TailStandDown::quietWait(runtime::SteadyTime deadline, std::function<void()> then) {
    const auto last = steps_->lastInput();
    const bool busy =
        last && *last >= steps_->steadyNow() - runtime::toDuration(runtime::Seconds(kRestoreQuietSeconds));
    if (!busy || steps_->steadyNow() >= deadline) {
        then();
        return;
    }
    auto self = shared_from_this();
    steps_->sleep(kRestoreQuietPollSeconds,
                  [self, deadline, then = std::move(then)]() mutable { self->quietWait(deadline, std::move(then)); });
}

// Makes one attempt and comes back for another pass when the caret or the paste is refused. The
// lambdas capture by value, so the element and both strings outlive the references passed in.
void TailStandDown::restorePass(const ElementRef& element, const std::string& expected, const std::string& old,
                                runtime::SteadyTime deadline, std::function<void(bool)> completion) {
    auto self = shared_from_this();
    if (steps_->steadyNow() >= deadline) {
        steps_->log("replaceTail: his key replaced our selected tail and he kept typing for two seconds — " +
                    chars(old) + " chars NOT restored (ticket 438)");
        completion(false);
        return;
    }
    quietWait(deadline, [=] {
        // Taken before the field is read, so that input arriving during or after the read counts
        // as newer and vetoes the paste.
        const runtime::SteadyTime readTime = self->steps_->steadyNow();
        const auto fieldNow = FocusedTextField::string(element);
        const auto verdict = TailEditRules::keystrokeLossVerdict(expected, old, fieldNow);
        // The wait may have changed the picture, so the verdict is taken afresh; a stale offset
        // could put the tail in the middle of other text.
        if (!fieldNow || verdict.kind != TailEditRules::KeystrokeLossVerdict::Kind::lost) {
            self->steps_->log(
                "replaceTail: his key replaced our selected tail and the field moved on before it could be put "
                "back (fieldChars=" +
                charsOr(fieldNow) + ") — " + chars(old) + " chars NOT restored (ticket 438)");
            completion(false);
            return;
        }
        const std::string base = withoutTail(expected, old);
        // With expected "Hey. raw tail" and a field of "Hey. kk", this gives "Hey. " + "raw tail"
        // + "kk": the tail returns in front of what was typed.
        const std::string restored = base + old + verdict.typed;
        const std::string restoredLine = "replaceTail: his key replaced our selected tail — " + chars(old) +
                                         " chars restored, his " + chars(verdict.typed) + " kept (ticket 438)";
        // The empty range makes the write an insertion that keeps the typed text. The read-back
        // comes last because a field can accept the write and still not change; then the paste
        // below takes over.
        if (element->isSelectedTextSettable() && !FocusedTextField::isInsideWebArea(element) &&
            element->setSelectedTextRange({verdict.offset, 0}) && element->setSelectedText(old) &&
            FocusedTextField::string(element) == restored) {
            element->setSelectedTextRange({u16(restored), 0});
            self->steps_->log(restoredLine);
            completion(true);
            return;
        }
        auto nextPass = [=] { self->restorePass(element, expected, old, deadline, completion); };
        if (!element->setSelectedTextRange({verdict.offset, 0})) {
            self->steps_->sleep(kRestoreBackoffSeconds, nextPass);
            return;
        }
        // A paste lands wherever the caret really is, so the keystroke waits until the field is
        // seen to report the requested position.
        self->steps_->selectionSticksPatient(element, {verdict.offset, 0}, [=](TailEditRules::StickVerdict stick) {
            if (stick.kind != TailEditRules::StickVerdict::Kind::stuck) {
                self->steps_->sleep(kRestoreBackoffSeconds, nextPass);
                return;
            }
            // Asked again when the chord is due: input since the read, or a field that differs
            // from it, withholds the paste.
            auto gate = std::make_shared<KeystrokeGate>(self->steps_->paster(), [=]() -> std::optional<std::string> {
                if (self->steps_->acted(readTime)) return std::string("he typed again");
                if (FocusedTextField::string(element) == fieldNow) return std::nullopt;
                return std::string("field changed");
            });
            CursorPaster::pasteAtCursorAndWaitUntilPosted(
                old, false, gate->environment(), [=](CursorPaster::PasteResult result) {
                    (void)gate;
                    // Nothing went out, so another pass is possible. The caret first returns
                    // behind the typed text, but only if the field still reads as before.
                    if (result == CursorPaster::PasteResult::notPosted) {
                        if (FocusedTextField::string(element) == fieldNow)
                            element->setSelectedTextRange({u16(*fieldNow), 0});
                        nextPass();
                        return;
                    }
                    self->steps_->sleep(kRestoreQuietSeconds, [=] {
                        const auto after = FocusedTextField::string(element);
                        // Whitespace runs are collapsed on both sides, so a field that reflows
                        // blanks still counts as restored. After a posted paste there is no
                        // further pass, since a second one could leave two copies.
                        if (after && PriorContextEchoGuard::collapsingWhitespace(*after) ==
                                         PriorContextEchoGuard::collapsingWhitespace(restored)) {
                            element->setSelectedTextRange({u16(*after), 0});
                            self->steps_->log(restoredLine);
                            completion(true);
                            return;
                        }
                        self->steps_->log(
                            "replaceTail: his key replaced our selected tail; the restore paste went out but the "
                            "field reads otherwise (fieldChars=" +
                            charsOr(after) + " wantChars=" + chars(restored) + ") (ticket 438)");
                        completion(false);
                    });
                });
        });
    });
}

}  // namespace orvel::taileditor
