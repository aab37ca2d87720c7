// The dictation controller's paster: one whole dictation at the text cursor of the application in
// front, with the separator its field needs, the clipboard handed back, and the landing check's
// answer as the report. The "paste: ..." delivery-log lines are written here.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"
#include "app/delivery/paste_report.h"
#include "app/delivery/streaming_clipboard_hold.h"

namespace orvel::delivery {

class CursorTextPaster final : public TextPaster {
public:
    static constexpr double kLandingWaitSeconds = 0.6;

    // `recordDelivery` hears each paste into a text field that landed, or may have (a field that
    // cannot be read), once its landing check is done: the learning road's field watch starts there,
    // and never over a field seen without the dictation.
    CursorTextPaster(DeliveryContext context, StreamingClipboardHold::Environment hold,
                     std::function<void(const std::string&)> recordDelivery = {});
    void paste(const std::string& text, std::function<void(PasteReport)> completion) override;
    // The rest of a dictation already partly typed into this field: no separator, since the text
    // carries its own spacing (it may even go on inside a word the field ends with). The caller
    // tells the field watch, which compares with the whole dictation, not with this rest alone.
    void pasteContinuation(const std::string& text, std::function<void(PasteReport)> completion);
    // What a dictation held back while its application was away, pasted when the user is back:
    // separated as a first paste is when none of the dictation reached the field before
    // (`deliveredBefore` empty), else a continuation. The field watch is the caller's, as above.
    void pasteRest(const std::string& text, const std::string& deliveredBefore,
                   std::function<void(PasteReport)> completion);

    // "app=<identifier> role=<role>", "?" for what cannot be read, "role=none" without a focused element.
    std::string focusDescription() const;

private:
    // `separated`: with the separator the field needs; `recorded`: the field watch hears it.
    void paste(const std::string& text, bool separated, bool recorded, std::function<void(PasteReport)> completion);
    // Whether the probe is in the field: the landing check, and where it saw the field without the
    // probe, a second look at the field's tail before the paste counts as lost. `seenWithout`: the
    // field was read without the probe at some look, though no later look could tell.
    void landing(const std::string& probe, std::function<void(PasteReport::Landing, bool seenWithout)> completion);
    // Into a field of a window the keys cannot reach, through accessibility at its caret: the
    // separator from the field's own text, no chord and no clipboard (nothing to hand back), and the
    // field read back for the landing.
    void insertIntoField(const ElementRef& field, const std::string& text, bool separated, bool recorded,
                         std::function<void(PasteReport)> completion);
    // Into a window X11 does not see (a native Wayland window): through accessibility where its
    // field takes an insert, else typed by the compositor's keyboard, else left on the clipboard.
    void intoNativeWindow(const std::string& text, bool separated, bool recorded,
                          std::function<void(PasteReport)> completion);
    // Typed by the compositor's keyboard: no chord and no clipboard; the field, where accessibility
    // reads it, read back for the landing.
    void typeIntoWindow(const ElementRef& field, const std::string& text, bool separated, bool recorded,
                        std::function<void(PasteReport)> completion);
    // Into a native window's field through a keyboard that types only what every layout has keys
    // for (the portal): the dictation, separated, on the Wayland clipboard and the keyboard's paste
    // chord, never a chord over a clipboard that could not be set nor over a copy that cannot be
    // kept whole (typed then); the user's copy offered again once the field shows the text or cannot
    // be read, the dictation left there for the user when the field is seen without it.
    void pasteByWaylandChord(const ElementRef& field, const std::string& text, bool separated, bool recorded,
                             std::function<void(PasteReport)> completion);
    // Whether the field read `after` holds `inserted` as put in at the caret read before.
    static bool holdsInsert(const std::optional<std::string>& before, const std::optional<TextRange>& at,
                            const std::optional<std::string>& after, const std::string& inserted,
                            const std::string& text);
    // The dictation left for the user to paste where no road landed it; false when it could not be.
    bool leaveOnClipboard(const std::string& text);
    // A native window's road that did not land the text: left for the user to paste, who is told
    // where it could be; `why` opens the log line.
    PasteReport keptForTheUser(const std::string& text, bool posted, const std::string& why);
    // Whether the chord can reach a window in front at all.
    bool reachable() const;
    DeliveryContext context_;
    StreamingClipboardHold::Environment hold_;
    const std::function<void(const std::string&)> recordDelivery_;
};

}  // namespace orvel::delivery
