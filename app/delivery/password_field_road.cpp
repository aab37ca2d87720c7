#include "app/delivery/internal/password_field_road.h"

#include "app/delivery/dictation_separator.h"
#include "app/delivery/whole_dictation_paste.h"

namespace orvel::delivery {

void PasswordFieldRoad::paste(const std::string& text, std::function<void(PasteReport)> completion) {
    // No separator: a blank before a password would become part of it.
    kit_->log("focus " + kit_->focusDescription() +
              " (a password field) — not read back, the user's clipboard handed back, no field watch");
    auto handedBack = std::make_shared<bool>(true);
    auto permit = std::make_shared<HandBackPermit>();
    *handedBack = WholeDictationPaste::paste(
        text, kit_->hold(),
        [this, text, completion, handedBack, permit](CursorPaster::PasteResult result) {
            permit->decide(true);
            // The next dictation's separator is not taken from a secret.
            DictationSeparator::noteDelivered(kit_->context(), std::string(), std::nullopt);
            if (result != CursorPaster::PasteResult::posted)
                return completion(kit_->secretNotTyped(false, "chord not posted"));
            kit_->notePosted();
            kit_->context().sleep(CursorTextPaster::kLandingWaitSeconds, [this, text, completion, handedBack] {
                PasteReport report;
                report.posted = true;
                report.landed = PasteReport::Landing::unknown;
                report.intoPasswordField = true;
                if (!*handedBack) {
                    // Nothing to hand back: the clipboard is emptied rather than left holding the secret.
                    if (kit_->hold().paster.pasteboard->plainString() == std::optional<std::string>(text))
                        kit_->hold().paster.pasteboard->clearContents();
                    kit_->log("the user's clipboard could not be read — emptied after the password field");
                    report.notice = text::tx(kPasswordFieldClipboardNotHandedBackText);
                }
                completion(report);
            });
        },
        permit);
}

}  // namespace orvel::delivery
