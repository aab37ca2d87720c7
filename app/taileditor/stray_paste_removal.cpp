/*
 * Clears a field that holds nothing but a given paste, compared with whitespace ignored. The field
 * is first set to an empty value; where that is refused, or text remains after a pause, its whole
 * text is selected and deleted by key. The steps are chained through callbacks, and success means
 * the field was read back as blank, not merely that a call was accepted.
 */
#include "app/taileditor/internal/stray_paste_removal.h"

#include "app/delivery/focused_text_field.h"

namespace orvel::taileditor {

using delivery::FocusedTextField;
using delivery::TextRange;
namespace KeyEventFlags = delivery::KeyEventFlags;
namespace VirtualKey = delivery::VirtualKey;

using tail_text::u16;

// remove calls shared_from_this, which needs an object already owned by a shared_ptr.
std::shared_ptr<StrayPasteRemoval> StrayPasteRemoval::make(std::shared_ptr<TailEditSteps> steps) {
    return std::shared_ptr<StrayPasteRemoval>(new StrayPasteRemoval(std::move(steps)));
}

void StrayPasteRemoval::remove(const std::string& pasted, const std::string& deliveredBeforeTail,
                               std::function<void(bool)> completion) {
    const auto element = FocusedTextField::element(steps_->context());
    const auto fieldText = FocusedTextField::string(element);
    if (!element || !fieldText) {
        completion(false);
        return;
    }
    const auto collapsedPaste = PriorContextEchoGuard::collapsingWhitespace(pasted);
    auto sameAsPaste = [collapsedPaste](const std::optional<std::string>& s) {
        return s && PriorContextEchoGuard::collapsingWhitespace(*s) == collapsedPaste;
    };
    // A blank paste would match a blank field, and with nothing visible delivered before the tail
    // the removal is refused even if the field matches.
    if (collapsedPaste.empty() || PriorContextEchoGuard::collapsingWhitespace(deliveredBeforeTail).empty() ||
        !sameAsPaste(fieldText)) {
        completion(false);
        return;
    }
    // Leftover whitespace counts as gone; an unreadable field does not.
    auto gone = [element] {
        const auto value = FocusedTextField::string(element);
        return value && PriorContextEchoGuard::collapsingWhitespace(*value).empty();
    };
    auto self = shared_from_this();
    auto selectAndDelete = [=] {
        // Read again because the field may have changed during the pause after the clear; text
        // that no longer equals the paste is left alone.
        const auto again = FocusedTextField::string(element);
        if (!again || !sameAsPaste(again)) {
            completion(gone());
            return;
        }
        const TextRange all{0, u16(*again)};
        if (!element->setSelectedTextRange(all)) {
            completion(false);
            return;
        }
        self->steps_->selectionSticksPatient(element, all, [=](TailEditRules::StickVerdict verdict) {
            // Without a confirmed selection, Delete would act on whatever is at the caret.
            if (verdict.kind != TailEditRules::StickVerdict::Kind::stuck) {
                completion(false);
                return;
            }
            const auto& paster = self->steps_->paster();
            auto down = paster.makeKeyEvent ? paster.makeKeyEvent(VirtualKey::kDelete, true) : std::nullopt;
            auto up = paster.makeKeyEvent ? paster.makeKeyEvent(VirtualKey::kDelete, false) : std::nullopt;
            if (!down || !up || !paster.postKeyEvent) {
                completion(gone());
                return;
            }
            // Cleared so that a held modifier does not turn Delete into a shortcut.
            down->flags = KeyEventFlags::kNone;
            up->flags = KeyEventFlags::kNone;
            paster.postKeyEvent(*down);
            self->steps_->sleep(0.01, [=] {
                self->steps_->paster().postKeyEvent(*up);
                self->steps_->sleep(0.01 + kStrayDeleteSettleSeconds, [=] { completion(gone()); });
            });
        });
    };
    if (element->isValueSettable() == true && element->setStringValue("")) {
        steps_->sleep(kStrayClearSettleSeconds, [=] {
            if (gone()) {
                completion(true);
                return;
            }
            selectAndDelete();
        });
        return;
    }
    selectAndDelete();
}

}  // namespace orvel::taileditor
