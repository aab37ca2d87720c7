// Swaps text just delivered at the end of the focused field (its tail) for another text in place:
// a direct accessibility write of the selected text, else selecting the tail and pasting over it
// behind a last-moment keystroke gate, else a whole-field select-all rewrite when the field provably
// holds the delivery's record, else the loopback bridge to a cooperating page. The user's typing
// always wins: any key or click during an attempt makes it stand down, and how it stood down is left
// in its TailStandDownNote. Every decision goes to the delivery log.
//
// Also: the field-length trend kept per field identity, the salvage restore and the caret
// re-anchoring used by streamed delivery. Everything runs on the main executor, in continuation
// style; the outside world arrives through CursorTailEditor::Environment.
//
// The editor builds its replacement roles and hands each replacement to the one that owns it: the
// replacement's road (tail_replacement.h), the paste and its landing (tail_paste_landing.h), the
// stand-down after a veto (tail_stand_down.h), the duplicate rewrite (duplicate_tail_rewrite.h), the
// stray-paste removal (stray_paste_removal.h) and the whole-field rewrite (whole_field_rewrite.h),
// over the steps they share (tail_edit_steps.h) and the effect-free rules (tail_edit_rules.h). The
// three short helpers of streamed delivery are its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"
#include "app/taileditor/tail_edit_rules.h"
#include "app/taileditor/tail_edit_steps.h"

namespace orvel::taileditor {

class TailReplacement;

class CursorTailEditor {
public:
    // Its watch and blind-field memo are required (the composition root's).
    using Environment = TailEditEnvironment;

    // Throws std::invalid_argument when the environment lacks its watch or blind-field memo.
    static std::shared_ptr<CursorTailEditor> make(Environment environment);

    void replaceTail(const std::string& old, const std::string& replacement, const std::string& ledger,
                     std::function<void(bool)> completion);

    // ---- Streamed delivery's helpers ----
    // Pastes the salvage (already on the clipboard) at the end of the field; the field text after a
    // verified restore, else none. The clipboard copy stays either way.
    void restoreSalvage(const std::string& salvage, std::function<void(std::optional<std::string>)> completion);
    // The focused field's identity now; when it differs from `lastEid` (a rebuilt element) the caret
    // is put back at the end of the delivered text.
    void observeAndReanchorCaret(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                                 std::function<void(std::optional<std::string>)> completion);
    // Records one read of a field for its length trend (none: unreadable); logs a shrink.
    void noteFieldRead(const delivery::ElementRef& element, const std::optional<std::string>& value);

    // How the latest replacement through this editor stood down.
    std::shared_ptr<const TailStandDownNote> standDownNote() const { return steps_->standDownNote(); }
    // A field's identity as the field trends and the streamed delivery's caret watch key it.
    static std::string elementIdentity(const delivery::ElementRef& element) {
        return TailEditRules::elementIdentity(element);
    }

private:
    explicit CursorTailEditor(std::shared_ptr<TailEditSteps> steps);

    std::shared_ptr<TailEditSteps> steps_;
    std::shared_ptr<TailReplacement> replacement_;
};

}  // namespace orvel::taileditor
