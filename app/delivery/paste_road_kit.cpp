/*
 * Holds the steps that the paste roads share: leaving a dictation on the clipboards, building the
 * reports, and judging whether a paste arrived. A road sends its chord and then passes
 * settleInTwoLooks a callback that reads the field again. In that callback holdsInsert judges a
 * field that can be read, and chordDoubt one that cannot. The remembered separator is updated
 * along the way, so the next dictation can take it into account.
 */
#include "app/delivery/internal/paste_road_kit.h"

#include <algorithm>

#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/delivery/wayland_clipboard.h"
#include "app/delivery/whole_dictation_paste.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/desktop_session.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

PasteRoadKit::PasteRoadKit(DeliveryContext context, StreamingClipboardHold::Environment hold,
                           std::function<void(const std::string&)> recordDelivery, std::function<void()> posted)
    : context_(std::move(context)),
      hold_(std::move(hold)),
      recordDelivery_(std::move(recordDelivery)),
      posted_(std::move(posted)) {}

void PasteRoadKit::log(const std::string& line) const { context_.log("paste: " + line); }

void PasteRoadKit::record(bool recorded, const std::string& text) const {
    // The caller decides through the flag whether this dictation may be recorded; a missing
    // recorder is simply skipped.
    if (recorded && recordDelivery_) recordDelivery_(text);
}

void PasteRoadKit::notePosted() const {
    if (posted_) posted_();
}

std::string PasteRoadKit::focusDescription() const {
    std::string description = "app=";
    const auto app = context_.desktop->frontmostApplication();
    description += app && app->bundleIdentifier ? *app->bundleIdentifier : "?";
    const auto element = DeliveryTarget::element(context_);
    if (!element) return description + " role=none";
    return description + " role=" + element->role().value_or("?");
}

bool PasteRoadKit::copyDeliberately(const std::string& text) const {
    return ClipboardManager::copyDeliberately(text, *hold_.paster.pasteboard, hold_.paster.sourceID);
}

bool PasteRoadKit::leaveOnClipboard(const std::string& text) const {
    // The X11 clipboard for XWayland windows; where the window in front is native, the Wayland
    // clipboard is the one it pastes from, and it decides.
    const bool x11 = copyDeliberately(text);
    const auto& wayland = context_.waylandClipboard;
    // Without a usable Wayland clipboard the X11 result stands. With one, its result alone is
    // returned, even if the X11 copy failed.
    if (!wayland || !wayland->available()) return x11;
    return wayland->writeText(text);
}

std::optional<std::string> PasteRoadKit::unreadableWindowNotice() const {
    // Said only where the re-paste key reaches Orvel over native windows: sway's guide lines, or a
    // key the desktop binds.
    if (!context_.defaults) return std::nullopt;
    const auto& told = preferences::SettingsKeys::kHasBeenToldOfUnreadableWindows;
    if (told.read(*context_.defaults)) return std::nullopt;
    const bool sway = runtime::DesktopSession::current().sway();
    // Under sway the key is not asked for, since the sway text names none.
    const auto key = sway || !context_.rePasteKey ? std::nullopt : context_.rePasteKey();
    if (!sway && !key) return std::nullopt;
    // Marked as told only once there is something to say; the earlier returns leave it unset, so a
    // key bound later still gets its notice.
    context_.defaults->set(told.name, true);
    log("told once how to paste again into a window that cannot be read");
    return sway ? text::tx(kUnreadableWindowSwayRePasteText)
                : text::fill(text::tx(kUnreadableWindowRePasteText), {*key});
}

PasteReport PasteRoadKit::keptForTheUser(const std::string& text, bool posted, const std::string& why,
                                         const char* notice) const {
    const bool kept = leaveOnClipboard(text);
    log(why +
        (kept ? " — the dictation stays on the clipboard" : " — the dictation could NOT be left on the clipboard"));
    PasteReport report;
    report.posted = posted;
    report.landed = PasteReport::Landing::no;
    // The caller's notice speaks of a kept dictation, so it is replaced when no copy could be
    // left.
    report.notice = text::tx(kept ? notice : kNativeWindowNothingKeptText);
    return report;
}

