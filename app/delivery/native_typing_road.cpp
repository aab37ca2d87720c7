#include "app/delivery/internal/native_typing_road.h"

#include <string_view>

#include "app/delivery/dictation_separator.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/wayland_clipboard.h"
#include "app/delivery/wayland_keyboard.h"
#include "app/text/interface_format.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace {

// A focus token that names no window: the desktop saw none it could tell from another.
bool namesNoWindow(const std::string& token) {
    constexpr std::string_view kNone = ":none";
    return token.size() >= kNone.size() && token.compare(token.size() - kNone.size(), kNone.size(), kNone) == 0;
}

}  // namespace

std::vector<std::string> NativeTypingRoad::typingPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t characters = 0;
    bool spaced = false;  // the piece ends in a space: the next word starts the next piece
    auto cut = [&] {
        if (!piece.empty()) pieces.push_back(piece);
        piece.clear();
        characters = 0;
        spaced = false;
    };
    for (const auto& character : text::graphemes(text)) {
        // A line break starts a piece of its own, so the window is looked at before its Return: in
        // another terminal that took the keyboard, a Return runs what was typed there.
        const bool space = character == " " || character == "\t";
        if (character.find('\n') != std::string::npos || (spaced && !space) ||
            characters >= CursorTextPaster::kTypingWordCharacters)
            cut();
        piece += character;
        ++characters;
        if (space) spaced = true;
    }
    cut();
    return pieces;
}

void NativeTypingRoad::type(const ElementRef& field, const std::string& text, bool separated, bool recorded,
                            std::function<void(PasteReport)> completion) {
    // A field that cannot be read takes the separator the last dictation into the same window left
    // it, as on X11.
    const auto window = kit_->context().desktop->nativeWindowProcessIdentifier();
    const bool secret = FocusedTextField::isSecure(field);
    const std::string separator =
        separated && !secret
            ? DictationSeparator::separator(DictationSeparator::readOrRemembered(kit_->context(), field, window), text)
            : std::string();
    const std::string typed = separator + text;
    // Whole or not at all: a text the layout in front cannot type waits on the clipboard before a key.
    if (const auto why = kit_->context().waylandKeyboard->cannotType(typed)) {
        // Where no Wayland clipboard of the compositor's own can be set (GNOME), native windows
        // paste from the X11 one: the dictation goes there and the keys send only the chord.
        const auto& wayland = kit_->context().waylandClipboard;
        // A window that cannot be read after a chord it may not take (foot under a Russian layout)
        // would lose the dictation unseen: it waits on the clipboard instead.
        const bool unreadable = !field || !FocusedTextField::string(field);
        // So too where the session's clipboard could not take the dictation over the user's copy
        // (a copy it cannot keep whole): the X11 road keeps every type of it.
        if (!secret && (!wayland || !wayland->available() || !wayland->carriesEveryText()) &&
            (!unreadable || kit_->context().waylandKeyboard->pasteChordTaken())) {
            kit_->log("not typed: " + *why + " — pasted from the X11 clipboard instead");
            nativeX11Clipboard_->paste(field, text, typed, window, recorded, std::move(completion));
            return;
        }
        // A secret is never left on a clipboard.
        completion(secret
                       ? kit_->secretNotTyped(false, "not typed: " + *why)
                       : kit_->keptForTheUser(text, false, "not typed: " + *why, kLayoutLacksKeysKeptOnClipboardText));
        return;
    }
    // A window the desktop tells from no other (foot on GNOME: no accessibility, one token for every
    // such window) hides a move to another window of the same program from the look between words,
    // and the keys would run on there, a Return among them. Past one short line the dictation goes in
    // one chord, which lands whole in whichever window has the keyboard; else it waits on the clipboard.
    const auto focus = kit_->context().desktop->nativeFocusToken();
    if (focus && namesNoWindow(*focus) && !secret &&
        (text::graphemeCount(typed) > CursorTextPaster::kUncheckedTypingCharacters ||
         typed.find('\n', 1) != std::string::npos)) {
        const auto& wayland = kit_->context().waylandClipboard;
        if ((!wayland || !wayland->available() || !wayland->carriesEveryText()) &&
            kit_->context().waylandKeyboard->pasteChordTaken()) {
            kit_->log("not typed: the window in front is told from no other (" + *focus +
                      ") — pasted from the X11 clipboard instead");
            nativeX11Clipboard_->paste(field, text, typed, window, recorded, std::move(completion));
            return;
        }
        completion(kit_->keptForTheUser(text, false,
                                        "not typed: the window in front is told from no other (" + *focus + ")",
                                        kWindowNotToldApartKeptOnClipboardText));
        return;
    }
    const auto before = field ? FocusedTextField::string(field) : std::nullopt;
    const auto at = field ? FocusedTextField::selectedRange(field) : std::nullopt;
    const auto pid = field ? field->processIdentifier() : std::nullopt;
    kit_->log("focus " +
              (field ? "accessibility pid=" + (pid ? std::to_string(*pid) : std::string("?")) +
                           " role=" + field->role().value_or("?") + (secret ? " (a password field)" : "")
                     : std::string("unseen by accessibility")) +
              " — typed by the " + kit_->context().waylandKeyboard->roadName() + ", no chord, no clipboard");
    auto allTyped = [this, field, text, typed, before, at, recorded, window, secret, completion](bool sent) {
        if (!sent) {
            completion(secret ? kit_->secretNotTyped(false, "the keys could not be sent")
                              : kit_->keptForTheUser(text, false, "the keys could not be sent"));
            return;
        }
        kit_->notePosted();
        if (secret) {
            completion(kit_->secretSent());
            return;
        }
        DictationSeparator::noteDelivered(kit_->context(), text, window);
        // A field that cannot be read (foot, a window accessibility does not see) took the keys the
        // compositor delivered as far as anyone can tell.
        auto read = [field] { return field ? FocusedTextField::string(field) : std::nullopt; };
        auto verdict = [text, typed, before, at](const std::optional<std::string>& after) {
            return !after                                                      ? PasteReport::Landing::unknown
                   : PasteRoadKit::holdsInsert(before, at, after, typed, text) ? PasteReport::Landing::yes
                                                                               : PasteReport::Landing::no;
        };
        auto finish = [this, text, recorded, completion](PasteReport::Landing landed) {
            if (landed == PasteReport::Landing::no) return completion(kit_->keptForTheUser(text, true, "not seen"));
            kit_->record(recorded, text);
            PasteReport report;
            report.posted = true;
            report.landed = landed;
            if (landed == PasteReport::Landing::unknown) report.notice = kit_->unreadableWindowNotice();
            completion(report);
        };
        lookForTypedKeys(std::move(read), std::move(verdict), std::move(finish), before, 0);
    };
    // A word at a time, the window that has the keyboard looked at before each: keys run on into
    // whichever window takes the focus, and a long dictation types for seconds.
    auto pieces = std::make_shared<const std::vector<std::string>>(typingPieces(typed));
    typePieces(pieces, 0, focus, std::move(allTyped), completion, secret);
}

