/*
 * Looks after a text field while text is streamed into it: puts salvaged text back at the field's
 * end, returns the caret to the end when the element's identity changes, and logs when a field
 * gets shorter. The two caret operations wait for an element first and answer through their
 * completion, with nullopt when the work could not be done or the field not read. Context, paster,
 * sleep, log and field trends all come from the shared TailEditSteps.
 */
#include "app/delivery/internal/streamed_field_care.h"

#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"

namespace orvel::delivery {

using tail_text::chars;
using tail_text::u16;

// The methods below call shared_from_this, which needs an object already owned by a shared_ptr, so
// instances should come from here.
std::shared_ptr<StreamedFieldCare> StreamedFieldCare::make(std::shared_ptr<TailEditSteps> steps) {
    return std::shared_ptr<StreamedFieldCare>(new StreamedFieldCare(std::move(steps)));
}

void StreamedFieldCare::restoreSalvage(const std::string& salvage,
                                       std::function<void(std::optional<std::string>)> completion) {
    // Captured by the callbacks, self keeps this object alive until the last of them has run.
    auto self = shared_from_this();
    DeliveryTarget::elementPatient(steps_->context(), [=](ElementRef element) {
        const auto fieldText = FocusedTextField::string(element);
        if (!element || !fieldText || fieldText->empty()) {
            self->steps_->log("plan C v2: field unreadable — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        // A zero-length range at the field's length is a caret behind the last character, with
        // nothing selected that the paste would replace.
        const TextRange end{u16(*fieldText), 0};
        if (!element->setSelectedTextRange(end)) {
            self->steps_->log("plan C v2: caret anchor refused (fieldChars=" + chars(*fieldText) +
                              ") — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        // An accepted request does not prove that the caret moved. It is read back, because a
        // paste at another position would put the salvage into the middle of the text.
        if (FocusedTextField::selectedRange(element) != end) {
            self->steps_->log("plan C v2: caret anchor did not stick — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        // The paste result is ignored; only the field text read after the settling time decides.
        CursorPaster::pasteAtCursorAndWaitUntilPosted(
            salvage, false, self->steps_->paster(), [=](CursorPaster::PasteResult) {
                self->steps_->sleep(TailEditSteps::kSettleAfterPasteSeconds, [=] {
                    const auto after = FocusedTextField::string(element);
                    if (after && TailEditRules::suffixMatchesIgnoringWhitespace(*after, salvage)) {
                        self->steps_->log("plan C v2: salvage auto-restored chars=" + chars(salvage) +
                                          " at field end (clipboard copy retained)");
                        // Hands back the whole field text as read after the paste, not just the
                        // salvage.
                        completion(after);
                        return;
                    }
                    self->steps_->log("plan C v2: restore landed but did not verify — clipboard copy stands");
                    completion(std::nullopt);
                });
            });
    });
}

void StreamedFieldCare::observeAndReanchorCaret(const std::optional<std::string>& lastEid,
                                                std::size_t deliveredCharCount,
                                                std::function<void(std::optional<std::string>)> completion) {
    auto self = shared_from_this();
    DeliveryTarget::elementPatient(steps_->context(), [=](ElementRef element) {
        const auto fieldText = FocusedTextField::string(element);
        if (!element || !fieldText) {
            completion(std::nullopt);
            return;
        }
        const std::string identity = TailEditRules::elementIdentity(element);
        // With no earlier identity, or the same one, there was no rebuild and the caret is left
        // alone.
        if (!lastEid || *lastEid == identity) {
            completion(identity);
            return;
        }
        const std::int64_t length = u16(*fieldText);
        const auto caret = FocusedTextField::selectedRange(element);
        const auto delivered = static_cast<std::int64_t>(deliveredCharCount);
        // The caret moves only if the new element seems to hold the delivered text, with a slack
        // of 2: after 40 delivered, a length of 38 passes and 37 does not. An unreadable caret, a
        // real selection or a caret already at the end is left as it is.
        if (delivered > 0 && length > 0 && length >= delivered - 2 && caret && caret->length == 0 &&
            caret->location != length) {
            if (element->setSelectedTextRange({length, 0}))
                self->steps_->log("caret re-anchored to end after element rebuild (eid=[" + identity + "] caretAt=" +
                                  std::to_string(caret->location) + " -> end, fieldChars=" + chars(*fieldText) + ")");
            else
                self->steps_->log("caret re-anchor: selection refused (eid=[" + identity +
                                  "] caretAt=" + std::to_string(caret->location) + " fieldChars=" + chars(*fieldText) +
                                  ") — paste proceeds at the caret");
        }
        // The identity is returned even when the selection was refused, so the caller can compare
        // against the current element next time.
        completion(identity);
    });
}

void StreamedFieldCare::noteFieldRead(const ElementRef& element, const std::optional<std::string>& value) {
    const std::string identity = TailEditRules::elementIdentity(element);
    // -1 marks an unreadable value and keeps it apart from an empty field, which is 0.
    const int length = value ? static_cast<int>(text::graphemeCount(*value)) : -1;
    const auto [previous, updated] = steps_->fieldTrends().record(identity, length);
    if (previous && length < *previous)
        steps_->log("field watcher: eid=[" + identity + "] " + updated.trendLine() + " — shrink detected");
}

}  // namespace orvel::delivery
