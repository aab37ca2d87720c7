// Streamed text polished in place: each finished sentence with the sentences before it as context,
// the remainder at the release within its window, and the guard against answers that copy the
// context back.
#include <gtest/gtest.h>

#include "app/livedelivery/caret_guard.h"
#include "app/livedelivery/field_recovery.h"
#include "app/livedelivery/finish_polish.h"
#include "app/livedelivery/polish_in_place.h"
#include "app/livedelivery/internal/streaming_prior_context.h"
#include "app/livedelivery/tests/delivery_fixture.h"
#include "app/taileditor/cursor_tail_editor.h"

namespace orvel::livedelivery {
namespace {

using namespace std::chrono_literals;
using testing::DeliveryFixture;

// --- Prior context and echo guard ----------------------------------------------------------------

TEST(PriorContext, ExtractTable) {
    // Expected context for a limit of three sentences. In the first row "One." is dropped because
    // three newer sentences fill the limit. In the second the trailing blank uses up one of the
    // three places, so only "Three. Four." is left.
    struct Case {
        std::string text;
        // No value means there is nothing to send as context. Empty text and text of line feeds
        // alone must both give that rather than an empty string.
        std::optional<std::string> context;
    } cases[] = {
        {"One. Two. Three. Four.", "Two. Three. Four."},
        {"One. Two. Three. Four. ", "Three. Four."},  // the blank after the last ender counts as a sentence
        {"\n\n\n", std::nullopt},
        {"", std::nullopt},
        {"第一句。第二句！第三句？第四句；", "第二句！第三句？第四句；"},
    };
    for (const auto& c : cases) EXPECT_EQ(StreamingPriorContext::extract(c.text, 3, 400), c.context) << c.text;
    // No sentence ender occurs here, so the sentence limit cannot shorten the text and the 400
    // limit alone has to cut the 500 characters.
    const std::string longer(500, 'a');
    EXPECT_EQ(StreamingPriorContext::extract(longer, 3, 400), std::string(400, 'a'));
}

TEST(PriorContext, EchoGuardTable) {
    // Each row gives what was said, what the polish answered and the context sent with it. A row
    // whose two lengths are 0 is an answer the guard must let through.
    struct Case {
        const char* name;
        std::string original, polished;
        std::optional<std::string> context;
        // Both are lengths in characters, but they count differently. The echo counts blanks: "is
        // long text" is 12. The repetition matches a count without them: "the release candidate
        // today." is 3 + 7 + 9 + 5 + 1 = 25.
        std::size_t echo, repetition;
    } cases[] = {
        {"a whole short sentence of the context echoed", "we go now", "Done. We go now.", "It is late. Done.", 5, 0},
        {"the same five characters after a word are no sentence", "we go now", "Done. We go now.", "It is late Done.",
         0, 0},
        {"twelve characters count whatever the boundaries", "and then more", "is long text and then more.",
         "This text is long text", 12, 0},
        {"eleven only as a whole sentence", "and then more", "s long text and then more.", "This text is long text", 0,
         0},
        {"the dictation itself begins that way", "Done. we go now", "Done. We go now, ok", "It is late. Done.", 0, 0},
        {"an answer no longer than the original", "we go now", "Done.", "It is late. Done.", 0, 0},
        {"no context", "we go now", "Done. We go now.", std::nullopt, 0, 0},
        {"a stretch of the context repeated inside the answer", "so we ship",
         "So we ship, the release candidate today.", "We have the release candidate today.", 0, 25},
        {"a stretch the original said too", "the release candidate today ok",
         "The release candidate today is ok, truly.", "We have the release candidate today.", 0, 0},
    };
    // Both checks run on each row, so a row also shows that an echo at the start is not reported a
    // second time as a repetition, and the other way round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PriorContextEchoGuard::echoedPrefixLength(c.original, c.polished, c.context), c.echo);
        EXPECT_EQ(PriorContextEchoGuard::introducedRepetitionLength(c.original, c.polished, c.context), c.repetition);
    }
}

TEST(PriorContext, WholeSentenceTreatsALineFeedAsWhitespace) {
    // Splits into graphemes, so the counts passed below are characters as read and not bytes:
    // "好。\n" is 3 although its UTF-8 form is longer.
    const auto chars = [](const std::string& t) { return text::graphemes(t); };
    EXPECT_TRUE(PriorContextEchoGuard::isWholeSentence(chars("好。\n"), 3));
    EXPECT_FALSE(PriorContextEchoGuard::isWholeSentence(chars("ab\n"), 3));
    // Counted back from the end, five characters are " Two." and a full stop stands before them,
    // so the stretch starts at a sentence boundary. In the next line the four characters "Two."
    // follow a word with no ender, so they are only the tail of a longer sentence.
    EXPECT_TRUE(PriorContextEchoGuard::isWholeSentence(chars("One. Two."), 5));
    EXPECT_FALSE(PriorContextEchoGuard::isWholeSentence(chars("One Two."), 4));
    // A count larger than the text must give false, not a read before its first character.
    EXPECT_FALSE(PriorContextEchoGuard::isWholeSentence(chars("ab"), 3));
}

// --- Sentence polish in place ----------------------------------------------------------------------

TEST(SentencePolish, EachSentenceIsSwappedInPlaceWithTheSentencesBeforeAsContext) {
    // Each say passes the whole text so far, not just the new words. The delivery works out which
    // sentence is new, which is why the second ask holds "second is here." alone.
    DeliveryFixture f;
    f.answers["second is here."] = "Second is here!";
    f.make();
    f.say("The first one.");
    f.say("The first one. second is here.");
    // The closing mark is missing on purpose: the last sentence's ender is held in the ledger and
    // is typed only when the release settles it, as the check after finish shows.
    EXPECT_EQ(f.field, "The first one. Second is here");
    EXPECT_EQ(f.delivery->ledger().heldEnder(), "!");  // the answer's own mark waits like the raw one did
    // Stops the test here if an ask is missing, because the next lines index the first two
    // entries.
    ASSERT_EQ(f.polishAsks.size(), 2u);
    EXPECT_EQ(f.polishAsks[0], (std::pair<std::string, std::optional<std::string>>{"The first one.", std::nullopt}));
    EXPECT_EQ(f.polishAsks[1],
              (std::pair<std::string, std::optional<std::string>>{"second is here.", "The first one."}));
    // The confirmed length is in graphemes and covers what stands in the field, without the held
    // mark: "The first one." is 14, the blank 1 and "Second is here" 14, so 29.
    EXPECT_EQ(f.delivery->ledger().polishConfirmedLength(), static_cast<std::int64_t>(text::graphemeCount(f.field)));
    const auto outcome = f.finish("The first one. second is here.");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(f.field, "The first one. Second is here!");
    EXPECT_EQ(outcome->deliveredText, f.field);
    EXPECT_EQ(f.polishAsks.size(), 2u);  // everything was confirmed: no finish polish
}

TEST(SentencePolish, OutcomeTable) {
    struct Case {
        const char* name;
        std::string answer;
        // Null selects the answer column; otherwise the request fails with this text and the
        // answer is unused.
        const char* failure;
        bool replaceLands;
        std::string field;  // after the release
        // The counters are separate: failures are requests that brought no answer, refusals are
        // swaps that did not land. An answer rejected for echoing the context adds to neither.
        std::int64_t failures, refusals;
    } cases[] = {
        {"a failed polish leaves the raw sentence", "", "The polish service is unreachable", true,
         "The first one. second is here.", 1, 0},
        {"an answer echoing the context leaves the raw sentence", "The first one. Second is here.", nullptr, true,
         "The first one. second is here.", 0, 0},
        {"a Chinese full stop in the answer drops the held period", "第二句在这里。", nullptr, true,
         "The first one. 第二句在这里。", 0, 0},
        {"a refused replacement leaves the raw sentence", "Second is here.", nullptr, false,
         "The first one. second is here.", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryFixture f;
        // With the finish polish on, a sentence left raw would be asked for again at the release,
        // and the field would no longer show what the sentence polish alone did.
        f.finishPolishEnabled = false;
        if (c.failure)
            f.failures["second is here."] = c.failure;
        else
            f.answers["second is here."] = c.answer;
        f.make();
        f.say("The first one.");
        // Set only after the first sentence has gone through, so the refusal can hit nothing but
        // the second one.
        f.replaceLands = c.replaceLands;
        f.say("The first one. second is here.");
        const auto outcome = f.finish("The first one. second is here.");
        ASSERT_TRUE(outcome);
        EXPECT_EQ(f.field, c.field);
        EXPECT_EQ(outcome->deliveredText, c.field);
        EXPECT_EQ(outcome->polishFailures, c.failures);
        EXPECT_EQ(outcome->tailEditRefusals, c.refusals);
        // On the other rows failure is null, which is no text to compare with.
        if (c.failure) {
            EXPECT_EQ(outcome->firstPolishFailure, c.failure);
        }
    }
}

TEST(SentencePolish, ACancelDuringThePolishDropsTheAnswer) {
    DeliveryFixture f;
    f.answers["Hello there."] = "Hello, there.";
    f.make();
    // Calls ingest directly and moves the clock by hand, so the test can stop between the ask and
    // its answer. After 50 ms the request is out but unanswered.
    f.delivery->ingest("Hello there.");
    f.main.advance(50ms);
    ASSERT_EQ(f.polishAsks.size(), 1u);
    f.delivery->cancel();
    // Long enough for the answer to arrive after the cancel, which is the moment under test.
    f.main.advance(1s);
    // The cancel drops the polish and also leaves the held full stop untyped. The field therefore
    // has 11 characters, while the log line below counts the sentence as 12 with its mark.
    EXPECT_EQ(f.field, "Hello there");
    EXPECT_TRUE(f.has("deliver: sentence polish discarded after cancel chars=12 — the raw text stands"));
    EXPECT_TRUE(f.replacements.empty());
    EXPECT_EQ(f.delivery->ledger().polishFailures(), 0);
}

// --- Finish-time polish ----------------------------------------------------------------------------

struct FinishRun : DeliveryFixture {
    // Finish events and didFinish go into this one list, so a test can compare their order and not
    // only how often they came.
    std::vector<std::string> callbacks;
    // Fills in the fixture's events. Callers run it before make, so that the delivery is built
    // with them.
    void watch() {
        events.onFinishPolishApplied = [this](const std::string& t) { callbacks.push_back("applied:" + t); };
        events.onFinishPolishRefused = [this] { callbacks.push_back("refused"); };
        events.onFinishPolishFailed = [this](const std::string& r) { callbacks.push_back("failed:" + r); };
        events.onFinishPolishSettled = [this] { callbacks.push_back("settled"); };
    }
    // Keeps the fixture's operations and replaces didFinish alone. The lambdas capture this, so
    // the object must stay in place while the delivery lives.
    StreamingCursorDelivery::Operations operations() {
        auto ops = DeliveryFixture::operations();
        ops.didFinish = [this] {
            ++didFinish;
            callbacks.push_back("didFinish");
        };
        return ops;
    }
    // Leaves one finished sentence behind. Its polish is the first entry in polishAsks, so the
    // finish polish shows up as the second.
    void start() {
        watch();
        make(operations());
        say("One is here.");
    }
};

TEST(FinishPolish, TheRemainderIsPolishedWithOneRequestAndSwappedIn) {
    FinishRun f;
    f.answers["two is there"] = "Two is there.";
    f.start();
    const auto outcome = f.finish("One is here. two is there");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->deliveredText, "One is here. two is there");  // the outcome is the raw end
    EXPECT_EQ(f.field, "One is here. Two is there.");
    EXPECT_EQ(f.delivery->ledger().deliveredText(), f.field);
    // The swapped remainder counts as confirmed too, so the confirmed length reaches the end of
    // the field.
    EXPECT_EQ(f.delivery->ledger().polishConfirmedLength(), static_cast<std::int64_t>(text::graphemeCount(f.field)));
    // The request went out ahead, during the landing check, and its answer was used.
    ASSERT_EQ(f.polishAsks.size(), 2u);
    EXPECT_EQ(f.polishAsks[1], (std::pair<std::string, std::optional<std::string>>{"two is there", "One is here."}));
    EXPECT_EQ(f.callbacks, (std::vector<std::string>{"applied:One is here. Two is there.", "settled", "didFinish"}));
}

// The finish polish on its own over a ledger the test holds: the remainder's start can move between
// the early ask and the start (a confirmation landing meanwhile), which no delivery event orders
// on cue.
struct FinishPolishAlone {
    // The parts below hold on to the ones declared before them, and members are destroyed in
    // reverse order. Keep finish last and the fixture first, or a part could outlive what it
    // refers to.
    DeliveryFixture f;
    std::vector<std::string> callbacks;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    // Held by value and handed to the parts by reference, so a test can assign a new ledger here
    // and the parts see the new state.
    DeliveryLedger ledger;
    std::shared_ptr<taileditor::LiveField> field;
    std::unique_ptr<CaretGuard> caret;
    std::unique_ptr<FieldRecovery> recovery;
    std::unique_ptr<PolishInPlace> polish;
    std::unique_ptr<FinishPolish> finish;

