/*
 * Builds the roles behind a tail replacement and passes each replacement on to them, while the
 * three streaming helpers do their work here. All roles share one TailEditSteps. The helpers read
 * the focused field, act on it and report through a completion: restoreSalvage gives back text
 * only once the salvage was seen at the field's end, and observeAndReanchorCaret gives back the
 * identity to compare with on a later call. Their callbacks hold the steps rather than the editor,
 * so they can still finish after the editor is gone.
 */
#include "app/taileditor/cursor_tail_editor.h"

#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"
#include "app/taileditor/internal/duplicate_tail_rewrite.h"
#include "app/taileditor/internal/stray_paste_removal.h"
#include "app/taileditor/internal/tail_paste_landing.h"
#include "app/taileditor/internal/tail_replacement.h"
#include "app/taileditor/internal/tail_stand_down.h"
#include "app/taileditor/internal/whole_field_rewrite.h"

namespace orvel::taileditor {

using delivery::CursorPaster;
using delivery::DeliveryTarget;
using delivery::ElementRef;
using delivery::FocusedTextField;
using delivery::TextRange;

using tail_text::chars;
using tail_text::u16;

std::shared_ptr<CursorTailEditor> CursorTailEditor::make(Environment environment) {
    return std::shared_ptr<CursorTailEditor>(new CursorTailEditor(TailEditSteps::make(std::move(environment))));
}

CursorTailEditor::CursorTailEditor(std::shared_ptr<TailEditSteps> steps) : steps_(std::move(steps)) {
    // The landing and the replacement share this one stand-down; the roles are built innermost
    // first because each takes the finished ones it hands over to.
    auto standDown = TailStandDown::make(steps_);
    auto landing =
        TailPasteLanding::make(steps_, standDown, DuplicateTailRewrite::make(steps_), StrayPasteRemoval::make(steps_));
    replacement_ = TailReplacement::make(steps_, standDown, std::move(landing), WholeFieldRewrite::make(steps_));
}

void CursorTailEditor::replaceTail(const std::string& old, const std::string& replacement, const std::string& ledger,
                                   std::function<void(bool)> completion) {
    replacement_->replaceTail(old, replacement, ledger, std::move(completion));
}

// ---- Streamed delivery's field care ----

void CursorTailEditor::restoreSalvage(const std::string& salvage,
                                      std::function<void(std::optional<std::string>)> completion) {
    auto steps = steps_;
    DeliveryTarget::elementPatient(steps_->context(), [=](ElementRef element) {
        const auto fieldText = FocusedTextField::string(element);
        if (!element || !fieldText || fieldText->empty()) {
            steps->log("plan C v2: field unreadable — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        // An empty range at the end is a bare caret, so the paste adds text and replaces nothing:
        // a field of length 20 gives {20, 0}.
        const TextRange end{u16(*fieldText), 0};
        if (!element->setSelectedTextRange(end)) {
            steps->log("plan C v2: caret anchor refused (fieldChars=" + chars(*fieldText) +
                       ") — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        // An accepted request does not prove that the caret moved, so it is read back; otherwise
        // the salvage could land in the middle of the user's text.
        if (FocusedTextField::selectedRange(element) != end) {
            steps->log("plan C v2: caret anchor did not stick — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        // The paste's own result is ignored: the field, re-read after the settle time, decides
        // whether the restore counts.
        CursorPaster::pasteAtCursorAndWaitUntilPosted(salvage, false, steps->paster(), [=](CursorPaster::PasteResult) {
            steps->sleep(TailEditSteps::kSettleAfterPasteSeconds, [=] {
                const auto after = FocusedTextField::string(element);
                if (after && TailEditRules::suffixMatchesIgnoringWhitespace(*after, salvage)) {
                    steps->log("plan C v2: salvage auto-restored chars=" + chars(salvage) +
                               " at field end (clipboard copy retained)");
                    completion(after);
                    return;
                }
                steps->log("plan C v2: restore landed but did not verify — clipboard copy stands");
                completion(std::nullopt);
            });
        });
    });
}

void CursorTailEditor::observeAndReanchorCaret(const std::optional<std::string>& lastEid,
                                               std::size_t deliveredCharCount,
                                               std::function<void(std::optional<std::string>)> completion) {
    auto steps = steps_;
    DeliveryTarget::elementPatient(steps_->context(), [=](ElementRef element) {
        const auto fieldText = FocusedTextField::string(element);
        if (!element || !fieldText) {
            completion(std::nullopt);
            return;
        }
        const std::string identity = TailEditRules::elementIdentity(element);
        // On a first observation or an unchanged identity there is no rebuild to mend, so the
        // caret is left where it is.
        if (!lastEid || *lastEid == identity) {
            completion(identity);
            return;
        }
        const std::int64_t length = u16(*fieldText);
        const auto caret = FocusedTextField::selectedRange(element);
        const auto delivered = static_cast<std::int64_t>(deliveredCharCount);
        // The field must be long enough to hold the delivered text, with a slack of two: for 40
        // delivered, length 38 qualifies and 37 does not. A selection, or a caret already at the
        // end, is left alone.
        if (delivered > 0 && length > 0 && length >= delivered - 2 && caret && caret->length == 0 &&
            caret->location != length) {
            if (element->setSelectedTextRange({length, 0}))
                steps->log("caret re-anchored to end after element rebuild (eid=[" + identity + "] caretAt=" +
                           std::to_string(caret->location) + " -> end, fieldChars=" + chars(*fieldText) + ")");
            else
                steps->log("caret re-anchor: selection refused (eid=[" + identity +
                           "] caretAt=" + std::to_string(caret->location) + " fieldChars=" + chars(*fieldText) +
                           ") — paste proceeds at the caret");
        }
        // The new identity is reported whether or not the caret was moved.
        completion(identity);
    });
}

void CursorTailEditor::noteFieldRead(const ElementRef& element, const std::optional<std::string>& value) {
    const std::string identity = TailEditRules::elementIdentity(element);
    // Unreadable is stored as -1, below every real count, so 12 followed by -1 logs as a shrink,
    // while -1 followed by 12 does not.
    const int length = value ? static_cast<int>(text::graphemeCount(*value)) : -1;
    const auto [previous, updated] = steps_->fieldTrends().record(identity, length);
    if (previous && length < *previous)
        steps_->log("field watcher: eid=[" + identity + "] " + updated.trendLine() + " — shrink detected");
}

}  // namespace orvel::taileditor
