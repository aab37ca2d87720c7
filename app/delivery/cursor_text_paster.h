// The dictation controller's paster: one whole dictation at the text cursor of the application in
// front, with the separator its field needs, the clipboard handed back, and the landing check's
// answer as the report. It chooses the road for the window and field in front; each road is a class
// of its own (internal/*_road.h), and they write the "paste: ..." delivery-log lines through the
// kit they share (internal/paste_road_kit.h).
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/delivery/delivery_desktop.h"
#include "app/delivery/paste_report.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/text/interface_text.h"

namespace orvel::delivery {

// What a native Wayland window's dictation that did not land tells the user: only what works there
// (the paste keys of a native window and of a terminal; Home's step where the desktop has not let
// Orvel type yet), never the re-paste key, whose paste would go the way of the one not seen.
inline constexpr const char* kNativeWindowKeptOnClipboardText =
    N_("Orvel couldn't see the text arrive in the window, so it stays on your clipboard: paste it with Ctrl+V "
       "(Ctrl+Shift+V in a terminal), or copy it from History.");
inline constexpr const char* kTypingNotAllowedKeptOnClipboardText =
    N_("Orvel can't type into this window until the desktop allows it, so the text is on your clipboard: paste it "
       "with Ctrl+V (Ctrl+Shift+V in a terminal), or copy it from History. Turn On Typing on Home lets Orvel type "
       "it for you.");
// Nothing was sent: the keys of the layout in front cannot type the text.
inline constexpr const char* kLayoutLacksKeysKeptOnClipboardText =
    N_("The keyboard layout in front has no keys for this text, so it is on your clipboard: paste it with Ctrl+V "
       "(Ctrl+Shift+V in a terminal), or copy it from History. Switching to a layout that has them lets Orvel type "
       "it.");
// Nothing was typed: the desktop tells the window in front from no other, so keys into it could run
// on unseen into another window of the same program.
inline constexpr const char* kWindowNotToldApartKeptOnClipboardText =
    N_("Orvel can't tell this window from another window of the same program, so it didn't type this much into "
       "it. The text is on your clipboard: paste it with Ctrl+V (Ctrl+Shift+V in a terminal), or copy it from "
       "History.");
// Said once, at the first dictation into a native window that cannot be read, where the desktop's
// binding gives the re-paste key: sway's from the setup guide's lines, or the chord the desktop's
// shortcuts portal bound ({0}, "Ctrl+Alt+V").
inline constexpr const char* kUnreadableWindowSwayRePasteText =
    N_("Orvel can't read this window, so it can't see whether a dictation arrives there. If one is missing, press "
       "Super+Alt+V to paste it again (the third of the setup guide's sway lines), or copy it from History.");
// The same where the re-paste key reaches Orvel otherwise (the shortcuts portal's chord, GNOME's custom
// shortcut, KWin passing the modifier keys on).
// TRANSLATORS: {0} is the re-paste key ("Super+Alt+V", or "Right Shift twice").
inline constexpr const char* kUnreadableWindowRePasteText =
    N_("Orvel can't read this window, so it can't see whether a dictation arrives there. If one is missing, press "
       "{0} to paste it again, or copy it from History.");
inline constexpr const char* kNativeWindowNothingKeptText =
    N_("Orvel couldn't reach this window or put the text on the clipboard: copy it from History.");

// A password field keeps nothing of what went into it: no copy on the clipboard, no read-back of
// the mask it shows, so none of these is said of it unless nothing reached it.
inline constexpr const char* kPasswordFieldNotTypedText =
    N_("Orvel couldn't type into the password field and kept nothing of what you said there: type it, or dictate "
       "it again.");
inline constexpr const char* kPasswordFieldClipboardNotHandedBackText =
    N_("The program holding your clipboard did not answer, so Orvel could not keep what you had copied; nothing "
       "from the password field was left there.");

class AccessibilityInsertRoad;
class NativeTypingRoad;
class NativeWaylandClipboardRoad;
class NativeX11ClipboardRoad;
class PasswordFieldRoad;
class PasteRoadKit;
class X11ChordRoad;

class CursorTextPaster final : public TextPaster {
public:
    static constexpr double kLandingWaitSeconds = 0.6;
    // Keys typed into a native window go a word at a time, the focus looked at before each and after
    // the last: a word without spaces (a run of Chinese, a long link) in pieces of at most this many
    // characters.
    static constexpr std::size_t kTypingWordCharacters = 16;
    // Where the desktop tells the window in front from no other (foot on GNOME), a move between two
    // of them cannot be seen: a dictation longer than this, or with a line break, is pasted in one
    // chord instead of typed.
    static constexpr std::size_t kUncheckedTypingCharacters = 100;
    // Looks at a readable field after typed keys, kLandingWaitSeconds apart, at most this many.
    static constexpr int kMaxTypedKeysLooks = 10;

    // `recordDelivery` hears each paste into a text field that landed, or may have (a field that
    // cannot be read), once its landing check is done: the learning road's field watch starts there,
    // and never over a field seen without the dictation.
    CursorTextPaster(DeliveryContext context, StreamingClipboardHold::Environment hold,
                     std::function<void(const std::string&)> recordDelivery = {});
    // The roads tell this paster's posted observer: a copy would tell the original's.
    CursorTextPaster(const CursorTextPaster&) = delete;
    CursorTextPaster& operator=(const CursorTextPaster&) = delete;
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
    // The text cut into words, each with the spaces after it, a line break starting a piece of its
    // own and a run without spaces cut every kTypingWordCharacters characters; joined, the pieces are
    // the text.
    static std::vector<std::string> typingPieces(const std::string& text);

private:
    // The road for the focus in front: none where it is no text field, else the clipboard where the
    // keys reach nothing, a password field's, the X11 chord, or a native window's.
    // `separated`: with the separator the field needs; `recorded`: the field watch hears it.
    void paste(const std::string& text, bool separated, bool recorded, std::function<void(PasteReport)> completion);
    // Into a window X11 does not see (a native Wayland window): through accessibility where its
    // field takes an insert, else by the compositor's keyboard (over the Wayland clipboard, or typed),
    // else left on the clipboard.
    void intoNativeWindow(const std::string& text, bool separated, bool recorded,
                          std::function<void(PasteReport)> completion);

    // What every road holds; the roads, each of a window and field of its own kind.
    std::shared_ptr<PasteRoadKit> kit_;
    std::shared_ptr<X11ChordRoad> x11Chord_;
    std::shared_ptr<PasswordFieldRoad> passwordField_;
    std::shared_ptr<AccessibilityInsertRoad> accessibilityInsert_;
    std::shared_ptr<NativeX11ClipboardRoad> nativeX11Clipboard_;
    std::shared_ptr<NativeTypingRoad> nativeTyping_;
    std::shared_ptr<NativeWaylandClipboardRoad> nativeWaylandClipboard_;
};

}  // namespace orvel::delivery
