/*
 * Repairs a field in which the replacement was inserted behind the raw tail, going from rewrite
 * through at most two passes of attemptRewrite to escalate. Each pass reads the field afresh and
 * checks whether an earlier paste has already done the job, so a paste is judged at the start of
 * the step that follows it. A refusal or a veto ends the chain at once. The texts and the start
 * time are handed on unchanged, so every pass measures against the field as it was before the
 * paste that went wrong.
 */
#include "app/taileditor/internal/duplicate_tail_rewrite.h"

#include "app/delivery/focused_text_field.h"
#include "app/delivery/streaming_clipboard_hold.h"

namespace orvel::taileditor {

using delivery::ClipboardSalvage;
using delivery::ElementRef;
using delivery::FocusedTextField;
using delivery::TextRange;

using tail_text::chars;
using tail_text::u16;

std::shared_ptr<DuplicateTailRewrite> DuplicateTailRewrite::make(std::shared_ptr<TailEditSteps> steps) {
    return std::shared_ptr<DuplicateTailRewrite>(new DuplicateTailRewrite(std::move(steps)));
}

void DuplicateTailRewrite::rewrite(const ElementRef& element, const std::string& value, const std::string& old,
                                   const std::string& replacement, runtime::SteadyTime startedAt,
                                   std::function<void(bool)> completion) {
    attemptRewrite(1, element, value, old, replacement, startedAt, std::move(completion));
}

void DuplicateTailRewrite::attemptRewrite(int attempt, const ElementRef& element, const std::string& value,
                                          const std::string& old, const std::string& replacement,
                                          runtime::SteadyTime startedAt, std::function<void(bool)> completion) {
    const std::string n = std::to_string(attempt);
    const auto fieldNow = FocusedTextField::string(element);
    if (!fieldNow) {
        completion(steps_->refuse(TailEditSteps::Refusal::fieldUnreadable, "tail rewrite attempt " + n));
        return;
    }
    // Captures by reference, so it may only be called before this function returns, never from the
    // callbacks further down.
    auto notOurs = [&] {
        completion(steps_->refuse(
            TailEditSteps::Refusal::tailNotOurs,
            "tail rewrite attempt " + n + " " + TailEditRules::divergence(*fieldNow, value + replacement, 12)));
    };
    // The suffix tests and the stripping loop below need a non-empty replacement, and the tail to
    // be selected needs a non-empty `old`.
    if (old.empty() || replacement.empty()) return notOurs();
    const auto& f = *fieldNow;
    // Done means one copy at the end, with neither a second copy nor the raw tail right before it.
    // With old "teh" and replacement "the", "Hi the" passes, while "Hi thethe" and "Hi tehthe" do
    // not. On the second attempt this is where the first one's success is noticed.
    if (text::endsWith(f, replacement) && !text::endsWith(f, replacement + replacement) &&
        !text::endsWith(f, old + replacement)) {
        steps_->log("replaceTail: duplicate rewritten (attempt " + n + ", chars " + chars(old) + "+" +
                    chars(replacement) + " -> " + chars(replacement) + ")");
        completion(true);
        return;
    }
    std::string rest = f;
    // Up to four trailing copies are taken off and the remainder must equal `value` exactly: "Hi
    // tehthethe" comes down to "Hi teh". A fifth copy, or anything the user typed, leaves a
    // difference and the field is not touched.
    for (int i = 0; i < 4 && text::endsWith(rest, replacement); ++i) rest.resize(rest.size() - replacement.size());
    if (rest != value) return notOurs();
    // The selection runs from the start of the raw tail to the end of the field. For value "Hi
    // teh", old "teh" and field "Hi tehthe", location is 6 - 3 = 3 and tailLength is 9 - 3 = 6,
    // which covers "tehthe".
    const std::int64_t location = u16(value) - u16(old);
    const std::int64_t tailLength = u16(f) - location;
    if (tailLength < 1) return notOurs();
    const std::int64_t fieldLength = u16(f);
    const auto caret = FocusedTextField::selectedRange(element);
    if (!caret) {
        completion(steps_->refuse(TailEditSteps::Refusal::caretMovedAway,
                                  "tail rewrite attempt " + n + " caretAt=unreadable fieldChars=" +
                                      std::to_string(fieldLength) + " tailChars=" + std::to_string(tailLength)));
        return;
    }
    // The caret must be bare and within the tail, both ends included (3 to 9 in the example
    // above); anywhere else means the user has moved on, and selecting would pull him back.
    if (caret->length != 0 || caret->location > fieldLength || caret->location < location) {
        completion(steps_->refuse(TailEditSteps::Refusal::caretMovedAway,
                                  "tail rewrite attempt " + n + " caretAt=" + std::to_string(caret->location) +
                                      " caretLen=" + std::to_string(caret->length) + " fieldChars=" +
                                      std::to_string(fieldLength) + " tailChars=" + std::to_string(tailLength)));
        return;
    }
    const TextRange range{location, tailLength};
    if (!element->setSelectedTextRange(range)) {
        completion(steps_->refuse(TailEditSteps::Refusal::selectionRefused, "tail rewrite attempt " + n));
        return;
    }
    auto self = shared_from_this();
    // Copies all it needs and keeps this object alive through `self`, since it runs after this
    // call has returned.
    auto next = [=] {
        if (attempt == 1)
            self->attemptRewrite(2, element, value, old, replacement, startedAt, completion);
        else
            self->escalate(element, value, old, replacement, startedAt, completion);
    };
    steps_->selectionSticksPatient(element, range, [=, fieldNow = f](TailEditRules::StickVerdict verdict) {
        // Without the selection in place, a paste would insert one more copy instead of replacing
        // the tail.
        if (verdict.kind != TailEditRules::StickVerdict::Kind::stuck) {
            self->steps_->log("replaceTail: tail rewrite attempt " + n + " " +
                              TailEditRules::stickRefusalDetail("selection did not stick", verdict) +
                              " — skipping the paste, going to the AXValue escalation");
            next();
            return;
        }
        self->steps_->pasteGuarded(
            replacement, element, fieldNow, startedAt, [=](bool, std::optional<std::string> veto) {
                // A veto is final: neither the second attempt nor the escalation follows, so the
                // user's input is not worked against.
                if (veto) {
                    self->steps_->log("replaceTail: duplicate rewrite abandoned at the keystroke (attempt " + n +
                                      ") — " + *veto + "; no key was posted, the inserted copy stays (ticket 432)");
                    completion(false);
                    return;
                }
                // The field gets time to take in the paste before the next step reads it; reading
                // too early would mistake a paste under way for a failed one.
                self->steps_->sleep(kDuplicateSettleSeconds, next);
            });
    });
}

void DuplicateTailRewrite::escalate(const ElementRef& element, const std::string& value, const std::string& old,
                                    const std::string& replacement, runtime::SteadyTime startedAt,
                                    std::function<void(bool)> completion) {
    const auto fieldE = FocusedTextField::string(element);
    const std::string counts = "(rawChars=" + chars(old) + " polishedChars=" + chars(replacement);
    if (!fieldE) {
        TailEditSteps::logger().error(
            "Duplicate tail rewrite failed unreadable -- the duplicated sentence is still in his field " + counts +
            ")");
        steps_->log("replaceTail: tail rewrite failed, duplicate persists in field " + counts + ", field unreadable)");
        completion(false);
        return;
    }
    const auto& f = *fieldE;
    // The second paste has not been judged yet, so the test from attemptRewrite is made once more
    // before anything stronger is tried.
    if (text::endsWith(f, replacement) && !text::endsWith(f, replacement + replacement) &&
        !text::endsWith(f, old + replacement)) {
        steps_->log("replaceTail: duplicate rewritten (landed after the last attempt)");
        completion(true);
        return;
    }
    // `corrected` is the whole text the field should hold. The steps below compare with it, write
    // it or put it on the clipboard; without it only the failure can be reported.
    const auto corrected = TailEditRules::authoritativeReplacement(value, old, replacement, f);
    if (corrected && TailEditRules::suffixMatchesIgnoringWhitespace(f, *corrected)) {
        steps_->log("replaceTail: duplicate rewritten (whitespace-normalized match)");
        completion(true);
        return;
    }
    // Uses a plain `this`, which holds because it is called only before escalate returns.
    auto fail = [this, f, counts, value, replacement, completion] {
        TailEditSteps::logger().error(
            "Duplicate tail rewrite failed after two paste attempts -- the duplicated sentence is still "
            "in his field " +
            counts + ")");
        steps_->log("replaceTail: tail rewrite failed, duplicate persists in field " + counts + ") " +
                    TailEditRules::divergence(f, value + replacement, 12));
        completion(false);
    };
    // Once the user has acted, the field is no longer written to; the corrected text is only
    // offered on the clipboard.
    if (steps_->acted(startedAt)) {
        steps_->log("replaceTail: duplicate repair skipped — he pressed a key or clicked meanwhile (ticket 432)");
        if (corrected) stageCorrectedField(*corrected);
        fail();
        return;
    }
    if (!corrected) {
        fail();
        return;
    }
    // Anything but a definite true counts as not settable.
    if (element->isValueSettable() != true) {
        stageCorrectedField(*corrected);
        fail();
        return;
    }
    // A value write replaces the whole field, so the field is read once more and must still equal
    // the text `corrected` was derived from; otherwise something typed in between would be lost.
    // The result is read back too, because an accepted write may not have stuck.
    const auto before = FocusedTextField::string(element);
    if (before == f && element->setStringValue(*corrected)) {
        const auto after = FocusedTextField::string(element);
        if (after == *corrected) {
            steps_->log("replaceTail: duplicate repaired via AXValue set (field " + chars(*after) + " chars)");
            completion(true);
            return;
        }
    }
    steps_->log("replaceTail: AXValue set unavailable or did not stick (fieldChars=" + chars(f) + ")");
    stageCorrectedField(*corrected);
    fail();
}

// Last resort, which leaves the field as it is. Nothing is staged for an empty text or without a
// pasteboard, and the log line appears only after staging succeeded.
void DuplicateTailRewrite::stageCorrectedField(const std::string& corrected) {
    if (corrected.empty() || !steps_->paster().pasteboard) return;
    // The user's clipboard comes back once the corrected text has had its time, unless the board
    // no longer holds it (he pasted it elsewhere and copied something of his own).
    if (!ClipboardSalvage::stage(steps_->paster().pasteboard, steps_->environment().handBacks.get(), corrected,
                                 kClipboardFallbackHoldSeconds, steps_->paster().sleep, steps_->context().log))
        return;
    steps_->log("clipboard fallback: corrected full field chars=" + chars(corrected) +
                " staged — ⌘A ⌘V repairs the duplicated tail (ticket 163)");
}

}  // namespace orvel::taileditor
