/*
 * Pastes a dictation into a native window through the X11 clipboard while the Wayland keyboard
 * sends the chord. The field's text and selection are read first, WholeDictationPaste swaps the
 * clipboard and triggers the chord, and one or two later looks at the field settle the result.
 * Both outcomes go through one shared permit: a paste counted as landed lets the user's clipboard
 * come back, any other keeps the dictation there instead.
 */
#include "app/delivery/internal/native_x11_clipboard_road.h"

#include "app/delivery/focused_text_field.h"
#include "app/delivery/wayland_keyboard.h"
#include "app/delivery/whole_dictation_paste.h"

namespace orvel::delivery {

void NativeX11ClipboardRoad::paste(const ElementRef& field, const std::string& text, const std::string& pasted,
                                   std::optional<std::int32_t> window, bool recorded,
                                   std::function<void(PasteReport)> completion) {
    auto keyboard = kit_->context().waylandKeyboard;
    // Read before the chord goes out, because holdsInsert rebuilds the expected text from these
    // two. With no field they stay empty, as does the later read, and the outcome then rests on
    // chordDoubt.
    const auto before = field ? FocusedTextField::string(field) : std::nullopt;
    const auto at = field ? FocusedTextField::selectedRange(field) : std::nullopt;
    kit_->log("focus native window role=" + (field ? field->role().value_or("?") : std::string("none")) +
              " — the X11 clipboard and the " + keyboard->roadName() + "'s paste chord");
    // The X11 road's paste, every type of the user's copy saved and handed back, with the chord
    // sent by the compositor's keys.
    StreamingClipboardHold::Environment hold = kit_->hold();
    hold.paster.sendPasteChord = [keyboard](std::function<void(bool)> done) { keyboard->sendPasteChord(done); };
    auto permit = std::make_shared<HandBackPermit>();
    // Shared because it is assigned when WholeDictationPaste::paste returns but read in the settle
    // callback, which may run after this function has ended.
    auto handedBack = std::make_shared<bool>(true);
    // Not landed: the dictation stays on the clipboard as the user's own copy, nothing handed back over it.
    auto notLanded = [this, text, permit, completion](bool posted, const std::string& why) {
        // The copy comes before the permit is refused, and its result picks both the log line and
        // the notice, so the user is not told of a copy that failed.
        const bool kept = kit_->copyDeliberately(text);
        permit->decide(false);
        kit_->log(why + (kept ? " — the dictation stays on the clipboard"
                              : " — the dictation could NOT be left on the clipboard"));
        PasteReport report;
        report.posted = posted;
        report.landed = PasteReport::Landing::no;
        report.notice = text::tx(kept ? kNativeWindowKeptOnClipboardText : kNativeWindowNothingKeptText);
        completion(report);
    };
    // Taken before the chord, so that chordDoubt can compare it with the focus afterwards.
    const auto focus = kit_->context().desktop->nativeFocusToken();
    *handedBack = WholeDictationPaste::paste(
        pasted, hold,
        [this, field, text, pasted, before, at, window, recorded, completion, permit, handedBack, keyboard, notLanded,
         focus](CursorPaster::PasteResult result) {
            // Without a posted chord there is nothing to look for: no settling, and the dictation
            // is not recorded.
            if (result != CursorPaster::PasteResult::posted)
                return notLanded(false, "chord not sent by the " + keyboard->roadName());
            auto settle = [this, field, text, pasted, before, at, recorded, completion, permit, handedBack, keyboard,
                           notLanded, focus](bool lastLook) {
                const auto after = field ? FocusedTextField::string(field) : std::nullopt;
                if (after && !PasteRoadKit::holdsInsert(before, at, after, pasted, text)) {
                    // False asks settleInTwoLooks for the second look, which gives a slow field
                    // time to show the text.
                    if (!lastLook) return false;
                    notLanded(true, "not seen");
                    return true;
                }
                // Doubt is raised only for an unreadable field; one seen holding the insert counts
                // as landed even if the focus has moved since.
                if (const auto doubt = after ? std::nullopt : kit_->chordDoubt(*keyboard, focus)) {
                    notLanded(true,
                              "the field cannot be read after the chord and " + *doubt + " — not counted as landed");
                    return true;
                }
                kit_->record(recorded, text);
                // The hand-back follows the restore delay, and the restore check logs what came back.
                permit->decide(true);
                kit_->log(after ? "landed" : "the field cannot be read after the chord");
                completion(kit_->chordLanded(after.has_value(), *handedBack));
                return true;
            };
            kit_->settleInTwoLooks(text, window, settle);
        },
        permit);
}

}  // namespace orvel::delivery
