// Typing one streamed unit at the cursor: the seam space, the first unit's separator, repeats of
// typed text skipped, the Latin sentence mark held for the next paste, and a name or number cut at
// the previous unit's end rejoined in the field.
#include <gtest/gtest.h>

#include "app/lexicon/system_lexicon.h"
#include "app/polish/polish_text_chain.h"
#include "app/livedelivery/tests/delivery_fixture.h"

namespace orvel::livedelivery {
namespace {

using namespace std::chrono_literals;
using testing::DeliveryFixture;
using Context = delivery::DictationSeparator::Context;

TEST(UnitDelivery, SeamSpaceAndSeparatorTable) {
    struct Case {
        const char* name;
        std::optional<Context> before;
        std::vector<std::string> committed;  // successive committed texts, then the final one
        std::string final;
        std::string field;
        std::size_t seamLines, separatorLines;
    } cases[] = {
        {"a Latin letter before the caret gets one space",
         Context::of("d"),
         {"Hello there."},
         "Hello there.",
         " Hello there.",
         0,
         1},
        {"the start of the field gets none", Context::start(), {"Hello there."}, "Hello there.", "Hello there.", 0, 0},
        {"an unknown field gets none", Context::unknown(), {"Hello there."}, "Hello there.", "Hello there.", 0, 0},
        {"Chinese before the caret gets none",
         Context::of("好"),
         {"Hello there."},
         "Hello there.",
         "Hello there.",
         0,
         0},
        {"two Latin runs that would touch get a seam space",
         std::nullopt,
         {"Hello there.", "Hello there.Next one."},
         "Hello there.Next one.",
         "Hello there. Next one.",
         1,
         0},
        {"a unit with its own blank keeps it, nothing added",
         Context::of("d"),
         {"Hi.", "Hi. Next one."},
         "Hi. Next one.",
         " Hi. Next one.",
         0,
         1},
        {"Chinese units never take a space",
         std::nullopt,
         {"你好。", "你好。我们走吧。"},
         "你好。我们走吧。",
         "你好。我们走吧。",
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryFixture f;
        f.withPolish = false;
        f.before = c.before;
        f.make();
        for (const auto& committed : c.committed) f.say(committed);
        ASSERT_TRUE(f.finish(c.final));
        EXPECT_EQ(f.field, c.field);
        EXPECT_EQ(f.delivery->ledger().deliveredText(), c.field);
        EXPECT_EQ(f.count("seam space: one space inserted at the chunk join (ticket 242)"), c.seamLines);
        EXPECT_EQ(f.count("separator: one space before the first chunk (ticket 396)"), c.separatorLines);
    }
}

// Committed text as the engine grows it, cut by the real planner and cleaned piece by piece by the
// real preparation chain, ends in the field exactly as the whole-file cleanup of the same words: no
// unit is cleaned with half a word or half a number at its end.
TEST(UnitDelivery, StreamedPiecesCleanUpAsTheWholeTextDoes) {
    polish::PolishTextPreparer::Inputs inputs;
    inputs.lexicon = lexicon::SystemLexicon::system();
    const polish::PolishTextPreparer preparer{inputs};
    auto cleaned = [&preparer](const std::string& t) { return preparer.prepare(t, std::nullopt).cleaned; };
    const std::vector<std::vector<std::string>> sequences = {
        {"Good morning everyone", "Good morning everyone. Today we will meet the team."},
        {"Today we will meet the marketing", "Today we will meet the marketing team today."},
        {"We need twenty", "We need twenty five percent more time."},
        {"We need twenty five percen", "We need twenty five percent more time."},
        {"Wir brauchen zwanzig", "Wir brauchen zwanzig Prozent mehr Zeit."},
        {"Hello there. How are", "Hello there. How are you doing today?"},
        {"It costs one hundred and twent", "It costs one hundred and twenty dollars."},
    };
    for (const auto& commits : sequences) {
        SCOPED_TRACE(commits.back());
        DeliveryFixture f;
        f.withPolish = false;
        auto ops = f.operations();
        ops.normalize = cleaned;
        f.make(ops);
        for (const auto& committed : commits) f.say(committed);
        ASSERT_TRUE(f.finish(commits.back()));
        EXPECT_EQ(f.field, cleaned(commits.back()));
        EXPECT_EQ(f.delivery->ledger().deliveredText(), f.field);
        EXPECT_TRUE(f.delivery->ledger().heldWordTail().empty());
    }
}

// The same, with the user switching to another application part way: what the field got and the
// text held for the return delivery together read as the whole-file cleanup of the same words. The
// held units are cleaned as one text, so a word cut at a unit's end is not typed in two pieces.
TEST(UnitDelivery, TextHeldForTheReturnCleansUpAsTheWholeTextDoes) {
    polish::PolishTextPreparer::Inputs inputs;
    inputs.lexicon = lexicon::SystemLexicon::system();
    const polish::PolishTextPreparer preparer{inputs};
    auto cleaned = [&preparer](const std::string& t) { return preparer.prepare(t, std::nullopt).cleaned; };
    struct Case {
        std::vector<std::string> commits;  // the last one is the final text
        std::size_t awayAfter;             // commits said before the user switched away
    };
    const std::vector<Case> cases = {
        {{"Good morning everyone today", "Good morning everyone today we will meet the market",
          "Good morning everyone today we will meet the marketing group of the north office."},
         1},
        {{"Good morning everyone today", "Good morning everyone today we will meet the market",
          "Good morning everyone today we will meet the marketing group of the north office."},
         0},
        {{"We need twenty", "We need twenty five percen", "We need twenty five percent more time."}, 1},
        {{"Hello there. How are", "Hello there. How are you doing tod", "Hello there. How are you doing today?"}, 1},
        {{"It costs one hundred and twent", "It costs one hundred and twenty dollars. Then we go hom",
          "It costs one hundred and twenty dollars. Then we go home."},
         1},
        {{"Wir brauchen zwanzig", "Wir brauchen zwanzig Prozent mehr Zeit."}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commits.back() + " away after " + std::to_string(c.awayAfter));
        DeliveryFixture f;
        f.withPolish = false;
        delivery::DeliveryGate gate = delivery::DeliveryGate::ready;
        auto ops = f.operations();
        ops.normalize = cleaned;
        f.live.deliveryGate = [&gate](std::function<void(delivery::DeliveryGate)> done) { done(gate); };
        f.make(ops);
        for (std::size_t i = 0; i + 1 < c.commits.size(); ++i) {
            if (i == c.awayAfter) gate = delivery::DeliveryGate::otherApp;
            f.say(c.commits[i]);
        }
        if (c.awayAfter + 1 >= c.commits.size()) gate = delivery::DeliveryGate::otherApp;
        const auto outcome = f.finish(c.commits.back());
        ASSERT_TRUE(outcome);
        EXPECT_EQ(f.delivery->ledger().deliveredText(), f.field);
        EXPECT_EQ(outcome->heldForFocus, delivery::DeliveryGate::otherApp);
        EXPECT_EQ(f.field + outcome->heldText, cleaned(c.commits.back())) << "typed: " << f.field;
    }
}

TEST(UnitDelivery, TheSeparatorIsAskedOnceEvenWhenItAnsweredNothing) {
    DeliveryFixture f;
    f.withPolish = false;
    int asked = 0;
    auto ops = f.operations();
    f.live.precedingContext = [&asked] {
        ++asked;
        return Context::start();
    };
    f.make(ops);
    f.say("One.");
    f.say("One. Two.");
    f.finish("One. Two.");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(f.delivery->ledger().separatorChecked());
}

// The engine's committed text only grows: a sentence it commits again after the one typed is the
// user saying it again, and is typed again. Only a piece handed out again because the committed
// text was revised inside what was typed is a re-emission, and a repeat of typed text is skipped.
TEST(UnitDelivery, ARepeatIsTypedWhenTheCommittedTextGrewByItAndSkippedWhenItWasReEmitted) {
    struct Case {
        const char* name;
        std::vector<std::string> committed;
        std::string final;
        std::string field;
        std::size_t skipped, observed;
    } cases[] = {
        {"a sentence said twice",
         {"We need more time today.", "We need more time today. We need more time today."},
         "We need more time today. We need more time today. Then we ship.",
         "We need more time today. We need more time today. Then we ship.",
         0,
         1},
        {"a sentence re-emitted after a revision of the typed text",
         {"We need more time today.", "We need more time toda. We need more time today."},
         "We need more time toda. We need more time today.",
         "We need more time today.",
         2,  // the final keeps the revision: handed out and skipped again
         0},
        {"a short sentence said twice",
         {"Yes.", "Yes. Yes."},
         "Yes. Yes. Then we ship.",
         "Yes. Yes. Then we ship.",
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryFixture f;
        f.withPolish = false;
        f.make();
        for (const auto& committed : c.committed) f.say(committed);
        f.finish(c.final);
        EXPECT_EQ(f.field, c.field);
        EXPECT_EQ(f.count("dedup: re-emitted chunk skipped"), c.skipped);
        EXPECT_EQ(f.count("dedup: repeat of typed text typed"), c.observed);
        // A skipped unit's held period was still typed in front of the next piece.
        EXPECT_EQ(f.delivery->ledger().deliveredText(), f.field);
    }
}

TEST(UnitDelivery, AReEmittedUnitWithSevenNewLettersInFrontOfTypedTextIsARepeatAndOneWithEightIsNot) {
    struct Case {
        std::string repeat;
        bool typed;
    } cases[] = {
        {"Abcdefg we need more time today.", false},  // 7 letters the field does not have
        {"Abcdefgh we need more time today.", true},  // 8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repeat);
        DeliveryFixture f;
        f.withPolish = false;
        f.make();
        f.say("We need more time today.");
        // Revised inside the typed text: the planner hands out what follows the revision again.
        f.say("We need more time toda. " + c.repeat);
        EXPECT_EQ(f.pastes.size(), c.typed ? 2u : 1u);
        EXPECT_EQ(f.count("dedup: re-emitted chunk skipped"), c.typed ? 0u : 1u);
    }
}

TEST(UnitDelivery, ALatinSentenceMarkWaitsForTheNextPaste) {
    DeliveryFixture f;
    f.withPolish = false;
    f.make();
    f.say("Hello there.");
    EXPECT_EQ(f.pastes, (std::vector<std::string>{"Hello there"}));
    EXPECT_EQ(f.delivery->ledger().heldEnder(), ".");
    f.say("Hello there. 你好。");
    EXPECT_EQ(f.pastes.back(), ". 你好。");  // a Chinese ender is never held
    EXPECT_EQ(f.delivery->ledger().heldEnder(), "");
    f.finish("Hello there. 你好。The end.");
    EXPECT_EQ(f.pastes.back(), "The end.");  // the final unit types its mark at once
    EXPECT_EQ(f.field, "Hello there. 你好。The end.");
    EXPECT_TRUE(f.has("deliver: sentence chars=11 pasted afterQueueMs=0"));
}

TEST(UnitDelivery, OnlyALatinNameAndADotAtTheEndMarkAPieceAsCutAtASpokenDot) {
    struct Case {
        const char* committed;
        bool cut;
    } cases[] = {
        {"Please see readme.", true},   {"Please see readme. ", true}, {"Please see file.txt", false},
        {"Please see page 42.", false}, {"We are done!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.committed);
        DeliveryFixture f;
        f.withPolish = false;
        f.make();
        f.finish(c.committed);
        EXPECT_EQ(f.delivery->ledger().lastPasteEndedWithSpokenDotCut(), c.cut);
    }
}

TEST(UnitDelivery, ANameCutAtASpokenDotIsRejoinedInTheField) {
    DeliveryFixture f;
    f.withPolish = false;
    f.make();
    f.say("Hi.");
    f.say("Hi. Please open readme.");
    EXPECT_TRUE(f.delivery->ledger().lastPasteEndedWithSpokenDotCut());
    f.finish("Hi. Please open readme. md now");
    EXPECT_EQ(f.field, "Hi. Please open readme.md now");
    EXPECT_EQ(f.delivery->ledger().deliveredText(), f.field);
    ASSERT_EQ(f.replacements.size(), 1u);
    EXPECT_EQ(f.replacements[0],
              (std::pair<std::string, std::string>{". Please open readme.", ". Please open readme.md"}));
    EXPECT_TRUE(f.has("orphan rejoin: extension rejoined across the sentence boundary (tail 21 chars -> 23)"));

    EXPECT_FALSE(f.delivery->ledger().lastPasteEndedWithSpokenDotCut());

    // The same rewrite over confirmed stretches: it starts at 2, so a span ending there stays, one
    // reaching past it moves with it, and the confirmed length equal to the start stays.
    DeliveryLedger ledger(
        {.typed = "Hi. Please open readme.", .confirmedLength = 2, .confirmedIslands = {{0, 2}, {10, 5}}});
    ledger.rewriteRejoinedTail(f.replacements[0].first, f.replacements[0].second, true);
    EXPECT_EQ(ledger.deliveredText(), f.field.substr(0, ledger.deliveredText().size()));
    ASSERT_EQ(ledger.confirmedIslands().size(), 2u);
    EXPECT_EQ(ledger.confirmedIslands()[0].offset, 0);
    EXPECT_EQ(ledger.confirmedIslands()[1].offset, 12);
    EXPECT_EQ(ledger.polishConfirmedLength(), 2);
}

// The field as it stands when a unit ended in the middle of a spoken decimal (the planner holds such
// a cut back while the number may go on, but a unit can still end there).
void typedACutNumber(DeliveryFixture& f) {
    const std::string typed = "长度是三点.";
    f.field = typed;
    f.make(f.operations(), {.typed = typed, .lastPaste = typed});
}

TEST(UnitDelivery, ANumberCutAtASpokenPointIsRejoinedAndItsRemainderTyped) {
    DeliveryFixture f;
    f.withPolish = false;
    typedACutNumber(f);
    f.finish("长度是三点.一四米");
    EXPECT_EQ(f.field, "长度是3.14米");

    EXPECT_TRUE(
        f.has("numeral orphan rejoin: spoken-dot cut rejoined across the sentence boundary (tail 6 chars -> 7)"));
}

TEST(UnitDelivery, ARefusedRejoinTypesTheUnitAfterTheOldTail) {
    DeliveryFixture f;
    f.withPolish = false;
    f.replaceLands = false;
    typedACutNumber(f);
    f.finish("长度是三点.一四米");
    EXPECT_EQ(f.field, "长度是三点.一四米");
    EXPECT_EQ(f.delivery->ledger().deliveredText(), f.field);
    EXPECT_EQ(f.count("numeral orphan rejoin:"), 1u);  // the rule's line stands
}

TEST(UnitDelivery, ACancelDuringThePasteStopsThatSentencesPolish) {
    DeliveryFixture f;
    auto ops = f.operations();
    f.live.paste = [&f](const std::string& text, std::function<void()> done) {
        f.pastes.push_back(text);
        f.field += text;
        f.delivery->cancel();
        f.main.post(done);
    };
    f.make(ops);
    f.delivery->ingest("Hello there.");
    f.main.advance(2s);
    EXPECT_TRUE(f.has("deliver: sentence chars=11 pasted afterQueueMs=0"));
    EXPECT_TRUE(f.polishAsks.empty());
}

}  // namespace
}  // namespace orvel::livedelivery