// A clipboard that did not come back outranks the hint about unreadable windows, and that one-time
// hint is then not used up. An unread field is reported as unknown, not as a failure.
PasteReport PasteRoadKit::chordLanded(bool read, bool handedBack) const {
    PasteReport report;
    report.posted = true;
    report.landed = read ? PasteReport::Landing::yes : PasteReport::Landing::unknown;
    if (!handedBack)
        report.notice = text::tx(kClipboardNotHandedBackText);
    else if (!read)
        report.notice = unreadableWindowNotice();
    return report;
}

PasteReport PasteRoadKit::secretSent() const {
    // What a password field shows is its mask: what was sent is all anyone can tell. The next
    // dictation's separator is not taken from a secret.
    DictationSeparator::noteDelivered(context_, std::string(), std::nullopt);
    PasteReport report;
    report.posted = true;
    report.landed = PasteReport::Landing::unknown;
    report.intoPasswordField = true;
    return report;
}

PasteReport PasteRoadKit::secretNotTyped(bool posted, const std::string& why) const {
    // The reason goes to the log as it is, so it must not contain the secret.
    log(why + " — a password field: nothing kept");
    PasteReport report;
    report.posted = posted;
    report.landed = PasteReport::Landing::no;
    report.intoPasswordField = true;
    report.notice = text::tx(kPasswordFieldNotTypedText);
    return report;
}

std::optional<std::string> PasteRoadKit::focusDoubt(const std::optional<std::string>& before,
                                                    const std::optional<std::string>& after) {
    // With no token from before there is nothing to compare, which counts as no doubt.
    if (!before || after == before) return std::nullopt;
    // A token that is gone or ends in ":none" means no window holds the keyboard now; any other
    // change means a different one does.
    if (!after || after->ends_with(":none")) return std::string("the window that had the keyboard closed");
    return std::string("another window took the keyboard");
}

std::optional<std::string> PasteRoadKit::chordDoubt(const WaylandKeyboard& keyboard,
                                                    const std::optional<std::string>& focusBefore) const {
    // Checked first, so it raises doubt even when the focus never moved.
    if (keyboard.lastChordOpenedSession()) return std::string("the chord was the first of a keyboard session");
    // The current token is read here, so this must be called after the chord, with focusBefore
    // taken ahead of it.
    return focusDoubt(focusBefore, context_.desktop->nativeFocusToken());
}

bool PasteRoadKit::holdsInsert(const std::optional<std::string>& before, const std::optional<TextRange>& at,
                               const std::optional<std::string>& after, const std::string& inserted,
                               const std::string& text) {
    if (!after) return false;
    // Where the field was read before: it now holds the insert where the caret (or selection) was, once.
    if (before && at) {
        // Worked in UTF-16 units, the units in which the range is applied. "Hello world" with the
        // range 6, 5 and the insert "there" must now read "Hello there".
        auto expected = text::toU16(*before);
        // The range comes from another application, so a negative start becomes 0 and one past the
        // end becomes the end; replace would throw on a start beyond the text.
        const auto from =
            std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(at->location, 0)), expected.size());
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(at->length, 0)),
                                                  expected.size() - from);
        expected.replace(from, length, text::toU16(inserted));
        // The whole field must match, so a field that altered the insert, or changed elsewhere
        // meanwhile, counts as not holding it.
        return text::toU16(*after) == expected;
    }
    // With no earlier text or range to build on, the dictation's tail anywhere in the field is
    // enough. The probe is cut from the text without its separator.
    return after->find(PasteReport::landingProbe(text)) != std::string::npos;
}

// The callback returns true once it has settled the paste, or false to be asked again. The answer
// to the last look is ignored, so it must complete the paste by then. The kit is captured as a
// bare pointer and has to outlive the waits.
void PasteRoadKit::settleInTwoLooks(const std::string& text, std::optional<std::int32_t> window,
                                    std::function<bool(bool lastLook)> settle) const {
    // Told before the wait, so the observer does not have to sit through the landing check.
    notePosted();
    context_.sleep(CursorTextPaster::kLandingWaitSeconds, [this, text, window, settle = std::move(settle)] {
        // Noted once, ahead of the first look and whatever it finds.
        DictationSeparator::noteDelivered(context_, text, window);
        if (settle(false)) return;
        context_.sleep(CursorTextPaster::kLandingWaitSeconds, [settle] { settle(true); });
    });
}

}  // namespace orvel::delivery
