#include "app/delivery/internal/x11_chord_road.h"

#include <memory>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/dictation_separator.h"
#include "app/delivery/paste_verification.h"
#include "app/delivery/whole_dictation_paste.h"

namespace orvel::delivery {

namespace {

std::optional<std::string> x11KeyboardWindow(const DeliveryDesktop& desktop) {
    const auto window = desktop.keyboardWindow();
    if (!window) return std::nullopt;
    return "x11:" + std::to_string(*window);
}

}  // namespace

void X11ChordRoad::paste(const std::string& text, bool separated, bool recorded,
                         std::function<void(PasteReport)> completion) {
    const std::string separator =
        separated ? DictationSeparator::separator(DictationSeparator::precedingContext(kit_->context()), text)
                  : std::string();
    kit_->log("focus " + kit_->focusDescription());
    auto handedBack = std::make_shared<bool>(true);
    auto permit = std::make_shared<HandBackPermit>();
    // A paste not seen in the field (an input method holding a composition swallows the chord, the
    // chord could not be made) keeps the dictation on the clipboard as the user's own copy: handing
    // the earlier copy back would leave the dictation nowhere but in History.
    auto keepOnClipboard = [this, text, permit]() -> bool {
        const bool kept = kit_->copyDeliberately(text);
        kit_->log(kept ? "not seen — the dictation stays on the clipboard"
                       : "not seen — the dictation could not be left on the clipboard");
        permit->decide(!kept);
        return kept;
    };
    const auto windowBefore = x11KeyboardWindow(*kit_->context().desktop);
    *handedBack = WholeDictationPaste::paste(
        separator + text, kit_->hold(),
        [this, text, recorded, completion, handedBack, permit, keepOnClipboard,
         windowBefore](CursorPaster::PasteResult result) {
            // Remembered whether or not the chord went out: the next dictation's separator depends on it.
            DictationSeparator::noteDelivered(kit_->context(), text,
                                              BlindFieldMemo::currentFrontmostPID(*kit_->context().desktop));
            if (result != CursorPaster::PasteResult::posted) {
                const bool trusted =
                    kit_->context().desktop->actsOnDesktop() && kit_->context().desktop->isAccessibilityTrusted();
                kit_->log(std::string("chord not posted (accessibility=") + (trusted ? "trusted" : "untrusted") + ")");
                PasteReport report;
                if (keepOnClipboard()) report.notice = text::tx(kDictationKeptOnClipboardText);
                completion(report);
                return;
            }
            kit_->notePosted();
            // The target asks this process for the clipboard right after the chord: the wait runs on
            // the event loop, which serves that request, before anything is read back.
            // The field watch starts once the landing check is done: by then the target has taken the
            // paste and answers accessibility reads again.
            kit_->context().sleep(CursorTextPaster::kLandingWaitSeconds, [this, text, recorded, completion, handedBack,
                                                                          permit, keepOnClipboard, windowBefore] {
                landing(PasteReport::landingProbe(text), [this, text, recorded, completion, handedBack, permit,
                                                          keepOnClipboard,
                                                          windowBefore](PasteReport::Landing landed, bool seenWithout) {
                    // A field no one can read took the chord as far as anyone can
                    // tell, unless the window is no longer the one it went to.
                    if (landed == PasteReport::Landing::unknown) {
                        if (const auto doubt =
                                PasteRoadKit::focusDoubt(windowBefore, x11KeyboardWindow(*kit_->context().desktop))) {
                            kit_->log("the field cannot be read after the chord and " + *doubt +
                                      " — not counted as landed");
                            landed = PasteReport::Landing::no;
                        }
                    }
                    PasteReport report;
                    report.posted = true;
                    report.landed = landed;
                    if (!*handedBack) report.notice = text::tx(kClipboardNotHandedBackText);
                    // A field read without the dictation and not readable after (an application
                    // busy with an input method) is no paste seen either.
                    const bool seen = landed == PasteReport::Landing::yes ||
                                      (landed == PasteReport::Landing::unknown && !seenWithout);
                    // The field watch compares the field with the dictation: only one
                    // that may hold it.
                    if (seen) kit_->record(recorded, text);
                    if (seen)
                        permit->decide(true);
                    else if (keepOnClipboard())
                        report.notice = text::tx(kDictationKeptOnClipboardText);
                    completion(report);
                });
            });
        },
        permit);
}

bool X11ChordRoad::reachable() const {
    return !kit_->context().desktop->actsOnDesktop() || kit_->context().desktop->reachesWindowInFront();
}

void X11ChordRoad::landing(const std::string& probe,
                           std::function<void(PasteReport::Landing, bool seenWithout)> completion) {
    using Landing = PasteReport::Landing;
    PasteVerification::lastPasteLanded(
        kit_->context(), probe, true, [this, probe, completion](PasteVerification::VerifyReport verified) {
            // Unreadable counts as seen only where the chord could
            // reach a window at all.
            if (verified.verdict == PasteVerification::Verdict::uninformative)
                return completion(reachable() ? Landing::unknown : Landing::no, false);
            if (verified.verdict == PasteVerification::Verdict::landed) return completion(Landing::yes, false);
            PasteVerification::confirmTailPresent(
                kit_->context(), probe, true, [this, completion](std::optional<bool> present) {
                    completion(!present ? (reachable() ? Landing::unknown : Landing::no)
                                        : (*present ? Landing::yes : Landing::no),
                               true);
                });
        });
}

}  // namespace orvel::delivery