    explicit FinishPolishAlone(DeliveryLedger::Start start) : ledger(std::move(start)) {
        // Takes the fixture's operations without calling make, so no delivery exists that could
        // touch the field or the ledger. Asks still go through the fixture's prepare and are
        // recorded in polishAsks.
        const auto ops = f.operations();
        field = testing::ScriptedField::make(f.live);
        caret = std::make_unique<CaretGuard>(owner, ledger, *field);
        recovery = std::make_unique<FieldRecovery>(owner, f.main, ledger, *caret, *field,
                                                   FieldRecovery::Operations{{}, ops.log, nullptr});
        polish = std::make_unique<PolishInPlace>(
            owner, ledger, *recovery, *field,
            PolishInPlace::Operations{ops.prepare, [] { return true; }, [] { return std::pair<std::string, bool>(); },
                                      ops.log});
        finish = std::make_unique<FinishPolish>(
            owner, f.main, ledger, *polish, *field,
            FinishPolish::Operations{ops.isFinishPolishEnabled, nullptr, [] { return true; },
                                     [this] { callbacks.push_back("didFinish"); }, ops.log},
            FinishPolish::Events{[this](const std::string& t) { callbacks.push_back("applied:" + t); },
                                 [this] { callbacks.push_back("refused"); },
                                 [this](const std::string& r) { callbacks.push_back("failed:" + r); },
                                 [this] { callbacks.push_back("settled"); }});
    }
};

TEST(FinishPolish, APrefetchForARemainderThatChangedDuringTheLandingCheckIsNotUsed) {
    const std::string typed = "One is here. two is there";
    // Builds a ledger start in which the text up to upTo is confirmed. "One is here." gives 12, so
    // the remainder is "two is there"; "One is here. two is" gives 19 and leaves "there".
    const auto confirmed = [&typed](const char* upTo) {
        return DeliveryLedger::Start{.typed = typed,
                                     .confirmedLength = static_cast<std::int64_t>(text::graphemeCount(upTo))};
    };
    FinishPolishAlone a(confirmed("One is here."));
    // No delivery types here, so the field is filled by hand to match the ledger; the swap needs
    // the remainder at its end.
    a.f.field = typed;
    // A text that could come from nowhere else: if the early answer were used, it would show in
    // the field.
    a.f.answers["two is there"] = "PREFETCHED.";
    a.f.answers["there"] = "there!";
    a.finish->prefetch();
    // While the landing check runs, the start of the remainder moves on ("two is" now stands
    // confirmed), so the piece asked for ahead is no longer the piece the finish polish needs.
    a.f.main.advance(600ms);
    // Assigns into the same ledger object the finish polish already refers to, so start computes
    // its remainder from the new confirmed length.
    a.ledger = DeliveryLedger(confirmed("One is here. two is"));
    a.finish->start();
    a.f.main.advance(5s);
    using Ask = std::pair<std::string, std::optional<std::string>>;
    ASSERT_EQ(a.f.polishAsks.size(), 2u);
    EXPECT_EQ(a.f.polishAsks[0], (Ask{"two is there", "One is here."}));  // the prefetch
    EXPECT_EQ(a.f.polishAsks[1], (Ask{"there", "One is here. two is"}));  // asked again for the piece it needs
    // Only "there" is replaced. The lower-case "two is" counts as confirmed and must not be
    // touched.
    EXPECT_EQ(a.f.field, "One is here. two is there!");
    EXPECT_EQ(a.ledger.deliveredText(), a.f.field);
    EXPECT_EQ(a.callbacks, (std::vector<std::string>{"applied:One is here. two is there!", "settled", "didFinish"}));
}

TEST(FinishPolish, WindowTable) {
    struct Case {
        const char* name;
        // The time from ask to answer. The 4000 ms row must miss the 3 s window even though the
        // ask goes out early: the landing check is over within 600 ms, so the window has closed by
        // 3600 ms.
        std::chrono::milliseconds delay;
        // Time from the end of the landing check to the key press. At 1000 ms it falls inside the
        // window and before the 2000 ms answer, even if that request left up to 600 ms earlier.
        std::optional<std::chrono::milliseconds> actsAfter;
        bool enabled;
        const char* line;
        // The exact order. When the window closes without a swap, didFinish comes once right after
        // the refusal and again after the settling, so whoever handles it must accept two calls.
        std::vector<std::string> callbacks;
        std::chrono::hours wallSetBack{0};  // the wall clock stepped back before the user acts
    } cases[] = {
        {"an answer after the window is dropped",
         4000ms,
         std::nullopt,
         true,
         "finish polish timed out after 3.0 s — nothing replaced, the raw text stands (ticket 438)",
         {"refused", "didFinish", "settled", "didFinish"}},
        {"a key press after the start closes the window",
         2000ms,
         1000ms,
         true,
         "finish polish abandoned: he pressed a key or clicked after the final delivery — nothing replaced (ticket "
         "414)",
         {"refused", "didFinish", "settled", "didFinish"}},
        {"a key press after the wall clock was set back still closes it",
         2000ms,
         1000ms,
         true,
         "finish polish abandoned: he pressed a key or clicked after the final delivery — nothing replaced (ticket "
         "414)",
         {"refused", "didFinish", "settled", "didFinish"},
         std::chrono::hours(1)},
        {"switched off, nothing is asked", 100ms, std::nullopt, false, nullptr, {"didFinish", "settled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FinishRun f;
        f.finishPolishEnabled = c.enabled;
        f.answers["two is there"] = "Two is there.";
        f.start();
        // Raised only after start, so the first sentence is polished at the fixture's own delay
        // and just the remainder's answer is slow.
        f.polishDelay = c.delay;
        f.answers["One is here."] = "One is here.";
        std::optional<StreamingCursorDelivery::Outcome> outcome;
        // Finishes through the delivery itself, leaving the clock to the test, which has to act
        // while the polish is still pending.
        f.delivery->finish("One is here. two is there", [&outcome](auto o) { outcome = std::move(o); });
        f.main.advance(600ms);  // the landing check
        // The outcome is already there while the polish is pending: the release does not wait for
        // it.
        ASSERT_TRUE(outcome);
        if (c.actsAfter) {
            f.main.advance(*c.actsAfter);
            // With the clock an hour back, the key press carries an earlier wall time than the
            // start of the window. Comparing wall times would take it for an old one and miss it.
            // Rows with a zero step leave the time as it was.
            f.main.manualClock().setNow(f.main.clock().now() - c.wallSetBack);
            f.userInput.noteInput();
        }
        f.main.advance(5s);
        EXPECT_EQ(f.field, "One is here. two is there");
        if (c.line) {
            EXPECT_EQ(f.count(c.line), 1u);
        }
        EXPECT_EQ(f.callbacks, c.callbacks);
        // The switch governs the finish polish alone: the first sentence is asked for either way,
        // the remainder only when it is on.
        EXPECT_EQ(f.polishAsks.size(), c.enabled ? 2u : 1u);
    }
}

TEST(FinishPolish, AReplacementUnderWayIsNotCutOffByTheWindow) {
    FinishRun f;
    f.answers["two is there"] = "Two is there.";
    auto ops = f.operations();
    // Replaces the field's swap with a slow one, before make builds the delivery on it. The window
    // limits the wait for an answer; once a swap has begun it must be allowed to report.
    f.live.replaceTail = [&f](const std::string& oldTail, const std::string& newTail, const std::string&,
                              std::function<void(bool)> done) {
        f.replacements.emplace_back(oldTail, newTail);
        // This one takes 4 s: longer than the whole window.
        f.main.postAfter(std::chrono::seconds(4), [&f, oldTail, newTail, done] {
            // Cuts off as many bytes as oldTail has without comparing them. That holds because
            // nothing else changes the field during the 4 s.
            f.field = f.field.substr(0, f.field.size() - oldTail.size()) + newTail;
            done(true);
        });
    };
    f.watch();
    f.make(ops);
    f.say("One is here.");
    f.finish("One is here. two is there");
    f.main.advance(std::chrono::seconds(5));
    EXPECT_EQ(f.field, "One is here. Two is there.");
    EXPECT_EQ(f.count("finish polish timed out"), 0u);
    EXPECT_EQ(f.callbacks, (std::vector<std::string>{"applied:One is here. Two is there.", "settled", "didFinish"}));
}

// The refused swap's line says how the tail editor behind it stood down, as its note tells.
TEST(FinishPolish, ARefusedSwapNamesHowTheEditorStoodDown) {
    using O = taileditor::TailStandDownNote::Outcome;
    struct Case {
        std::optional<O> note;  // none: no editor note reaches the delivery
        // The log line is the only thing that differs between the rows. A missing note is reported
        // like nothingWritten.
        const char* line;
    } cases[] = {
        {std::nullopt,
         "finish polish refused: the field no longer ends with this dictation (sent, cleared or "
         "edited) — nothing re-pasted (ticket 408)"},
        {O::nothingWritten,
         "finish polish refused: the field no longer ends with this dictation (sent, cleared or "
         "edited) — nothing re-pasted (ticket 408)"},
        {O::writtenAndLeft,
         "finish polish FAILED to stand down: the paste landed after he had moved on and is still "
         "in that field (ticket 408)"},
        {O::restoredAfterHisKey,
         "finish polish stood down: his key replaced the selected tail; the tail was put back "
         "and what he typed kept (ticket 438)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FinishRun f;
        f.answers["two is there"] = "Two is there.";
        auto ops = f.operations();
        if (c.note) {
            auto note = std::make_shared<taileditor::TailStandDownNote>();
            // The outcome is fixed in advance, since the scripted field does not run the real
            // editor that would set it.
            note->setOutcome(*c.note);
            f.live.standDownNote = note;
        }
        f.watch();
        f.make(ops);
        f.say("One is here.");
        // Set after the first sentence, so that only the finish swap is refused.
        f.replaceLands = false;
        f.finish("One is here. two is there");
        EXPECT_EQ(f.field, "One is here. two is there");
        EXPECT_EQ(f.count(c.line), 1u);
        // However the editor stood down, the listener gets the same refusal, and didFinish comes
        // once, after the settling.
        EXPECT_EQ(f.callbacks, (std::vector<std::string>{"refused", "settled", "didFinish"}));
    }
}

TEST(FinishPolish, AFailedPieceStaysRawWhileTheOthersAreSwapped) {
    FinishRun f;
    // The failure is set for the sentence with and without its full stop, so it fails at the
    // sentence polish and again at the release, whichever form is asked.
    f.failures["two is there."] = "The polish service is unreachable";
    f.failures["two is there"] = "The polish service is unreachable";
    // "Three" was confirmed while its full stop was still held, so that mark is outside the
    // confirmed stretch and opens the next raw piece.
    f.answers[". four and five"] = ". Four and five.";
    f.start();
    f.say("One is here. two is there.");
    f.say("One is here. two is there. Three.");
    // "Three." stands confirmed inside the remainder, between two raw pieces.
    ASSERT_EQ(f.delivery->ledger().confirmedIslands().size(), 1u);
    f.finish("One is here. two is there. Three. four and five");
    EXPECT_EQ(f.field, "One is here. two is there. Three. Four and five.");
    // One failed piece does not stop the others: the failure is reported first, then the swap with
    // the text that now stands.
    EXPECT_EQ(f.callbacks, (std::vector<std::string>{"failed:The polish service is unreachable",
                                                     "applied:One is here. two is there. Three. Four and five.",
                                                     "settled", "didFinish"}));
}

TEST(FinishPolish, PiecesSkipIslandsOutsideTheRemainder) {
    using P = FinishPolish::Piece;
    // The remainder covers positions 10 to 27. The island at 8 starts before it and is skipped
    // whole, so "ab" stays raw. 12 with length 3 gives "cde", 20 with length 2 gives "kl", and 30
    // lies past the end. True marks confirmed pieces.
    EXPECT_EQ(FinishPolish::finishPolishPieces("abcdefghijklmnopq", 10, {{8, 4}, {12, 3}, {20, 2}, {30, 9}}),
              (std::vector<P>{{false, "ab"}, {true, "cde"}, {false, "fghij"}, {true, "kl"}, {false, "mnopq"}}));
}

}  // namespace
}  // namespace orvel::livedelivery
