/*
 * Builds the tail editor from cooperating parts and hands each public call to one of them.
 * Replacements go through one part, while salvage, caret and field-read calls go through another;
 * both work on the same steps object, made once from the environment.
 */
#include "app/delivery/cursor_tail_editor.h"

#include "app/delivery/internal/duplicate_tail_rewrite.h"
#include "app/delivery/internal/stray_paste_removal.h"
#include "app/delivery/internal/streamed_field_care.h"
#include "app/delivery/internal/tail_paste_landing.h"
#include "app/delivery/internal/tail_replacement.h"
#include "app/delivery/internal/tail_stand_down.h"
#include "app/delivery/internal/whole_field_rewrite.h"

namespace orvel::delivery {

std::shared_ptr<CursorTailEditor> CursorTailEditor::make(Environment environment) {
    // Plain new is used because std::make_shared cannot reach a private constructor.
    return std::shared_ptr<CursorTailEditor>(new CursorTailEditor(TailEditSteps::make(std::move(environment))));
}

CursorTailEditor::CursorTailEditor(std::shared_ptr<TailEditSteps> steps) : steps_(std::move(steps)) {
    // Created first and kept in a local because both the paste landing and the replacement below
    // receive this same instance.
    auto standDown = TailStandDown::make(steps_);
    auto landing =
        TailPasteLanding::make(steps_, standDown, DuplicateTailRewrite::make(steps_), StrayPasteRemoval::make(steps_));
    // The landing is moved in, so the constructor keeps no reference of its own, and later calls
    // reach it only through the replacement.
    replacement_ = TailReplacement::make(steps_, standDown, std::move(landing), WholeFieldRewrite::make(steps_));
    fieldCare_ = StreamedFieldCare::make(steps_);
}

void CursorTailEditor::replaceTail(const std::string& old, const std::string& replacement, const std::string& ledger,
                                   std::function<void(bool)> completion) {
    // Nothing is checked here; the completion is moved on, so answering it rests entirely with the
    // replacement.
    replacement_->replaceTail(old, replacement, ledger, std::move(completion));
}

void CursorTailEditor::restoreSalvage(const std::string& salvage,
                                      std::function<void(std::optional<std::string>)> completion) {
    fieldCare_->restoreSalvage(salvage, std::move(completion));
}

void CursorTailEditor::observeAndReanchorCaret(const std::optional<std::string>& lastEid,
                                               std::size_t deliveredCharCount,
                                               std::function<void(std::optional<std::string>)> completion) {
    fieldCare_->observeAndReanchorCaret(lastEid, deliveredCharCount, std::move(completion));
}

void CursorTailEditor::noteFieldRead(const ElementRef& element, const std::optional<std::string>& value) {
    fieldCare_->noteFieldRead(element, value);
}

}  // namespace orvel::delivery
