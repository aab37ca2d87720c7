/*
 * Takes the sentence last typed from the ledger, sends its core with the held end mark to the
 * polish, and swaps the answer into the field. Control runs through asynchronous steps:
 * polishSentence asks, answered picks and rebuilds the text, swapIn edits the field and swapped
 * records the result in the ledger. The ledger is the shared state and may be cancelled while a
 * step waits, so each step checks it again. Early exits still call done; only a continuation whose
 * owner is gone drops it.
 */
#include "app/livedelivery/polish_in_place.h"

#include "app/text/unicode_text.h"
#include "app/livedelivery/internal/delivery_text.h"
#include "app/livedelivery/internal/streaming_prior_context.h"
#include "app/livedelivery/internal/streaming_seams.h"
#include "app/taileditor/cursor_tail_editor.h"
#include "app/textcleanup/sentence_mark_repair.h"

namespace orvel::livedelivery {

using delivery_text::chars;
using delivery_text::contextBefore;
using delivery_text::n;

// The sentence as it was typed and what is asked of the polish: the held mark that led it stays as
// it is, the mark held behind it is polished with it.
struct PolishInPlace::Sentence {
    // The sentence as taken from the ledger, head included but without the held end mark; the
    // field edit uses it as the old text.
    std::string raw;
    std::string head;
    StreamingSeams::Framed framed;
    // A copy of the held mark: the ledger goes on holding its own until an answer replaces it.
    std::string enderBefore;
    std::string toPolish;
    std::optional<std::string> context;
};

// Returns no value when no copying is found, so the caller falls back to the polished text with
// value_or.
std::optional<std::string> PolishInPlace::chooseAgainstEcho(const std::string& original, const std::string& polished,
                                                            const std::optional<std::string>& context,
                                                            const char* which) const {
    std::size_t copied = PriorContextEchoGuard::echoedPrefixLength(original, polished, context);
    // The second test runs only when the first finds no echoed prefix.
    if (copied == 0) copied = PriorContextEchoGuard::introducedRepetitionLength(original, polished, context);
    if (copied == 0) return std::nullopt;
    logger_.error(std::string(which) + " echoed " + std::to_string(copied) +
                  " characters of the context it was given back into its answer -- his own sentence stands (core=" +
                  std::to_string(text::graphemeCount(original)) +
                  " polished=" + std::to_string(text::graphemeCount(polished)) + ")");
    return original;
}

void PolishInPlace::polishSentence(Done done) {
    auto [raw, headLength] = ledger_.takeSentence();
    if (ledger_.isCancelled() || raw.empty() || !ops_.prepare) return done();
    const auto rawChars = text::graphemes(raw);
    // Clamps the head to the sentence: with 12 graphemes, a headLength of -1 gives 0, and 20 gives
    // 12, which leaves nothing to polish.
    const std::size_t headCount =
        std::min(rawChars.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, headLength)));
    const auto cut = rawChars.begin() + static_cast<std::ptrdiff_t>(headCount);
    Sentence sentence;
    sentence.head = text::join({rawChars.begin(), cut}, "");
    const std::string rest = text::join({cut, rawChars.end()}, "");
    sentence.framed = StreamingSeams::split(rest);
    if (sentence.framed.core.empty()) return done();
    sentence.raw = std::move(raw);
    sentence.enderBefore = ledger_.heldEnder();
    sentence.toPolish = sentence.framed.core + sentence.enderBefore;
    // Measured by the rest and not by the raw sentence, so the head does not count as part of the
    // text being polished.
    sentence.context =
        StreamingPriorContext::extract(contextBefore(ledger_.deliveredText(), text::graphemeCount(rest)), 3, 400);
    // Copied out first because the lambda below moves the sentence away, and the order in which
    // arguments are evaluated is not fixed.
    const std::string toPolish = sentence.toPolish;
    const auto context = sentence.context;
    ops_.prepare(toPolish, context, [this, owner = owner_, sentence = std::move(sentence), done](Prepared result) {
        // The weak owner is locked before any member is touched, since this object may be gone
        // when the answer comes.
        const auto keep = owner.lock();
        if (!keep) return;
        answered(sentence, result, done);
    });
}

