/*
 * Decides, after the last paste of a dictation, whether the text arrived, and leaves the answer as
 * marks on the ledger before it runs the caller's continuation, which carries no result itself.
 * Control runs as a chain of callbacks: a wait or probes, then a verify, then either the
 * measurement of the whole field or the confirm and retry branch, which ends in the same
 * measurement if the retry lands. The steps a field offers decide which links are used, with the
 * title mirror as the fallback for reading. Since answers arrive later, callbacks look at the
 * owner before they touch members, and most drop the chain silently once it is gone.
 */
#include "app/livedelivery/internal/landing_check.h"

#include "app/text/unicode_text.h"
#include "app/livedelivery/internal/delivery_text.h"

namespace orvel::livedelivery {

using delivery_text::chars;
using delivery_text::n;

// Takes the `blind` flag of a landing that already passed. The pass stands and the chain goes on;
// only the ledger's mark changes. A delivery already marked unverified is left alone, so the line
// is logged at most once for it.
void LandingCheck::blindPassRule(bool blind) {
    if (!ledger_.deliveryUnverified() && blind) {
        ledger_.markDeliveryUnverified();
        log("verify blind: pass recorded with no channel (ax unreadable, no title bridge)");
    }
}

void LandingCheck::verifyTailLanded(Done done) {
    const auto& last = ledger_.lastPastedChunk();
    if (ledger_.isCancelled() || !last || last->empty()) return done();
    // Copied out of the ledger because the callbacks below run later and need the text as it was
    // when the check began.
    const std::string chunk = *last;
    // A paste already known to have failed skips probes, verify and retry: all that is left to
    // learn is whether anything else of the dictation arrived.
    if (ledger_.tailPasteFailed()) return lookForAnyOfIt(chunk, done);
    // Both conditions are needed: a field that was blind earlier but can be read by now still gets
    // the normal check.
    if (ledger_.sawBlindField() && field_.isStillBlind()) {
        ledger_.markDeliveryUnverified();
        log("verify: skipped — the field was unreadable all dictation and still is (ticket 392)");
        return done();
    }
    // With fewer than two chunks pasted, the last chunk is the whole dictation, and the field's
    // checks are told so.
    const bool entire = ledger_.pastedChunkCount() < 2;
    Done check = [this, owner = owner_, chunk, entire, done] {
        if (owner.expired()) return;
        // `this->` is required, as the local `check` hides the method of the same name.
        this->check(chunk, entire, done);
    };
    if (!field_.offers(taileditor::LiveField::Step::probeLanding)) {
        main_.postAfter(runtime::Seconds(ops_.pasteVerifyDelay), check);
        return;
    }
    probeThenCheck(chunk, entire, 0.0, check);
}

void LandingCheck::check(const std::string& chunk, bool entire, Done done) {
    if (!field_.offers(taileditor::LiveField::Step::verify)) return done();
    field_.verify(chunk, entire, [this, owner = owner_, chunk, entire, done](taileditor::LiveField::Landing landing) {
        const auto keep = owner.lock();
        if (!keep) return;
        if (landing.chunkUnseen) {
            // An empty field says nothing of one part, but nothing of the whole dictation there is
            // no landing: the chords went into something that kept them (an open composition).
            return readField([this, owner, chunk, entire, landing, done](std::optional<std::string> field) {
                const auto alive = owner.lock();
                if (!alive) return;
                // A field that can't be read, or that shows some of the dictation, proves nothing
                // here, so the first landing answer goes on to `verified` and may still lead to a
                // retry.
                if (field && showsNoneOfIt(*field, chunk)) return nothingLanded("fieldChars=" + n(chars(*field)), done);
                verified(chunk, entire, landing, done);
            });
        }
        verified(chunk, entire, landing, done);
    });
}

void LandingCheck::verified(const std::string& chunk, bool entire, taileditor::LiveField::Landing landing, Done done) {
    const std::string count = n(chars(chunk));
    if (landing.landed) {
        log("verify pass (chars=" + count + ")");
        blindPassRule(landing.blind);
        return flagForeignFieldContent(std::nullopt, done);
    }
    log("verify FAIL, retrying once (chars=" + count + ")");
    logger_.error("Last paste is not in the field; retrying once (chars=" + count + ")");
    notLanded(chunk, entire, done);
}

// Ends without a retry or a foreign text measurement on every path. When part of the dictation is
// found, or the field can't be read, the ledger keeps the failed tail mark it came with.
void LandingCheck::lookForAnyOfIt(const std::string& chunk, Done done) {
    if (ledger_.everyPasteWentUnread()) return nothingLanded("no paste was read", done);
    readField([this, owner = owner_, chunk, done](std::optional<std::string> field) {
        const auto keep = owner.lock();
        if (!keep) return;
        if (field && showsNoneOfIt(*field, chunk)) return nothingLanded("fieldChars=" + n(chars(*field)), done);
        done();
    });
}

// A text read from the field is passed on without a look at the owner, so the continuations given
// here must lock it themselves.
void LandingCheck::readField(std::function<void(std::optional<std::string>)> done) {
    auto fromTitle = [this, owner = owner_, done] {
        if (!owner.lock()) return;
        done(caret_.fieldFromTitle());
    };
    if (!field_.offers(taileditor::LiveField::Step::read)) return fromTitle();
    field_.read([done, fromTitle](std::optional<std::string> field) {
        if (field) return done(field);
        fromTitle();
    });
}

// Neither the last paste nor any growth since the first: an empty field, or one no longer than it
// was before the dictation.
bool LandingCheck::showsNoneOfIt(const std::string& field, const std::string& chunk) const {
    // Searched first, so that finding the paste outweighs the length test, for instance when the
    // dictation replaced a longer text.
    if (field.find(chunk) != std::string::npos) return false;
    if (text::trim(field).empty()) return true;
    const auto& baseline = ledger_.fieldBaselineChars();
    // Without a baseline, growth can't be judged and a field with text in it is not called empty
    // of the dictation. With a baseline of 40 characters, a field of 40 counts as no growth and
    // one of 41 as growth.
    return baseline && chars(field) <= *baseline;
}

void LandingCheck::nothingLanded(const std::string& why, Done done) {
    ledger_.markNothingLanded();
    log("verify: none of the dictation is in the field (" + why + " delivered=" + n(ledger_.deliveredChars()) +
        ") — not counted as typed, no retry");
    logger_.error("None of the streamed dictation reached the field; it is not counted as typed");
    done();
}

// The paste was not seen: a retry only when the field is confirmed not to hold it, since a retry
// over a false negative types it twice.
void LandingCheck::notLanded(const std::string& chunk, bool entire, Done done) {
    // Where the field offers no such confirmation, the failed verify alone is enough for the
    // retry.
    if (!field_.offers(taileditor::LiveField::Step::confirmTail)) return retryTail(chunk, entire, done);
    field_.confirmTail(chunk, entire, [this, owner = owner_, chunk, entire, done](std::optional<bool> present) {
        const auto keep = owner.lock();
        if (!keep) return;
        const std::string count = n(chars(chunk));
        // The answer has three values: none is uncertain and flags the tail without pasting, true
        // counts as landed, and only false leads to the retry.
        if (!present) {
            ledger_.markTailPasteFailed();
            log("pre-retry guard: uncertain, standing down without retry (chars=" + count + ")");
            logger_.error(
                "Pre-retry guard could neither confirm nor exclude the last paste; standing down "
                "without retry, tail flagged (chars=" +
                count + ")");
            return done();
        }
        if (*present) {
            log("pre-retry guard: present confirmed, skip retry (chars=" + count + ")");
            logger_.notice("Pre-retry guard confirmed the last paste is in the field; retry skipped (chars=" + count +
                           ")");
            // No retried chunk is passed, since nothing was pasted twice and any excess can't be
            // blamed on a retry.
            return flagForeignFieldContent(std::nullopt, done);
        }
        log("pre-retry guard: absence confirmed, retrying (chars=" + count + ")");
        retryTail(chunk, entire, done);
    });
}

// Sleeps of 0.15 s up to 0.6 s in all; the probe is asked after each but the last, and the check
// follows the first positive probe.
void LandingCheck::probeThenCheck(const std::string& chunk, bool entire, double elapsed, Done check) {
    // Starting from 0, the probes come at 0.15, 0.30 and 0.45 s, and at 0.60 s the check runs
    // whatever they said. Only the sleeps are counted, not the time a probe takes to answer.
    const double sleep = std::min(0.6 - elapsed, 0.15);
    main_.postAfter(runtime::Seconds(sleep), [this, owner = owner_, chunk, entire, check, elapsed] {
        const auto keep = owner.lock();
        if (!keep) return;
        const double now = elapsed + 0.15;
        // The small tolerance absorbs rounding: four additions of 0.15 may end just under 0.6,
        // which would otherwise cost one more probe and a tiny sleep.
        if (now >= 0.6 - 1e-9) return check();
        field_.probeLanding(chunk, entire, [this, owner, chunk, entire, check, now](bool seen) {
            if (seen) return check();
            if (const auto alive = owner.lock()) probeThenCheck(chunk, entire, now, check);
        });
    });
}

// Reached at most once per check, because a second failure marks the tail and finishes here
// instead of going back through `notLanded`. The paste goes through the caret guard, and the field
// gets 0.6 s to show it before it is verified again.
void LandingCheck::retryTail(const std::string& chunk, bool entire, Done done) {
    caret_.pasteWithCaretGuard(chunk, [this, owner = owner_, chunk, entire, done] {
        const auto keep = owner.lock();
        if (!keep) return;
        main_.postAfter(runtime::Seconds(0.6), [this, owner, chunk, entire, done] {
            const auto alive = owner.lock();
            if (!alive) return;
            field_.verify(chunk, entire, [this, owner, chunk, done](taileditor::LiveField::Landing landing) {
                const auto still = owner.lock();
                if (!still) return;
                const std::string count = n(chars(chunk));
                if (landing.landed) {
                    log("retry landed (chars=" + count + ")");
                    blindPassRule(landing.blind);
                    // The chunk is handed on so that a second copy of it, left by a first paste
                    // that had landed unseen, is not taken for foreign text.
                    return flagForeignFieldContent(chunk, done);
                }
                ledger_.markTailPasteFailed();
                log("retry FAILED, tail is in history only (chars=" + count + ")");
                logger_.error("Last paste still not in the field after one retry; the tail is in history only (chars=" +
                              count + ")");
                done();
            });
        });
    });
}

// Unlike the other steps, this one runs `done` even when the owner is gone. Without a baseline, or
// with a field neither channel can read, there is nothing to measure and the landing stands
// unexamined.
void LandingCheck::flagForeignFieldContent(const std::optional<std::string>& retriedChunk, Done done) {
    if (!ledger_.fieldBaselineChars()) return done();
    const std::int64_t baseline = *ledger_.fieldBaselineChars();
    auto examine = [this, owner = owner_, baseline, retriedChunk, done](const std::string& field) {
        const auto keep = owner.lock();
        if (!keep) return done();
        examineField(field, baseline, retriedChunk);
        done();
    };
    auto fromTitle = [this, owner = owner_, examine, done] {
        const auto keep = owner.lock();
        if (!keep) return done();
        const auto field = caret_.fieldFromTitle();
        if (!field) return done();
        examine(*field);
    };
    if (!field_.offers(taileditor::LiveField::Step::read)) return fromTitle();
    field_.read([examine, fromTitle](std::optional<std::string> field) {
        if (field) return examine(*field);
        fromTitle();
    });
}

void LandingCheck::examineField(const std::string& field, std::int64_t baseline,
                                const std::optional<std::string>& retriedChunk) {
    const std::int64_t fieldChars = chars(field);
    const std::int64_t delivered = ledger_.deliveredChars();
    const std::int64_t expected = delivered + baseline;
    const std::int64_t excess = fieldChars - expected;
    // Flagged only when the excess is at least 21 characters and more than a quarter of what was
    // expected. With baseline 100 and 300 delivered, 400 are expected: a field of 500 passes, as
    // 400 >= 4 * 100, while 501 goes on, as 400 < 4 * 101.
    if (excess < 21 || expected >= 4 * excess) return;
    // An excess the retried chunk can explain, with 20 characters of slack, is our own duplicate:
    // a retry of 60 characters covers an excess up to 80. It returns before the pollution is
    // noted.
    if (retriedChunk && !retriedChunk->empty() && chars(*retriedChunk) + 20 >= excess) {
        log("verify: self-duplicate suspected fieldChars=" + n(fieldChars) + " baseline=" + n(baseline) +
            " delivered=" + n(delivered) + " excess=" + n(excess) + " retriedChars=" + n(chars(*retriedChunk)) +
            " (ticket 239) — our own notLanded retry duplicated the tail; no foreign-content flag");
        logger_.notice("Paste verify duplicated the tail after a false-negative read: excess=" + n(excess) +
                       " chars (retried=" + n(chars(*retriedChunk)) + "); no foreign-content flag (ticket 239)");
        return;
    }
    ledger_.notePollution(excess);
    const auto g = text::graphemes(field);
    std::string tail;
    // Starts 14 user-perceived characters from the end, or at 0 in a shorter field, where the
    // unsigned subtraction would wrap. Newlines become spaces to keep the log entry on one line.
    for (std::size_t i = g.size() > 14 ? g.size() - 14 : 0; i < g.size(); ++i) tail += g[i] == "\n" ? " " : g[i];
    log("verify: foreign-content suspected fieldChars=" + n(fieldChars) + " baseline=" + n(baseline) + " delivered=" +
        n(delivered) + " excess=" + n(excess) + " fieldTail=" + tail + " (ticket 239) — landed stands, no re-paste");
    logger_.error("Foreign content suspected in the focused field: excess=" + n(excess) + " chars (baseline=" +
                  n(baseline) + ", delivered=" + n(delivered) + "); landed stands, no re-paste (ticket 239)");
}

}  // namespace orvel::livedelivery
