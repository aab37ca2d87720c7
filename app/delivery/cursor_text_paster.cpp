#include "app/delivery/cursor_text_paster.h"

#include <memory>
#include <vector>

#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/internal/accessibility_insert_road.h"
#include "app/delivery/internal/native_typing_road.h"
#include "app/delivery/internal/native_wayland_clipboard_road.h"
#include "app/delivery/internal/native_x11_clipboard_road.h"
#include "app/delivery/internal/password_field_road.h"
#include "app/delivery/internal/paste_road_kit.h"
#include "app/delivery/internal/x11_chord_road.h"
#include "app/delivery/wayland_clipboard.h"
#include "app/delivery/wayland_keyboard.h"
#include "app/delivery/whole_dictation_paste.h"

namespace orvel::delivery {

CursorTextPaster::CursorTextPaster(DeliveryContext context, StreamingClipboardHold::Environment hold,
                                   std::function<void(const std::string&)> recordDelivery)
    : kit_(std::make_shared<PasteRoadKit>(std::move(context), std::move(hold), std::move(recordDelivery),
                                          [this] { notePosted(); })),
      x11Chord_(std::make_shared<X11ChordRoad>(kit_)),
      passwordField_(std::make_shared<PasswordFieldRoad>(kit_)),
      accessibilityInsert_(std::make_shared<AccessibilityInsertRoad>(kit_)),
      nativeX11Clipboard_(std::make_shared<NativeX11ClipboardRoad>(kit_)),
      nativeTyping_(std::make_shared<NativeTypingRoad>(kit_, nativeX11Clipboard_)),
      nativeWaylandClipboard_(std::make_shared<NativeWaylandClipboardRoad>(kit_, nativeTyping_)) {}

std::string CursorTextPaster::focusDescription() const { return kit_->focusDescription(); }

std::vector<std::string> CursorTextPaster::typingPieces(const std::string& text) {
    return NativeTypingRoad::typingPieces(text);
}

void CursorTextPaster::paste(const std::string& text, std::function<void(PasteReport)> completion) {
    paste(text, true, true, std::move(completion));
}

void CursorTextPaster::pasteContinuation(const std::string& text, std::function<void(PasteReport)> completion) {
    paste(text, false, false, std::move(completion));
}

void CursorTextPaster::pasteRest(const std::string& text, const std::string& deliveredBefore,
                                 std::function<void(PasteReport)> completion) {
    paste(text, deliveredBefore.empty(), false, std::move(completion));
}

void CursorTextPaster::paste(const std::string& text, bool separated, bool recorded,
                             std::function<void(PasteReport)> completion) {
    const DeliveryGate gate = DeliveryTarget::gate(kit_->context(), std::nullopt);
    if (gate == DeliveryGate::noTextField) {
        kit_->log("not sent — focus is not a text field, " + focusDescription() + " (ticket 394)");
        PasteReport report;
        report.focusWasNoTextField = true;
        completion(report);
        return;
    }
    if (gate == DeliveryGate::noWindow) {
        intoNativeWindow(text, separated, recorded, std::move(completion));
        return;
    }
    if (gate == DeliveryGate::keyboardHeld) {
        // A secret is never left on a clipboard.
        if (DeliveryTarget::focusIsPasswordField(kit_->context()))
            return completion(kit_->secretNotTyped(false, "another program holds the keyboard"));
        const bool kept = kit_->copyDeliberately(text);
        kit_->log(std::string(kit_->context().desktop->sessionLocked()
                                  ? "not sent — the session is locked; the text is "
                                  : "not sent — another program holds the keyboard (a screen lock or a "
                                    "menu); the text is ") +
                  (kept ? "on the clipboard" : "NOT on the clipboard (the write failed)"));
        PasteReport report;
        report.landed = PasteReport::Landing::no;
        report.notice = text::tx(kept ? kDictationKeptOnClipboardText : kNativeWindowNothingKeptText);
        completion(report);
        return;
    }
    if (gate == DeliveryGate::ownWindow) {
        // Nothing to paste into: the text waits on the clipboard for wherever the user goes next.
        const bool kept = kit_->copyDeliberately(text);
        kit_->log("not sent — Orvel's own window is in front with no text field of it focused; the text is " +
                  std::string(kept ? "on the clipboard" : "NOT on the clipboard (the write failed)"));
        PasteReport report;
        report.landed = PasteReport::Landing::no;
        report.focusWasNoTextField = true;
        completion(report);
        return;
    }
    if (FocusedTextField::isSecure(DeliveryTarget::element(kit_->context()))) {
        passwordField_->paste(text, std::move(completion));
        return;
    }
    x11Chord_->paste(text, separated, recorded, std::move(completion));
}

void CursorTextPaster::intoNativeWindow(const std::string& text, bool separated, bool recorded,
                                        std::function<void(PasteReport)> completion) {
    // A window the keys cannot reach may still take text through accessibility.
    auto field = kit_->context().desktop->activeFrameFocusedElement();
    if (field && field->isSelectedTextSettable()) {
        accessibilityInsert_->insert(field, text, separated, recorded, std::move(completion));
        return;
    }
    // Else the compositor's keyboard, into the focused window whatever its toolkit (Chromium has no
    // insert, foot no accessibility); never into a focus known not to be text, where a space presses
    // a button.
    const auto& keyboard = kit_->context().waylandKeyboard;
    if (keyboard && keyboard->available() && !DeliveryTarget::isNotATextTarget(field)) {
        // A keyboard with a keymap of its own types any text (wtype); one that types through the
        // session's keymap (the portal) pastes over the Wayland clipboard where it can be set, and
        // types only where it cannot. A clipboard beside keys that type (the portal's session
        // clipboard) carries only what they cannot, and not into a window that cannot be read after
        // a chord it may not take (foot under a layout without a Latin V): that would lose the
        // dictation unseen.
        // A password field is typed into, never pasted into over the clipboard.
        const auto& clipboard = kit_->context().waylandClipboard;
        if (!keyboard->typesAnyText() && clipboard && clipboard->available() && !FocusedTextField::isSecure(field)) {
            if (clipboard->carriesEveryText())
                return nativeWaylandClipboard_->paste(field, text, separated, recorded, std::move(completion));
            const auto why = keyboard->cannotType(text);
            const bool unreadable = !field || !FocusedTextField::string(field);
            if (why && (!unreadable || keyboard->pasteChordTaken())) {
                kit_->log("not typed: " + *why + " — pasted from the session's clipboard instead");
                return nativeWaylandClipboard_->paste(field, text, separated, recorded, std::move(completion));
            }
        }
        nativeTyping_->type(field, text, separated, recorded, std::move(completion));
        return;
    }
    if (FocusedTextField::isSecure(field)) return completion(kit_->secretNotTyped(false, "no keyboard road"));
    // No road: no chord, which would reach nothing. The text waits on the clipboard the window
    // reads, for the user to paste it.
    const bool copied = kit_->leaveOnClipboard(text);
    // A keyboard through the desktop's keymap that is not available: the desktop has not allowed it yet.
    const bool notAllowed = keyboard && !keyboard->available() && !keyboard->typesAnyText();
    kit_->log(std::string("not sent — no window in front that the keys reach (") +
              (keyboard && keyboard->available() ? "its focus takes no text"
               : keyboard                        ? "the " + keyboard->roadName() + " is not available"
                                                 : std::string("no keyboard road")) +
              "); the text is " + (copied ? "on the clipboard" : "NOT on the clipboard (the write failed)"));
    PasteReport report;
    report.landed = PasteReport::Landing::no;
    report.notice = text::tx(!copied      ? kNativeWindowNothingKeptText
                             : notAllowed ? kTypingNotAllowedKeptOnClipboardText
                                          : kNativeWindowKeptOnClipboardText);
    completion(report);
}

}  // namespace orvel::delivery