void NativeTypingRoad::lookForTypedKeys(std::function<std::optional<std::string>()> read,
                                        std::function<PasteReport::Landing(const std::optional<std::string>&)> verdict,
                                        std::function<void(PasteReport::Landing)> finish,
                                        std::optional<std::string> lastSeen, int looks) {
    kit_->context().sleep(CursorTextPaster::kLandingWaitSeconds,
                          [this, read = std::move(read), verdict = std::move(verdict), finish = std::move(finish),
                           lastSeen = std::move(lastSeen), looks]() mutable {
                              const auto seen = read();
                              const auto landed = verdict(seen);
                              // Keys arrive one by one and a browser tells accessibility of them later
                              // still, seconds later on a busy machine: a second look always, and more
                              // while the field still changes, before the keys count as lost.
                              const bool changing = seen != lastSeen;
                              if (landed != PasteReport::Landing::no ||
                                  looks + 1 >= CursorTextPaster::kMaxTypedKeysLooks || (looks >= 1 && !changing))
                                  return finish(landed);
                              lookForTypedKeys(std::move(read), std::move(verdict), std::move(finish), seen, looks + 1);
                          });
}

void NativeTypingRoad::typePieces(std::shared_ptr<const std::vector<std::string>> pieces, std::size_t index,
                                  std::optional<std::string> focus, std::function<void(bool sent)> allTyped,
                                  std::function<void(PasteReport)> completion, bool secret) {
    if (index > 0 && focus && kit_->context().desktop->nativeFocusToken() != focus && secret) {
        DictationSeparator::noteDelivered(kit_->context(), std::string(), std::nullopt);
        return completion(kit_->secretNotTyped(true, "another window took the keyboard — typing stopped"));
    }
    if (index > 0 && focus && kit_->context().desktop->nativeFocusToken() != focus) {
        // The piece in flight as the focus moved went to either window, or to neither: it is counted
        // as not typed and starts the rest, so the count is what the first window surely got.
        std::string done, rest;
        for (std::size_t i = 0; i < pieces->size(); ++i) (i + 1 < index ? done : rest) += (*pieces)[i];
        const auto typedCharacters = static_cast<long long>(text::graphemeCount(done));
        const auto allCharacters = typedCharacters + static_cast<long long>(text::graphemeCount(rest));
        const bool kept = kit_->leaveOnClipboard(rest);
        kit_->log("another window took the keyboard after " + std::to_string(typedCharacters) + " of " +
                  std::to_string(allCharacters) + " characters — typing stopped; the rest is " +
                  (kept ? "on the clipboard" : "NOT on the clipboard (the write failed)"));
        // The window the next dictation meets is not the one this one ended in.
        DictationSeparator::noteDelivered(kit_->context(), std::string(), std::nullopt);
        PasteReport report;
        report.posted = true;
        report.landed = PasteReport::Landing::no;
        const std::vector<std::string> counts = {text::InterfaceFormat::integer(typedCharacters),
                                                 text::InterfaceFormat::integer(allCharacters)};
        report.notice =
            kept ? text::fill(text::txn("Another window took the keyboard after Orvel typed {0} of {1} character, so "
                                        "it stopped: the rest is on your clipboard (paste it with Ctrl+V, or "
                                        "Ctrl+Shift+V in a terminal), and the whole dictation is in History.",
                                        "Another window took the keyboard after Orvel typed {0} of {1} characters, so "
                                        "it stopped: the rest is on your clipboard (paste it with Ctrl+V, or "
                                        "Ctrl+Shift+V in a terminal), and the whole dictation is in History.",
                                        allCharacters),
                              counts)
                 : text::fill(text::txn("Another window took the keyboard after Orvel typed {0} of {1} character, so "
                                        "it stopped: the whole dictation is in History.",
                                        "Another window took the keyboard after Orvel typed {0} of {1} characters, so "
                                        "it stopped: the whole dictation is in History.",
                                        allCharacters),
                              counts);
        completion(report);
        return;
    }
    if (index == pieces->size()) return allTyped(true);
    kit_->context().waylandKeyboard->typeText((*pieces)[index],
                                              [this, pieces, index, focus, allTyped, completion, secret](bool sent) {
                                                  if (!sent) return allTyped(false);
                                                  // After the last piece too: a move during it is one to tell.
                                                  typePieces(pieces, index + 1, focus, allTyped, completion, secret);
                                              });
}

}  // namespace orvel::delivery
