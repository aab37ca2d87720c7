#include "app/delivery/internal/native_wayland_clipboard_road.h"

#include "app/delivery/dictation_separator.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/wayland_clipboard.h"
#include "app/delivery/wayland_keyboard.h"

namespace orvel::delivery {

void NativeWaylandClipboardRoad::paste(const ElementRef& field, const std::string& text, bool separated, bool recorded,
                                       std::function<void(PasteReport)> completion) {
    auto keyboard = kit_->context().waylandKeyboard;
    auto clipboard = kit_->context().waylandClipboard;
    // What the user copied comes back as it was, or the clipboard is not pasted over at all: the
    // keys type the dictation where they can, else it waits on the clipboard with the notice.
    auto userCopy = clipboard->keep();
    if (!userCopy) {
        kit_->log(
            "the user's Wayland clipboard cannot be kept whole (kinds of copy side by side, too large, or "
            "unreadable) — not pasted over");
        nativeTyping_->type(field, text, separated, recorded, std::move(completion));
        return;
    }
    const auto window = kit_->context().desktop->nativeWindowProcessIdentifier();
    const std::string separator =
        separated
            ? DictationSeparator::separator(DictationSeparator::readOrRemembered(kit_->context(), field, window), text)
            : std::string();
    const std::string pasted = separator + text;
    const auto before = field ? FocusedTextField::string(field) : std::nullopt;
    const auto at = field ? FocusedTextField::selectedRange(field) : std::nullopt;
    kit_->log("focus native window role=" + (field ? field->role().value_or("?") : std::string("none")) +
              " — the Wayland clipboard and the " + keyboard->roadName() + "'s paste chord");
    auto notLanded = [this, text, completion](bool posted, const std::string& why) {
        // The dictation waits on the clipboard the window reads, and on the X11 one.
        kit_->copyDeliberately(text);
        kit_->log(why);
        PasteReport report;
        report.posted = posted;
        report.landed = PasteReport::Landing::no;
        report.notice = text::tx(kNativeWindowKeptOnClipboardText);
        completion(report);
    };
    if (!clipboard->writeText(pasted)) {
        notLanded(false, "not sent — the Wayland clipboard could not be set, so no chord");
        return;
    }
    const auto focus = kit_->context().desktop->nativeFocusToken();
    keyboard->sendPasteChord([this, field, text, pasted, before, at, userCopy, clipboard, keyboard, recorded, window,
                              completion, notLanded, focus](bool sent) {
        if (!sent) {
            clipboard->writeText(text);
            notLanded(false,
                      "chord not sent by the " + keyboard->roadName() + "; the dictation is on the Wayland clipboard");
            return;
        }
        // Whether the look settled the paste: a field seen without it is looked at once more first.
        auto settle = [this, field, text, pasted, before, at, userCopy, clipboard, keyboard, recorded, completion,
                       notLanded, focus](bool lastLook) {
            // A field seen without the paste keeps the dictation on the clipboard for the user. One
            // that cannot be read after the chord (Chromium without accessibility, Electron) took it
            // as far as anyone can tell, as on every road: the user's clipboard comes back, no notice.
            const auto after = field ? FocusedTextField::string(field) : std::nullopt;
            if (after && !PasteRoadKit::holdsInsert(before, at, after, pasted, text)) {
                if (!lastLook) return false;
                clipboard->writeText(text);
                notLanded(true, "not seen — the dictation stays on the Wayland clipboard");
                return true;
            }
            if (const auto doubt = after ? std::nullopt : kit_->chordDoubt(*keyboard, focus)) {
                clipboard->writeText(text);
                notLanded(true, "the field cannot be read after the chord and " + *doubt +
                                    " — not counted as landed; the dictation stays on the Wayland clipboard");
                return true;
            }
            kit_->record(recorded, text);
            const bool handedBack = clipboard->offerAgain(*userCopy);
            kit_->log(std::string(after ? "landed" : "the field cannot be read after the chord") +
                      "; the user's Wayland clipboard " + (handedBack ? "handed back" : "NOT handed back"));
            completion(kit_->chordLanded(after.has_value(), handedBack));
            return true;
        };
        kit_->settleInTwoLooks(text, window, settle);
    });
}

}  // namespace orvel::delivery
