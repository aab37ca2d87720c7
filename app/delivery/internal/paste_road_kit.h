// What every road of a whole dictation's paste holds in common: the delivery context and clipboard
// hold it pastes with, the field watch and the posted observer it tells, the "paste: ..." lines of
// the delivery log, and what a road that did not land the text leaves and says, so that each road
// says it as the others do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/delivery/cursor_text_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/paste_report.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/delivery/wayland_keyboard.h"

namespace orvel::delivery {

class PasteRoadKit {
public:
    // `posted` hears each paste whose text has gone to the field, before its landing check.
    PasteRoadKit(DeliveryContext context, StreamingClipboardHold::Environment hold,
                 std::function<void(const std::string&)> recordDelivery, std::function<void()> posted);

    const DeliveryContext& context() const { return context_; }
    const StreamingClipboardHold::Environment& hold() const { return hold_; }

    // One line of the delivery log, written after "paste: ".
    void log(const std::string& line) const;
    // The field watch hears `text` where the dictation asks for it (`recorded`).
    void record(bool recorded, const std::string& text) const;
    void notePosted() const;
    // "app=<identifier> role=<role>", "?" for what cannot be read, "role=none" without a focused element.
    std::string focusDescription() const;

    // The dictation on the X11 clipboard as the user's own copy; false when the write failed.
    bool copyDeliberately(const std::string& text) const;
    // The dictation left for the user to paste where no road landed it; false when it could not be.
    bool leaveOnClipboard(const std::string& text) const;
    // What a landing no one can see says, the first time only: the way to paste it again; none where
    // it was said or no re-paste key reaches a native window.
    std::optional<std::string> unreadableWindowNotice() const;
    // A native window's road that did not land the text: left for the user to paste, who is told
    // where it could be; `why` opens the log line.
    // `notice`: what is said where the clipboard took it (by default that the text was not seen).
    PasteReport keptForTheUser(const std::string& text, bool posted, const std::string& why,
                               const char* notice = kNativeWindowKeptOnClipboardText) const;
    // The report of a native window's chord that settled as landed: seen in the field (`read`) or
    // not readable after it, with the notice of a user's copy not handed back, else of a window
    // that cannot be read (the first time).
    PasteReport chordLanded(bool read, bool handedBack) const;
    // The report of a secret sent into a password field (taken, never read back).
    PasteReport secretSent() const;
    // A password field that nothing reached: the text is dropped, not left on the clipboard.
    PasteReport secretNotTyped(bool posted, const std::string& why) const;

    // Orvel's own reason to doubt a chord no read can confirm: the window that had the keyboard as it
    // went out (`before`) has it no more (`after`): another took it, or it closed.
    static std::optional<std::string> focusDoubt(const std::optional<std::string>& before,
                                                 const std::optional<std::string>& after);
    // Orvel's own reason to doubt a native window's chord that no read can confirm, for the log: the
    // first chord of a keyboard session just opened, or the window that had the keyboard as the chord
    // went out (`focusBefore`) no longer having it. None where it has none.
    std::optional<std::string> chordDoubt(const WaylandKeyboard& keyboard,
                                          const std::optional<std::string>& focusBefore) const;
    // Whether the field read `after` holds `inserted` as put in at the caret read before.
    static bool holdsInsert(const std::optional<std::string>& before, const std::optional<TextRange>& at,
                            const std::optional<std::string>& after, const std::string& inserted,
                            const std::string& text);
    // After a native window's chord: notes `text` delivered to `window`, then calls `settle` a moment
    // later, and once more after another moment if that look did not settle the paste (a browser
    // tells accessibility of a paste later still on a busy machine); `settle` is told which look is
    // the last and returns whether it settled.
    void settleInTwoLooks(const std::string& text, std::optional<std::int32_t> window,
                          std::function<bool(bool lastLook)> settle) const;

private:
    DeliveryContext context_;
    StreamingClipboardHold::Environment hold_;
    const std::function<void(const std::string&)> recordDelivery_;
    const std::function<void()> posted_;
};

}  // namespace orvel::delivery