void PolishInPlace::answered(const Sentence& sentence, const Prepared& result, Done done) {
    if (ledger_.isCancelled()) {
        log("deliver: sentence polish discarded after cancel chars=" + n(chars(sentence.toPolish)) +
            " — the raw text stands");
        return done();
    }
    if (result.polishFailure) {
        ledger_.notePolishFailure(*result.polishFailure);
        logger_.error("Streaming sentence polish failed, the raw clauses stand: " + *result.polishFailure);
        return done();
    }
    std::string chosen =
        chooseAgainstEcho(sentence.toPolish, result.text, sentence.context, "sentence polish").value_or(result.text);
    // The two lengths feed only the log alarms; a bloated or shrunken answer is still used.
    const long before = static_cast<long>(chars(sentence.toPolish)), after = static_cast<long>(chars(chosen));
    if (auto line = StreamingSeams::bloatAlarmLine(before, after)) log(*line);
    if (auto line = StreamingSeams::shrinkAlarmLine(before, after)) log(*line);
    // The answer's own closing mark waits for the next paste as the raw one did.
    std::optional<std::string> newHeld;
    // Runs only if a mark was sent along. If 好 and a held 。 come back as 很好！, the body 很好 goes
    // into the field and ！ becomes the new held mark.
    if (!sentence.enderBefore.empty()) {
        auto parts = StreamingSeams::splitTrailingCluster(chosen);
        if (!parts.cluster.empty()) {
            chosen = parts.body;
            newHeld = parts.cluster;
        } else if (!chosen.empty()) {
            const auto g = text::graphemes(chosen);
            // An empty string is not the same as no value: it replaces the held mark with nothing,
            // because the answer already ends in a closer, while no value leaves the old mark
            // held.
            if (std::string(StreamingSeams::kCjkClosers).find(g.back()) != std::string::npos) newHeld = std::string();
        }
    }
    // Asked now and not when the polish was requested, so it reflects the units queued by this
    // time.
    const auto [lookahead, lookaheadIsFinal] = ops_.lookahead ? ops_.lookahead() : std::make_pair(std::string(), false);
    const std::string repaired = textcleanup::SentenceMarkRepair::topicParticle(chosen, lookahead, lookaheadIsFinal);
    if (repaired != chosen) {
        log("polish-repair: topic-particle path=delivery");
        chosen = repaired;
    }
    const std::string replacement = sentence.head + sentence.framed.leading + chosen + sentence.framed.trailing;
    // The field already shows this text, so no edit is made, but the held mark may still change,
    // as when only 。 became ？.
    if (replacement == sentence.raw) {
        if (newHeld) ledger_.holdEnder(*newHeld);
        ledger_.confirmTail(chars(sentence.raw));
        return done();
    }
    swapIn(sentence, replacement, newHeld, done);
}

void PolishInPlace::swapIn(const Sentence& sentence, const std::string& replacement,
                           const std::optional<std::string>& newHeld, Done done) {
    // The lambda copies its values because the parameters are references that may not outlive this
    // call.
    replaceTailUnit(sentence.raw, replacement,
                    [this, owner = owner_, sentence, replacement, newHeld, done](bool replaced) {
                        const auto keep = owner.lock();
                        if (!keep) return;
                        swapped(sentence, replacement, newHeld, replaced, done);
                    });
}

void PolishInPlace::swapped(const Sentence& sentence, const std::string& replacement,
                            const std::optional<std::string>& newHeld, bool replaced, Done done) {
    if (ledger_.isCancelled()) return done();
    if (replaced) {
        // The new mark is held only once the replacement has landed; until then the old one still
        // belongs to the raw text.
        if (newHeld) ledger_.holdEnder(*newHeld);
        ledger_.rewritePolishedSentence(sentence.raw, replacement);
        return done();
    }
    ledger_.noteTailEditRefused();
    logger_.notice(
        "Streaming sentence polish succeeded but could not be applied to the field, the raw "
        "sentence stands (see CursorTailEditor for the reason)");
    // Done waits for the recovery and runs whether or not it succeeded.
    recovery_.recover(sentence.raw, replacement, [done](bool) { done(); });
}

taileditor::TailStandDownNote::Outcome PolishInPlace::lastStandDown() const {
    const auto note = field_.standDownNote();
    return note ? note->outcome() : taileditor::TailStandDownNote::Outcome::nothingWritten;
}

bool PolishInPlace::lastReplacementWroteNothing() const {
    return lastStandDown() == taileditor::TailStandDownNote::Outcome::nothingWritten;
}

// Tries the edit without the shared leading whitespace, then at most once more with the shared
// whitespace trimmed further. A partly written first try rules out the second, since the old text
// may no longer stand in the field as expected.
void PolishInPlace::replaceTailUnit(const std::string& oldText, const std::string& newText,
                                    std::function<void(bool)> done) {
    if (!field_.offers(taileditor::LiveField::Step::replaceTail)) return done(false);
    auto [old1, new1] = StreamingSeams::trimmingSharedLeadingWhitespace(oldText, newText);
    field_.replaceTail(old1, new1, ledger_.deliveredText(), [this, owner = owner_, old1, new1, done](bool replaced) {
        const auto keep = owner.lock();
        if (!keep) return;
        if (replaced) return done(true);
        auto [old2, new2] = StreamingSeams::trimmingSharedWhitespace(old1, new1);
        // If trimming changed neither text, a second try would only repeat the first.
        if (old2 == old1 && new2 == new1) return done(false);
        // A second, narrower attempt only when the first wrote nothing into the field.
        if (ledger_.isCancelled() || !ops_.stillOwnsCursor() || field_.isKnownBlind() || !lastReplacementWroteNothing())
            return done(false);
        // The caller's callback is passed on directly, so this answer is final.
        field_.replaceTail(old2, new2, ledger_.deliveredText(), std::move(done));
    });
}

}  // namespace orvel::livedelivery
