/*
 * Makes good a tail edit that did not land, judging by what the field reads now. Each check
 * answers true when the pending text has reached the field and false to let the next one try. The
 * checks read the field afresh and compare it with the ledger, which is the state they share:
 * after a successful recovery its text has to match the field, because later cut points are
 * counted from it. Lengths are counted in graphemes, not bytes. The work runs through callbacks,
 * each of which first makes sure that the owning delivery still exists.
 */
#include "app/livedelivery/field_recovery.h"

#include "app/delivery/streaming_clipboard_hold.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/internal/delivery_text.h"
#include "app/livedelivery/internal/streaming_seams.h"

namespace orvel::livedelivery {

using delivery_text::chars;
using delivery_text::dropFirst;
using delivery_text::dropLast;
using delivery_text::n;

// The order matters. An empty field passes only the reset check, since the other two turn it away,
// and a short leftover that is also a prefix of the ledger is treated as a reset, not a rollback.
void FieldRecovery::recover(const std::string& expected, const std::string& pending, std::function<void(bool)> done) {
    resyncToFieldIfExternallyReset(expected, pending, [this, owner = owner_, expected, pending, done](bool reset) {
        const auto keep = owner.lock();
        // The lock comes before any member is touched, because `this` is a bare pointer. With the
        // delivery gone the chain stops here and `done` is not called.
        if (!keep) return;
        if (reset) return done(true);
        recoverRolledBackField(expected, pending, [this, owner, expected, pending, done](bool rolledBack) {
            const auto alive = owner.lock();
            if (!alive) return;
            if (rolledBack) return done(true);
            if (field_.isKnownBlind()) ledger_.noteBlindField();
            // `done` is passed straight on, so it hears true only if a fragment was replaced in
            // place; text left on the clipboard counts as false.
            stageClipboardFallback(expected, pending, done);
        });
    });
}

void FieldRecovery::resyncToFieldIfExternallyReset(const std::string& expected, const std::string& pending,
                                                   std::function<void(bool)> done) {
    if (!field_.offers(taileditor::LiveField::Step::read)) {
        log("field reset check: seam absent — today's behaviour stands");
        return done(false);
    }
    field_.read([this, owner = owner_, expected, pending, done](std::optional<std::string> field) {
        const auto keep = owner.lock();
        if (!keep) return done(false);
        if (!field) {
            log("field reset check: field read failed — today's behaviour stands");
            return done(false);
        }
        const std::int64_t f = chars(*field), e = chars(expected);
        // Both gates must pass: at most 20 characters left, and at least eight times as many
        // expected. A field of 5 characters is a reset from 40 expected characters on, but not at
        // 39. An empty field always passes, as 8 * 0 is 0.
        const bool reset = f <= 20 && e >= 8 * f;
        if (!reset) {
            log("field reset check: not a reset (fieldChars=" + n(f) + " expected=" + n(e) + " — " +
                (f > 20 ? "floor" : "ratio") + " gate failed); today's behaviour stands");
            if (f < e) {
                log("field watcher: shrink fieldChars=" + n(f) + " expected=" + n(e) +
                    " (below reset threshold — no resync)");
            }
            return done(false);
        }
        log("deliver: field reset detected fieldChars=" + n(f) + " expected≈" + n(e) +
            " — resynced, pending sentence delivered fresh");
        // The ledger takes over the field's text before anything is appended; otherwise the new
        // text would be counted after text that the field no longer has.
        ledger_.resetToField(*field);
        const std::string typed = pending + ledger_.takeHeldEnderFoldingInto(pending);
        ledger_.appendTyped(typed);
        ledger_.confirmAll();
        caret_.pasteWithCaretGuard(typed, [this, owner, typed, done] {
            const auto alive = owner.lock();
            if (!alive) return done(false);
            ledger_.setLastPastedChunk(typed);
            log("deliver: resync paste chars=" + n(chars(typed)) + " pasted");
            done(true);
        });
    });
}

// Treats the field as a cut-off copy of the ledger and pastes what belongs after the cut, with
// `pending` standing in for `expected`. The ledger adopts the result only after the paste has
// called back.
void FieldRecovery::recoverRolledBackField(const std::string& expected, const std::string& pending,
                                           std::function<void(bool)> done) {
    if (!field_.offers(taileditor::LiveField::Step::read)) {
        log("field rollback check: seam absent — today's behaviour stands");
        return done(false);
    }
    field_.read([this, owner = owner_, expected, pending, done](std::optional<std::string> field) {
        const auto keep = owner.lock();
        if (!keep) return done(false);
        // An empty text is a prefix of every text, so it has to be turned away before the
        // comparison below.
        if (!field || field->empty()) {
            log("field rollback check: field read failed or empty — today's behaviour stands");
            return done(false);
        }
        const std::string& delivered = ledger_.deliveredText();
        const std::int64_t f = chars(*field), d = chars(delivered);
        if (!text::startsWith(delivered, *field) || f >= d) {
            log("field rollback check: field is not a prefix of the accumulator (fieldChars=" + n(f) +
                " deliveredChars=" + n(d) + ") — today's behaviour stands");
            return done(false);
        }
        const std::string missing = dropFirst(delivered, static_cast<std::size_t>(f));
        const std::int64_t m = chars(missing);
        const std::int64_t e = chars(expected);
        // `expected` is taken to be the ledger's last e characters, so it begins here: with d =
        // 100 and e = 30, at 70.
        const std::int64_t start = d - e;
        std::string typed;
        // The cut lies before `expected`. With f = 50, the 50 missing characters lose their last
        // 30, and the other 20 are typed, followed by all of `pending`.
        if (start >= f) {
            typed = dropLast(missing, static_cast<std::size_t>(e)) + pending;
        } else {
            // The cut lies inside `expected`. With f = 80 the field already has its first 10
            // characters, so `pending` is typed without its own first 10; a shorter `pending`
            // offers no point to continue from.
            const std::int64_t r = f - start;
            if (chars(pending) < r) {
                log("field rollback check: offset beyond the pending sentence (offset=" + n(r) +
                    " pendingChars=" + n(chars(pending)) + ") — today's behaviour stands");
                return done(false);
            }
            typed = dropFirst(pending, static_cast<std::size_t>(r));
        }
        if (typed.empty()) {
            log("field rollback check: nothing to recover");
            return done(false);
        }
        // Asked for after the last early exit, so that giving up does not take the held ender from
        // the ledger.
        typed += ledger_.takeHeldEnderFoldingInto(typed);
        const std::string fieldText = *field;
        caret_.pasteWithCaretGuard(typed, [this, owner, typed, fieldText, f, m, done] {
            const auto alive = owner.lock();
            if (!alive) return done(false);
            ledger_.adoptRecovered(fieldText + typed, typed);
            log("deliver: rollback recovered chars=" + n(chars(typed)) + " (fieldChars=" + n(f) + " missing=" + n(m) +
                ") pasted");
            done(true);
        });
    });
}

void FieldRecovery::stageClipboardFallback(const std::string& expected, const std::string& pending,
                                           std::function<void(bool)> done) {
    if (!field_.offers(taileditor::LiveField::Step::read)) return done(false);
    field_.read([this, owner = owner_, expected, pending, done](std::optional<std::string> field) {
        const auto keep = owner.lock();
        if (!keep || !field || field->empty()) return done(false);
        const std::string& delivered = ledger_.deliveredText();
        const std::int64_t f = chars(*field), d = chars(delivered);
        const std::int64_t m = d - f;
        // A field as long as the ledger or longer gives zero or less and stops here too. With 100
        // characters delivered, a field of 81 stages nothing, while one of 80 goes on.
        if (m < 20) return done(false);
        const bool prefix = text::startsWith(delivered, *field);
        // Without a common prefix there is no known cut point, so only `pending` can be offered.
        const std::string salvage = prefix ? dropFirst(delivered, static_cast<std::size_t>(f)) : pending;
        if (salvage.empty()) return done(false);
        if (prefix || pending.empty()) return stageSalvage(salvage, m, done);
        const auto fragment = StreamingSeams::fragmentToReplace(delivered, *field, expected);
        if (!fragment || !field_.offers(taileditor::LiveField::Step::replaceTail))
            return stageSalvage(salvage, m, done);
        // Tried before the clipboard because success leaves the user nothing to paste; a failed
        // replacement still falls back to staging.
        field_.replaceTail(
            *fragment, pending, delivered, [this, owner, fragment, expected, pending, salvage, m, done](bool replaced) {
                const auto alive = owner.lock();
                if (!alive) return done(false);
                if (!replaced) return stageSalvage(salvage, m, done);
                ledger_.adoptRecovered(dropLast(ledger_.deliveredText(), text::graphemeCount(expected)) + pending,
                                       pending, false);
                log("plan C v3: broken fragment replaced in place chars " + n(chars(*fragment)) + " -> " +
                    n(chars(pending)) + ", no second copy (missing≈" + n(m) + ", ticket 400)");
                done(true);
            });
    });
}

// Stages first and tries the automatic restore second, so a copy is at hand whichever way the
// restore goes. `done` hears false even after a successful restore, which shows only in the
// ledger.
void FieldRecovery::stageSalvage(const std::string& salvage, std::int64_t missing, std::function<void(bool)> done) {
    // The user's clipboard comes back once the salvage has had its time on the board.
    runtime::Executor* main = &main_;
    // The timer callback holds the executor and not `this`, so scheduling the hand-back does not
    // need this object to be alive.
    delivery::ClipboardSalvage::stage(
        ops_.clipboard.board, ops_.clipboard.handBacks.get(), salvage, ops_.clipboard.salvageHoldSeconds,
        [main](double seconds, std::function<void()> then) {
            main->postAfter(runtime::Seconds(seconds), std::move(then));
        },
        ops_.log);
    auto finishUp = [this, owner = owner_, salvage, missing, done](std::optional<std::string> restored) {
        const auto keep = owner.lock();
        if (!keep) return done(false);
        if (restored) ledger_.adoptRecovered(*restored, salvage);
        log("clipboard fallback: chars=" + n(chars(salvage)) + " staged (missing≈" + n(missing) +
            ") — auto-restore attempted, clipboard copy retained (ticket 163 plan C v2)");
        if (ops_.onClipboardFallback) ops_.onClipboardFallback(chars(salvage));
        done(false);
    };
    if (!field_.offers(taileditor::LiveField::Step::restoreSalvage)) return finishUp(std::nullopt);
    field_.restoreSalvage(salvage, finishUp);
}

}  // namespace orvel::livedelivery
