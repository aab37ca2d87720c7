/*
 * Sends text to the field as a chain of callbacks: take the field's baseline if it is still due,
 * put the caret back if the field offers that, paste, then record in the ledger how the paste
 * went. Each callback locks the owner before it touches `this`, and calls `done` even when the
 * owner is gone, so a waiting caller is released either way. The ledger must already hold the text
 * when a paste starts, because the caret position is worked out from it.
 */
#include "app/livedelivery/caret_guard.h"

#include <algorithm>

#include "app/text/unicode_text.h"
#include "app/livedelivery/internal/delivery_text.h"

namespace orvel::livedelivery {

using delivery_text::chars;

namespace {
constexpr std::string_view kFieldTitlePrefix = "orvel-field:";
}

std::optional<std::string> CaretGuard::fieldFromTitle() const {
    const auto title = field_.offers(taileditor::LiveField::Step::windowTitle) ? field_.windowTitle() : std::nullopt;
    if (!title || !text::startsWith(*title, std::string(kFieldTitlePrefix))) return std::nullopt;
    return title->substr(kFieldTitlePrefix.size());
}

void CaretGuard::captureFieldBaselineIfNeeded(Done done) {
    // The request succeeds once per ledger, so later pastes go straight on. A read that yields
    // nothing is not tried again at the next paste.
    if (!ledger_.requestFieldBaseline()) return done();
    // The fallback when the field cannot be read or its read returns nothing. It holds its own
    // copy of `done`, because the read callback needs one too.
    auto fromTitle = [this, owner = owner_, done] {
        const auto keep = owner.lock();
        if (!keep) return done();
        if (const auto field = fieldFromTitle()) ledger_.setFieldBaseline(chars(*field));
        done();
    };
    if (!field_.offers(taileditor::LiveField::Step::read)) return fromTitle();
    field_.read([this, owner = owner_, fromTitle, done](std::optional<std::string> field) {
        const auto keep = owner.lock();
        if (!keep) return done();
        if (field) {
            ledger_.setFieldBaseline(chars(*field));
            return done();
        }
        fromTitle();
    });
}

void CaretGuard::pasteWithCaretGuard(const std::string& textToPaste, Done done) {
    captureFieldBaselineIfNeeded([this, owner = owner_, textToPaste, done = std::move(done)]() mutable {
        const auto keep = owner.lock();
        if (!keep) return done();
        auto paste = [this, owner, textToPaste, done = std::move(done)]() mutable {
            // Locked again because putting the caret back may finish later, and the owner may have
            // gone in the meantime.
            const auto alive = owner.lock();
            if (!alive || !field_.offers(taileditor::LiveField::Step::paste)) return done();
            field_.paste(textToPaste, [this, owner, textToPaste, done = std::move(done)]() mutable {
                // Only the last unit is read back at the end: one its program never read would
                // otherwise be counted as typed. After pastes that were read, an unread one means
                // something now takes the chords (a composition opened): nothing more is pasted.
                if (owner.lock()) {
                    const bool unread = field_.lastPasteWentUnread();
                    const bool readBefore = ledger_.somePasteWasRead();
                    ledger_.notePasteSent(unread);
                    // With three pastes sent and all read, an unread fourth is taken out of the
                    // ledger. If no paste was ever read, the text stays in the ledger and only the
                    // failure is marked, since the field may simply never report a read.
                    if (unread && readBefore)
                        ledger_.takeBackNotTyped(textToPaste, DeliveryLedger::NotTyped::unread);
                    else if (unread)
                        ledger_.markTailPasteFailed();
                }
                done();
            });
        };
        if (!field_.offers(taileditor::LiveField::Step::reanchorCaret)) return paste();
        // The ledger already counts the new text, so its length is subtracted to find where the
        // caret belongs: 12 characters delivered with a paste of 5 gives 7. The clamp keeps a
        // negative difference from wrapping around in the unsigned cast.
        const auto before =
            static_cast<std::size_t>(std::max<std::int64_t>(0, ledger_.deliveredChars() - chars(textToPaste)));
        field_.reanchorCaret(ledger_.lastDeliveryEid(), before,
                             [this, owner, paste = std::move(paste)](std::optional<std::string> eid) mutable {
                                 // An absent eid is stored as well and replaces the earlier one.
                                 if (const auto alive = owner.lock()) ledger_.setLastDeliveryEid(eid);
                                 paste();
                             });
    });
}

}  // namespace orvel::livedelivery
