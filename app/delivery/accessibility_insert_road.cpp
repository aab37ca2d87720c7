#include "app/delivery/internal/accessibility_insert_road.h"

#include "app/delivery/dictation_separator.h"
#include "app/delivery/focused_text_field.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

void AccessibilityInsertRoad::insert(const ElementRef& field, const std::string& text, bool separated, bool recorded,
                                     std::function<void(PasteReport)> completion) {
    const bool secret = FocusedTextField::isSecure(field);
    const std::string separator = separated && !secret
                                      ? DictationSeparator::separator(DictationSeparator::readContext(field), text)
                                      : std::string();
    const std::string inserted = separator + text;
    const auto before = FocusedTextField::string(field);
    const auto at = FocusedTextField::selectedRange(field);
    const auto pid = field->processIdentifier();
    kit_->log("focus accessibility pid=" + (pid ? std::to_string(*pid) : std::string("?")) +
              " role=" + field->role().value_or("?") + (secret ? " (a password field)" : "") +
              " — inserted at the caret, no chord, no clipboard");
    if (!field->setSelectedText(inserted)) {
        completion(secret ? kit_->secretNotTyped(false, "the accessibility insert failed")
                          : kit_->keptForTheUser(text, false, "the accessibility insert failed"));
        return;
    }
    kit_->notePosted();
    if (secret) {
        completion(kit_->secretSent());
        return;
    }
    // The toolkit applies the insert when it handles the call; the wait lets one that defers it catch up.
    kit_->context().sleep(CursorTextPaster::kLandingWaitSeconds, [this, field, text, inserted, before, at, recorded,
                                                                  completion] {
        const bool landed = PasteRoadKit::holdsInsert(before, at, FocusedTextField::string(field), inserted, text);
        if (!landed) return completion(kit_->keptForTheUser(text, true, "not seen"));
        // Where the caret did not follow the insert, the next dictation and the user's next key land
        // before it: not where the user was. Set once more for a toolkit that applied the insert late.
        if (at) {
            const TextRange after{at->location + static_cast<std::int64_t>(text::utf16Length(inserted)), 0};
            if (FocusedTextField::selectedRange(field) != after) field->setSelectedTextRange(after);
            if (FocusedTextField::selectedRange(field) != after)
                return completion(kit_->keptForTheUser(text, true, "inserted, but the caret stayed before the insert"));
        }
        kit_->record(recorded, text);
        PasteReport report;
        report.posted = true;
        report.landed = PasteReport::Landing::yes;
        completion(report);
    });
}

}  // namespace orvel::delivery
