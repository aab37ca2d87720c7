// The live cursor delivery on a manual clock, with a field in memory standing in for the focused
// field: the live gate and its rechecks, the drain's hold and release, the three ways to end, the
// landing check of the last paste, the foreign-content check and the field recoveries.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/delivery/pasteboard.h"
#include "app/runtime/executor.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/caret_guard.h"
#include "app/livedelivery/field_recovery.h"
#include "app/livedelivery/internal/landing_check.h"
#include "app/livedelivery/streaming_cursor_delivery.h"
#include "app/livedelivery/tests/scripted_field.h"
#include "testsupport/fake_delivery.h"

namespace orvel::livedelivery {
namespace {

using namespace std::chrono_literals;
using Outcome = StreamingCursorDelivery::Outcome;
using Start = DeliveryLedger::Start;

// The roles the delivery reaches only at its end or after a tail edit that did not land (the
// landing check, the field's baseline, the field recoveries), on their own over a ledger the test
// holds, so each of their steps can be asked in the state it is about.
struct Roles {
    // A token in the place of the object that owns the roles in a delivery. The int's value plays
    // no part; the pointer is what the three roles are built with.
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    DeliveryLedger ledger;
    // Ledger and field are declared before the roles, so they are destroyed after them. The roles
    // are handed the ledger and the dereferenced field, and keeping this order means neither is
    // gone while a role still exists.
    std::shared_ptr<taileditor::LiveField> field;
    std::unique_ptr<CaretGuard> caret;
    std::unique_ptr<FieldRecovery> recovery;
    std::unique_ptr<LandingCheck> landing;

    // Takes the same operations a whole delivery would get but passes on just the parts the two
    // later roles need: clipboard and log for the recovery, paste delay and log for the landing
    // check. The start seeds the ledger, so a test can begin in the middle of a dictation without
    // typing its way there.
    Roles(runtime::Executor& main, std::shared_ptr<taileditor::LiveField> live,
          const StreamingCursorDelivery::Operations& ops, std::function<void(std::int64_t)> onClipboardFallback,
          Start start)
        : ledger(std::move(start)), field(std::move(live)) {
        // The guard is built first because the recovery and the landing check are both constructed
        // with it. All three share one ledger, so what one role records the others see.
        caret = std::make_unique<CaretGuard>(owner, ledger, *field);
        recovery = std::make_unique<FieldRecovery>(
            owner, main, ledger, *caret, *field,
            FieldRecovery::Operations{ops.clipboard, ops.log, std::move(onClipboardFallback)});
        landing = std::make_unique<LandingCheck>(owner, main, ledger, *caret, *field,
                                                 LandingCheck::Operations{ops.pasteVerifyDelay, ops.log});
    }
};

// The world of one test: a clock moved by hand, a string as the focused field, and switches that
// decide whether the field can be read, whether pastes land and which app is in front. Fill in
// `live` and `events` first, then build either the whole delivery with make() or the bare roles
// with makeRoles(), then advance the clock. The scripted steps capture `this`, so a harness has to
// stay where it was created once operations() has run.
struct Harness {
    runtime::ManualExecutor main;
    std::string field;  // the focused field
    // While false, a read of the field answers with no value, which is different from an empty
    // field answering with an empty string.
    bool fieldReadable = true;
    // Texts handed to the paste step, in order, whether or not they reached the field. Compare
    // with `field` to tell a sent paste from a landed one.
    std::vector<std::string> pastes;
    std::vector<std::string> lines;
    delivery::DeliveryGate gate = delivery::DeliveryGate::ready;
    double opensAt = 0;  // seconds after the start when the live gate opens
    // Initialised from the clock of `main`, so it must stay declared after it. Gate times and the
    // times of the landing checks are measured from here.
    runtime::SteadyTime start = main.clock().steadyNow();
    bool pasteLands = true;
    // The chunk of each landing check, with the flag saying whether that chunk is the entire
    // delivery. The default verify step and the replacement in the table of undelivered dictations
    // both record here.
    std::vector<std::pair<std::string, bool>> verifyAsks;
    std::vector<runtime::SteadyTime> verifyTimes;
    int didFinish = 0;
    // Read when make() or makeRoles() runs, so a test that wants a callback has to set it before
    // building.
    StreamingCursorDelivery::Events events;
    testing::FieldScript live;  // the field's steps, set by `operations()`
    std::shared_ptr<StreamingCursorDelivery> delivery;
    std::unique_ptr<Roles> roles;

    // Seconds of manual time since the harness was made; they pass only when a test advances the
    // executor.
    double sinceStart() const { return runtime::Seconds(main.clock().steadyNow() - start).count(); }

    // Builds the default script. It is split in two: the steps on the field go into `live`, the
    // rest into the returned operations, and a test may override either half before building.
    StreamingCursorDelivery::Operations operations() {
        StreamingCursorDelivery::Operations ops;
        // Starts from an empty script, so calling this again discards overrides made on `live`.
        // Tests therefore call operations() first and change `live` afterwards.
        live = {};
        live.paste = [this](const std::string& text, std::function<void()> done) {
            pastes.push_back(text);
            if (pasteLands) field += text;
            // The completion is posted and not called in place, so the text is already in the
            // field when the caller continues, and the caller continues on a later turn of the
            // executor.
            main.post(done);
        };
        ops.isDeliveryOpen = [this] { return sinceStart() >= opensAt; };
        // Clamped at zero once the gate is open: with opensAt = 4 and 5 s gone it answers 0, not
        // -1.
        ops.deliveryOpensIn = [this]() -> std::optional<double> { return std::max(0.0, opensAt - sinceStart()); };
        live.deliveryGate = [this](std::function<void(delivery::DeliveryGate)> done) {
            // The verdict is fixed when the question is asked. A test that changes `gate` before
            // the posted answer runs affects the next question, not this one.
            const auto verdict = gate;
            main.post([done, verdict] { done(verdict); });
        };
        live.readFocusedField = [this](std::function<void(std::optional<std::string>)> done) {
            // Answers in place, unlike the gate and the paste. A test of a role that needs nothing
            // but this read can check the result without running the executor.
            done(fieldReadable ? std::optional<std::string>(field) : std::nullopt);
        };
        live.verifyLastPaste = [this](const std::string& chunk, bool entire, std::function<void(bool)> done) {
            verifyAsks.emplace_back(chunk, entire);
            verifyTimes.push_back(main.clock().steadyNow());
            // Landed means the field ends with the chunk: "xyzabc" passes for "abc", while "xyz"
            // does not.
            done(text::endsWith(field, chunk));
        };
        ops.didFinish = [this] { ++didFinish; };
        ops.log = [this](const std::string& line) { lines.push_back(line); };
        return ops;
    }
    // `start`: the field already holds what this dictation typed before.
    void make(StreamingCursorDelivery::Operations ops, Start start = {}) {
        // The script and the events are handed over at this point, which is why the tests finish
        // setting both before they build.
        delivery = StreamingCursorDelivery::make(main, testing::ScriptedField::make(live), std::move(ops), events,
                                                 std::move(start));
    }
    void make() { make(operations()); }
    // The roles alone, from `start`.
    void makeRoles(const StreamingCursorDelivery::Operations& ops, Start start = {}) {
        // Calling an empty std::function throws, so a test that sets no fallback callback gets one
        // that does nothing.
        auto fallback = events.onClipboardFallback ? events.onClipboardFallback : [](std::int64_t) {};
        roles = std::make_unique<Roles>(main, testing::ScriptedField::make(live), ops, std::move(fallback),
                                        std::move(start));
    }
    void makeRoles(Start start = {}) { makeRoles(operations(), std::move(start)); }

    // Ends the dictation with its full text and returns the outcome, or no value if the delivery
    // did not answer within the 5 s of manual time. The callback writes to a local of this
    // function, so those 5 s have to cover the whole finish, landing check and retry included.
    std::optional<Outcome> finish(const std::string& committed) {
        std::optional<Outcome> outcome;
        delivery->finish(committed, [&outcome](Outcome o) { outcome = std::move(o); });
        main.advance(5s);
        return outcome;
    }
    // Counts log lines by their beginning, for lines whose tail varies; has() below asks for the
    // exact line.
    std::size_t count(const std::string& head) const {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return text::startsWith(l, head); }));
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// Only the last unit is read back at the end: a unit before it whose program never read the
// clipboard is not in the field, and the dictation must not end as if all of it were typed.
TEST(CursorDelivery, AUnitItsProgramNeverReadLeavesTheDeliveryFailed) {
    // The run with `false` is the control: the same three texts with nothing unread must end
    // without a failure, so the failure in the other run can come from the unread unit alone.
    for (const bool firstUnread : {false, true}) {
        Harness h;
        auto ops = h.operations();
        std::size_t pasteCount = 0;
        h.live.paste = [&h, &pasteCount, firstUnread](const std::string& text, std::function<void()> done) {
            h.pastes.push_back(text);
            if (!(firstUnread && pasteCount == 0)) h.field += text;
            ++pasteCount;
            h.main.post(done);
        };
        // Asked after a paste, when the count has already gone up: 1 means the first paste was the
        // latest one. From the second paste on, the answer is no.
        h.live.pasteWentUnread = [&pasteCount, firstUnread] { return firstUnread && pasteCount == 1; };
        h.make(ops);
        // A text given to ingest is the whole dictation so far, not the addition. The delivery
        // works out what is new, as the second call here shows by repeating the first sentence.
        h.delivery->ingest("We need more time.");
        h.main.advance(1s);
        h.delivery->ingest("We need more time. Please send the report.");
        h.main.advance(1s);
        const auto outcome = h.finish("We need more time. Please send the report. Thank you.");
        ASSERT_TRUE(outcome) << firstUnread;
        // An unread first unit does not stop the typing, because no paste had been read before it.
        // The next test covers an unread paste that follows a read one, where typing does stop.
        EXPECT_GE(h.pastes.size(), 2u) << firstUnread;
        EXPECT_EQ(outcome->tailPasteFailed, firstUnread) << "field: " << h.field;
    }
}

// The first unit was read, then a composition opened and took every chord after it: the unit its
// program never read and all that follows are not pasted, nor counted as delivered, and stay on
// the clipboard; the finish polish leaves the field alone.
TEST(CursorDelivery, AfterAPasteThatWasReadAnUnreadOneStopsTheTypingAndItsRestStaysOnTheClipboard) {
    Harness h;
    auto ops = h.operations();
    std::vector<std::string> kept;
    // Returning true is the clipboard accepting the text, and it is what makes the outcome report
    // keptOnClipboard below.
    ops.keepOnClipboard = [&kept](const std::string& text) {
        kept.push_back(text);
        return true;
    };
    bool compositionOpen = false;
    // With the composition open a paste is still sent and its completion still runs; only the
    // field stays as it was. The sole sign of the loss is the answer of pasteWentUnread.
    h.live.paste = [&](const std::string& text, std::function<void()> done) {
        h.pastes.push_back(text);
        if (!compositionOpen) h.field += text;
        h.main.post(done);
    };
    h.live.pasteWentUnread = [&compositionOpen] { return compositionOpen; };
    h.make(ops);
    h.delivery->ingest("We need more time.");
    h.main.advance(1s);
    // The sentence's full stop is missing on purpose. A closing mark is held back and leads the
    // next unit, so that it can still change if the sentence goes on.
    ASSERT_EQ(h.field, "We need more time");
    compositionOpen = true;
    h.delivery->ingest("We need more time. Please send the report.");
    h.main.advance(1s);
    // This sentence arrives after the unread paste. It must not produce a third entry in `pastes`,
    // though it has to turn up in the unread tail.
    h.delivery->ingest("We need more time. Please send the report. Thank you.");
    h.main.advance(1s);
    const auto outcome = h.finish("We need more time. Please send the report. Thank you. See you soon.");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(h.pastes, (std::vector<std::string>{"We need more time", ". Please send the report"}));
    EXPECT_EQ(h.field, "We need more time");
    EXPECT_EQ(outcome->deliveredText, "We need more time");
    // The tail is the unread unit, then the two sentences that were not sent, with their held
    // marks in place. Joined to the delivered text it gives the complete dictation, so nothing is
    // lost or doubled at the seam.
    EXPECT_EQ(outcome->unreadTail, ". Please send the report. Thank you. See you soon.");
    // One entry: the rest goes to the clipboard as a single text, not unit by unit.
    EXPECT_EQ(kept, std::vector<std::string>{outcome->unreadTail});
    EXPECT_TRUE(outcome->keptOnClipboard);
    EXPECT_FALSE(outcome->nothingLanded);
    EXPECT_EQ(h.didFinish, 1);
}

// The first ingest comes at 1.7 s and the gate opens at 4.0 s, so the recheck waits the remaining
// 2.3 s and a margin of 50 ms. The clock then reads 1.8 s, 4.049 s and 4.050 s at the later steps,
// which pins the recheck to the millisecond.
TEST(CursorDelivery, ClosedGateSchedulesOneRecheckThatDeliversTheLatestText) {
    Harness h;
    h.opensAt = 4.0;
    h.make();
    h.main.advance(1700ms);
    h.delivery->ingest("Hello there.");
    EXPECT_TRUE(h.delivery->hasPendingRecheck());
    h.main.advance(100ms);
    h.delivery->ingest("Hello there. How are you?");  // no second recheck
    h.main.advance(2249ms);                           // 2300 + 50 ms after the first ingest
    EXPECT_TRUE(h.pastes.empty());
    h.main.advance(1ms);
    // The recheck delivers the text as it stands when it fires, not as it was when scheduled, so
    // both sentences go out in one paste. The closing question mark is held.
    EXPECT_EQ(h.pastes, (std::vector<std::string>{"Hello there. How are you"}));
    EXPECT_FALSE(h.delivery->hasPendingRecheck());
}

// A text without a finished sentence has nothing to push it out, so it depends on a recheck that
// fires 550 ms after the ingest even if no further text comes. The test looks one millisecond
// before and at that moment.
TEST(CursorDelivery, OpeningChunkGoesOutThroughTheRecheckWithoutNewText) {
    Harness h;
    h.make();
    h.delivery->ingest("We need it");
    h.main.advance(549ms);
    EXPECT_TRUE(h.pastes.empty());
    h.main.advance(1ms);
    // The opening chunk "We need i" ends inside a word: that word waits for the next unit.
    EXPECT_EQ(h.pastes, (std::vector<std::string>{"We need "}));
    // The cut piece is kept in the ledger and not typed. If it were typed, the field would show
    // half a word until the next unit.
    EXPECT_EQ(h.delivery->ledger().heldWordTail(), "i");
    EXPECT_TRUE(h.has("planner: unit cut inside a word (chars=9) — the word waits for the next unit"));
    h.delivery->ingest("We need it twenty five percent more time.");
    h.main.runUntilIdle();
    // The new unit begins with the whole word "it": the held "i" is joined to the rest that
    // arrived later. Together with "We need " the field gets the word exactly once.
    EXPECT_EQ(h.pastes.back(), "it twenty five percent more time");
    EXPECT_EQ(h.field, "We need it twenty five percent more time");
    EXPECT_EQ(h.delivery->ledger().heldEnder(), ".");
    EXPECT_EQ(h.count("planner: unit cut inside a word"), 1u);  // a sentence unit ends at its mark
}

// The gate is asked before a unit is pasted. While another app is in front the units stay queued
// in order, and the wait is logged once, however often the gate is asked again.
TEST(CursorDelivery, AnotherAppInFrontHoldsUnitsWithOneHoldAndOneReleaseLine) {
    Harness h;
    h.make();
    h.delivery->ingest("One.");
    h.main.runUntilIdle();
    h.gate = delivery::DeliveryGate::otherApp;
    // Two ingests without moving the clock between them, so both units are in the queue when the
    // gate is first asked. That gives the queued=2 in the held line.
    h.delivery->ingest("One. Two.");
    h.delivery->ingest("One. Two. Three.");
    h.main.advance(3s);
    EXPECT_EQ(h.pastes, (std::vector<std::string>{"One"}));
    h.gate = delivery::DeliveryGate::ready;
    // After the app is back, 250 ms are enough for the next look at the gate to release the queue.
    h.main.advance(250ms);
    // Held units are not merged on release: they go out one by one, with the mark of the previous
    // sentence leading the next.
    EXPECT_EQ(h.pastes, (std::vector<std::string>{"One", ". Two", ". Three"}));
    EXPECT_EQ(h.count("deliver: held — "), 1u);
    EXPECT_TRUE(
        h.has("deliver: held — the dictation's app is not in front (queued=2); waiting for it (tickets 394/401)"));
    EXPECT_TRUE(h.has("deliver: released — the dictation's field is back, queued=2"));
    EXPECT_EQ(h.count("deliver: released"), 1u);
}

// Finishing does not wait for the app to come back. The outcome carries the reason for the hold
// and, for another app in front, the text that is still owed; with no text field to return to,
// that text stays empty.
TEST(CursorDelivery, FinishingWhileHeldHandsTheRestToTheReturnDelivery) {
    struct Case {
        delivery::DeliveryGate gate;
        const char* logged;
        const char* heldText;
    } cases[] = {
        {delivery::DeliveryGate::otherApp,
         "deliver: stopped with 2 unit(s) held (other app) — not pasted, in History (tickets 394/401)",
         ".One Two. Three"},
        {delivery::DeliveryGate::noTextField,
         "deliver: stopped with 2 unit(s) held (no text field) — not pasted, in History (tickets 394/401)", ""},
    };
    for (const auto& c : cases) {
        Harness h;
        auto ops = h.operations();
        // The held units are cleaned as one text.
        ops.normalize = [](const std::string& t) { return t == "One Two. three" ? std::string("One Two. Three") : t; };
        // A sentence mark held back from a paste before leads what comes next.
        h.make(ops, {.heldMark = "."});
        // Too short to give a whole word, so the first second leaves the field untouched and the
        // held mark from `start` still unspent.
        h.delivery->ingest("One");
        h.main.advance(1s);  // opening chunk "On", a cut word: held for the next unit, nothing typed
        h.gate = c.gate;
        h.delivery->ingest("One Two.");
        h.main.advance(1s);
        const auto outcome = h.finish("One Two. three");
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->tailWasLost);
        EXPECT_EQ(outcome->heldForFocus, c.gate);
        EXPECT_EQ(outcome->heldText, c.heldText);
        EXPECT_TRUE(h.has(c.logged));
        EXPECT_TRUE(h.pastes.empty());
        // With no paste there is no last unit to look for, so the landing check is not asked.
        EXPECT_TRUE(h.verifyAsks.empty());
        EXPECT_EQ(h.didFinish, 1);
    }
}

// The live gate limits typing during the dictation, not the final delivery. Here it reports closed
// and gives no opening time, so no live paste happens in 10 s, and the finish sends the whole
// text.
TEST(CursorDelivery, FinishOnAGateThatNeverOpenedTypesEverythingAsOneUnitAndChecksIt) {
    Harness h;
    auto ops = h.operations();
    ops.deliveryOpensIn = [] { return std::optional<double>(); };
    ops.isDeliveryOpen = [] { return false; };
    h.make(ops);
    h.delivery->ingest("Hello. World.");
    h.main.advance(10s);
    EXPECT_TRUE(h.pastes.empty());
    const auto outcome = h.finish("Hello. World. Bye");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(h.pastes, (std::vector<std::string>{"Hello. World. Bye"}));
    EXPECT_EQ(outcome->deliveredText, "Hello. World. Bye");
    // One unit for three sentences: nothing had been typed before, so there is nothing to continue
    // from. For the same reason the landing check below is told that its chunk is the entire
    // delivery.
    EXPECT_EQ(outcome->chunkCount, 1);
    EXPECT_TRUE(h.has("verify pass (chars=17)"));
    EXPECT_EQ(h.verifyAsks, (std::vector<std::pair<std::string, bool>>{{"Hello. World. Bye", true}}));
    EXPECT_EQ(h.didFinish, 1);
}

// Both ways of ending early leave the units still queued untyped, and both report didFinish once.
// They differ in the held mark: cancel here leaves the field untouched, while abandon still types
// the mark that belongs to the sentence already there.
TEST(CursorDelivery, CancelAndAbandonStopTheDrain) {
    Harness cancelled;
    cancelled.make();
    cancelled.gate = delivery::DeliveryGate::otherApp;
    cancelled.delivery->ingest("One. ");
    cancelled.main.advance(1s);
    cancelled.delivery->cancel();
    // The gate opens after the cancel. If the drain were still waiting, the held unit would be
    // pasted in the next second.
    cancelled.gate = delivery::DeliveryGate::ready;
    cancelled.main.advance(1s);
    EXPECT_TRUE(cancelled.pastes.empty());
    EXPECT_EQ(cancelled.didFinish, 1);

    Harness abandoned;
    auto ops = abandoned.operations();
    // The clean-up makes the first sentence end in "!", which waits for the next paste.
    ops.normalize = [](const std::string& t) { return t == "One." ? std::string("One!") : t; };
    abandoned.make(ops);
    abandoned.delivery->ingest("One.");
    abandoned.main.runUntilIdle();
    ASSERT_EQ(abandoned.delivery->ledger().heldEnder(), "!");
    abandoned.delivery->ingest("One. Two.");
    // The outcome is returned directly, before the clock moves, so it shows the delivered text
    // without the mark that is pasted afterwards.
    const Outcome outcome = abandoned.delivery->abandon();
    EXPECT_EQ(outcome.deliveredText, "One");
    abandoned.main.advance(1s);
    // The "!" completes the sentence that was typed; "Two", queued just before the abandon, does
    // not appear.
    EXPECT_EQ(abandoned.pastes, (std::vector<std::string>{"One", "!"}));
    EXPECT_EQ(abandoned.didFinish, 1);
}

// --- Landing verification -----------------------------------------------------------------------

struct Landing {
    // A harness with the bare roles that also records when the early probe is asked. make()
    // installs the probe step on request, and the tests then start the landing check themselves.
    Harness h;
    std::vector<double> probeTimes;
    void make(std::function<bool(int)> probe, Start start = {}) {
        auto ops = h.operations();
        // Without a probe the step stays unset and not merely negative, which is a case of its own
        // in the table: the check then has no early sign to go by.
        if (probe) {
            h.live.earlyLandingProbe = [this, probe](const std::string&, bool, std::function<void(bool)> done) {
                probeTimes.push_back(h.sinceStart());
                // The time is stored before the call, so the probe gets a number that starts at 1
                // and can answer differently on later asks.
                done(probe(static_cast<int>(probeTimes.size())));
            };
        }
        h.makeRoles(ops, std::move(start));
    }
    // Seconds from the start to the first check; a check after a retry does not count. at() throws
    // when no check was made, so a missing check fails the test and does not read past the end.
    double checkedAfter() const { return runtime::Seconds(h.verifyTimes.at(0) - h.start).count(); }
};

// How long the check waits for a paste to show up: 0.15 s if the probe sees it at once, and 0.6 s
// if the probe keeps saying no or there is none. A probe that says no is asked three times before
// the wait runs out, and its answer moves only the time, since the real check follows either way.
TEST(LandingVerification, WaitingBeforeTheCheckTable) {
    Landing early;
    early.make([](int) { return true; }, {.lastPaste = "abc"});
    early.h.field = "abc";
    early.h.roles->landing->verifyTailLanded([] {});
    early.h.main.advance(1s);
    EXPECT_NEAR(early.checkedAfter(), 0.15, 1e-6);

    Landing late;
    late.make([](int) { return false; }, {.lastPaste = "abc"});
    late.h.roles->landing->verifyTailLanded([] {});
    late.h.main.advance(2s);
    EXPECT_EQ(late.probeTimes.size(), 3u);
    EXPECT_NEAR(late.checkedAfter(), 0.6, 1e-6);

    Landing none;
    none.make(nullptr, {.lastPaste = "abc"});
    none.h.roles->landing->verifyTailLanded([] {});
    none.h.main.advance(2s);
    EXPECT_NEAR(none.checkedAfter(), 0.6, 1e-6);

    Landing nothing;  // nothing was pasted: nothing happens
    nothing.make(nullptr);
    nothing.h.roles->landing->verifyTailLanded([] {});
    nothing.h.main.advance(2s);
    EXPECT_TRUE(nothing.h.verifyAsks.empty());
    EXPECT_TRUE(nothing.h.lines.empty());
}

// What follows a failed check. With no guard, or a guard that confirms the text is absent, the
// unit is pasted once more. If the guard finds the text present, nothing is pasted and the tail
// counts as landed; if it cannot tell, nothing is pasted either, but the tail counts as failed.
TEST(LandingVerification, MissingTailGuardAndRetryTable) {
    struct Case {
        std::optional<std::optional<bool>> guard;  // absent: no guard
        bool retryLands;
        std::vector<std::string> logged;
        bool retried, tailPasteFailed;
    } cases[] = {
        {std::nullopt, true, {"verify FAIL, retrying once (chars=3)", "retry landed (chars=3)"}, true, false},
        {std::optional<bool>(),
         true,
         {"verify FAIL, retrying once (chars=3)", "pre-retry guard: uncertain, standing down without retry (chars=3)"},
         false,
         true},
        {std::optional<bool>(true),
         true,
         {"verify FAIL, retrying once (chars=3)", "pre-retry guard: present confirmed, skip retry (chars=3)"},
         false,
         false},
        {std::optional<bool>(false),
         false,
         {"verify FAIL, retrying once (chars=3)", "pre-retry guard: absence confirmed, retrying (chars=3)",
          "retry FAILED, tail is in history only (chars=3)"},
         true,
         true},
    };
    for (const auto& c : cases) {
        Harness h;
        auto ops = h.operations();
        // The outer optional says whether the step exists, the inner one is the guard's answer.
        // The second row holds an empty inner value inside a filled outer one, so this condition
        // is true for it and the guard answers "uncertain".
        if (c.guard) {
            const auto answer = *c.guard;
            h.live.confirmTailPresent = [answer](const std::string&, bool,
                                                 std::function<void(std::optional<bool>)> done) { done(answer); };
        }
        h.makeRoles(ops);
        // Three units typed, the last "abc".
        for (const char* unit : {"a", "b", "abc"}) h.roles->ledger.typeUnit(unit, "", false);
        // Ends with none of the typed units, so the first check fails in all four rows. If the
        // retry lands, the field becomes "xyzabc" and the second check passes.
        h.field = "xyz";
        h.pasteLands = c.retryLands;
        h.roles->landing->verifyTailLanded([] {});
        h.main.advance(3s);
        // Compares the whole log, so an extra line or a different order fails as well.
        EXPECT_EQ(h.lines, c.logged);
        // The units above were entered in the ledger alone, so an entry in `pastes` can come only
        // from the retry.
        EXPECT_EQ(h.pastes.size(), c.retried ? 1u : 0u);
        EXPECT_EQ(h.roles->ledger.tailPasteFailed(), c.tailPasteFailed);
        for (const auto& ask : h.verifyAsks) EXPECT_FALSE(ask.second);  // several pastes: not the entire delivery
    }
}

TEST(LandingVerification, BlindPassAndUnreadableField) {
    Harness h;
    auto ops = h.operations();
    // The check passes but reports that it had nothing to read the field through. The pass is
    // kept, and the delivery is marked unverified so that the pass is not taken for proof.
    h.live.verifyWasBlind = [] { return true; };
    h.makeRoles(ops, {.lastPaste = "abc"});
    h.field = "abc";
    h.roles->landing->verifyTailLanded([] {});
    h.main.advance(1s);
    EXPECT_EQ(h.lines, (std::vector<std::string>{
                           "verify pass (chars=3)",
                           "verify blind: pass recorded with no channel (ax unreadable, no title bridge)"}));
    EXPECT_TRUE(h.roles->ledger.deliveryUnverified());

    Harness blind;
    auto blindOps = blind.operations();
    blind.live.isFieldStillBlind = [] { return true; };
    blind.makeRoles(blindOps, {.lastPaste = "abc"});
    // Two things are needed to skip the check: the ledger knows the field could not be read during
    // the dictation, and the field says this is still so. The verify step is then not asked at
    // all, and the delivery again counts as unverified.
    blind.roles->ledger.noteBlindField();
    blind.roles->landing->verifyTailLanded([] {});
    blind.main.advance(1s);
    EXPECT_TRUE(blind.verifyAsks.empty());
    EXPECT_TRUE(blind.roles->ledger.deliveryUnverified());
    EXPECT_EQ(blind.lines, (std::vector<std::string>{
                               "verify: skipped — the field was unreadable all dictation and still is (ticket 392)"}));
}

// An open composition swallows every chord: the field shows none of the dictation, or none of its
// pastes was ever read. That is no landing, whatever an empty field says of one part, and no retry
// goes into it; a field holding earlier units, or a paste read after an unread one, keeps the old road.
TEST(LandingVerification, NoneOfTheDictationInTheFieldTable) {
    struct Case {
        const char* name;
        std::string field;
        // The number of characters in the field before the dictation. In the second row the field
        // still has 5 characters against a baseline of 5, so nothing was added; in the third row
        // there is no baseline, and the unread pastes have to decide.
        std::optional<std::int64_t> baseline;
        bool verifyLanded;  // an empty field counts as landed for one part
        int unreadPastes;   // of the three
        bool nothingLanded;
        bool retried;
    } cases[] = {
        {"an empty field", "", 0, true, 0, true, false},
        {"only what was there before", "hello", 5, false, 0, true, false},
        {"every paste unread, the field unreadable", "", std::nullopt, true, 3, true, false},
        {"the earlier units are there", "a b", 0, false, 0, false, true},
        {"one paste unread, the rest there", "a b", 0, true, 1, false, false},
        {"one paste unread, none there", "", 0, true, 1, true, false},
    };
    for (const auto& c : cases) {
        Harness h;
        auto ops = h.operations();
        const bool verifyLanded = c.verifyLanded;
        // The answer is scripted and does not look at the field, so a row can have a check that
        // says "landed" over a field that holds nothing of the dictation.
        h.live.verifyLastPaste = [&h, verifyLanded](const std::string& chunk, bool entire,
                                                    std::function<void(bool)> done) {
            h.verifyAsks.emplace_back(chunk, entire);
            done(verifyLanded);
        };
        // The same in all rows, which leaves the field, the baseline and the unread pastes to make
        // the difference between them.
        h.live.verifyReadWithoutTheChunk = [] { return true; };
        h.makeRoles(ops);
        for (const char* unit : {"a", " b", " abc"}) h.roles->ledger.typeUnit(unit, "", false);
        // Marks the first pastes as unread: with 1, the first was unread and the two after it were
        // read; with 3, none was read. A single unread paste therefore does not prove that nothing
        // landed, and the last two rows are told apart by the field.
        for (int i = 0; i < 3; ++i) h.roles->ledger.notePasteSent(i < c.unreadPastes);
        if (c.unreadPastes > 0) h.roles->ledger.markTailPasteFailed();
        h.roles->ledger.setFieldBaseline(c.baseline);
        h.field = c.field;
        // A row without a baseline stands for a field that could not be read then and cannot be
        // read now.
        h.fieldReadable = c.baseline.has_value();
        bool done = false;
        h.roles->landing->verifyTailLanded([&done] { done = true; });
        h.main.advance(3s);
        // The completion has to run in all rows, including those that end without a retry; a
        // finish waiting for it would otherwise hang.
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(h.roles->ledger.nothingLanded(), c.nothingLanded) << c.name;
        EXPECT_EQ(h.pastes.size(), c.retried ? 1u : 0u) << c.name;
        EXPECT_EQ(h.count("verify: none of the dictation is in the field"), c.nothingLanded ? 1u : 0u) << c.name;
    }
}

// Nothing landed: the dictation is left on the clipboard before the finish lets go of the
// clipboard hold, and the finish polish does not edit a field that never held it.
TEST(CursorDelivery, ADictationNoneOfWhichLandedIsKeptOnTheClipboardAndNotPolished) {
    // The pastes are sent and complete normally but the field stays empty, so the loss comes to
    // light only in the check at the end.
    Harness h;
    auto ops = h.operations();
    h.pasteLands = false;
    h.live.verifyReadWithoutTheChunk = [] { return true; };
    std::vector<std::string> kept;
    // Starts at -1, which no finish count can be. The 0 expected below therefore means that the
    // text was kept, and that this happened before didFinish was reported.
    int finishedWhenKept = -1;
    ops.keepOnClipboard = [&](const std::string& text) {
        kept.push_back(text);
        finishedWhenKept = h.didFinish;
        return true;
    };
    // Polishing is switched on and has a working prepare step, so the skip logged at the end can
    // only come from the dictation not being in the field.
    ops.isFinishPolishEnabled = [] { return true; };
    ops.prepare = [](const std::string& text, const std::optional<std::string>&, std::function<void(Prepared)> done) {
        done(Prepared{text, std::nullopt});
    };
    h.make(ops);
    h.delivery->ingest("We need more time.");
    h.main.advance(1s);
    const auto outcome = h.finish("We need more time. Please send the report.");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->nothingLanded);
    EXPECT_TRUE(outcome->keptOnClipboard);
    EXPECT_EQ(kept, std::vector<std::string>{outcome->deliveredText});
    EXPECT_EQ(finishedWhenKept, 0);
    EXPECT_EQ(h.didFinish, 1);
    EXPECT_TRUE(h.has("finish polish skipped — none of the dictation is in the field")) << h.lines.size();
}

// The excess is the field length minus baseline and delivered characters. Up to 20 is ignored;
// above that it is flagged when the delivered text is shorter than four times the excess. With 100
// delivered, an excess of 25 passes (100 = 4 x 25) and 26 is flagged (100 < 104). An excess that
// the retried text plus 20 can account for is logged as the dictation's own duplicate and not
// flagged.
TEST(ForeignFieldContent, ThresholdsTable) {
    struct Case {
        int baseline, delivered, field;
        std::optional<int> retried;
        std::optional<std::int64_t> flagged;
        const char* logHead;
    } cases[] = {
        {0, 100, 120, std::nullopt, std::nullopt, nullptr},        // excess 20: ignored
        {0, 60, 81, std::nullopt, 21, "verify: foreign-content"},  // 21 examined, 60 < 84
        {0, 100, 125, std::nullopt, std::nullopt, nullptr},        // 100 = 4 x 25
        {0, 100, 126, std::nullopt, 26, "verify: foreign-content"},
        {10, 90, 130, 10, std::nullopt, "verify: self-duplicate"},  // 10 + 20 >= 30
        {10, 90, 131, 10, 31, "verify: foreign-content"},
        {10, 90, 131, 0, 31, "verify: foreign-content"},  // an empty retry is no retry
    };
    for (const auto& c : cases) {
        Harness h;
        h.makeRoles({.typed = std::string(static_cast<std::size_t>(c.delivered), 'd')});
        h.roles->ledger.setFieldBaseline(c.baseline);
        // Has exactly c.field characters, the last one a line break. The break is there for the
        // check further down that the logged line stays a single line whatever the field contains.
        h.field = std::string(static_cast<std::size_t>(c.field - 1), 'f') + "\n";
        std::optional<std::string> retried;
        // For 0 this makes a value that is present but empty, and the last row shows it is treated
        // like no retry: an excess of 31 stays flagged.
        if (c.retried) retried = std::string(static_cast<std::size_t>(*c.retried), 'r');
        h.roles->landing->flagForeignFieldContent(retried, [] {});
        EXPECT_EQ(h.roles->ledger.fieldPollutionExcess(), c.flagged) << c.field;
        if (c.logHead) {
            ASSERT_EQ(h.lines.size(), 1u) << c.field;
            EXPECT_TRUE(text::startsWith(h.lines[0], c.logHead)) << h.lines[0];
            EXPECT_EQ(h.lines[0].find('\n'), std::string::npos);
        } else {
            EXPECT_TRUE(h.lines.empty()) << c.field;
        }
    }
}

// --- Baseline and recoveries ----------------------------------------------------------------------

TEST(FieldRecovery, BaselineIsTakenOnceEvenWhenTheFirstReadFails) {
    Harness h;
    h.fieldReadable = false;
    h.makeRoles();
    // The baseline is asked for before each paste.
    auto paste = [](Harness& on, const std::string& unit) {
        // typeUnit enters the unit in the ledger first, and its result is what the guard pastes,
        // so the ledger and the paste cannot drift apart.
        on.roles->caret->pasteWithCaretGuard(on.roles->ledger.typeUnit(unit, "", false), [] {});
        on.main.runUntilIdle();
    };
    paste(h, "One");
    h.fieldReadable = true;
    h.field = "earlier";
    paste(h, " two");
    // The field is readable by the second paste, yet no baseline is taken from it. By then the
    // field may already hold dictated text, and counting that as earlier content would falsify the
    // later length comparisons.
    EXPECT_FALSE(h.roles->ledger.fieldBaselineChars());

    Harness title;
    auto ops = title.operations();
    title.live.readFocusedField = nullptr;
    // With no way to read the field, the length is taken from the window title: the part after the
    // colon, "abcd", has 4 characters, which is the baseline expected below.
    title.live.frontmostWindowTitle = [] { return std::optional<std::string>("orvel-field:abcd"); };
    title.makeRoles(ops);
    paste(title, "One");
    EXPECT_EQ(title.roles->ledger.fieldBaselineChars(), std::optional<std::int64_t>(4));
}

// A field counts as reset when it is small in itself and small against what was expected. With 20
// characters the expected length must reach 160, eight times as much, so 159 fails the ratio. With
// 21 characters the floor fails, though 400 is more than eight times 21.
TEST(FieldRecovery, ResetGatesTable) {
    struct Case {
        int fieldChars, expectedChars;
        bool reset;
        std::vector<std::string> logged;
    } cases[] = {
        {0,
         5,
         true,
         {"deliver: field reset detected fieldChars=0 expected≈5 — resynced, pending sentence delivered fresh",
          "deliver: resync paste chars=5 pasted"}},
        {20,
         160,
         true,
         {"deliver: field reset detected fieldChars=20 expected≈160 — resynced, pending sentence delivered fresh",
          "deliver: resync paste chars=5 pasted"}},
        {20,
         159,
         false,
         {"field reset check: not a reset (fieldChars=20 expected=159 — ratio gate failed); today's behaviour stands",
          "field watcher: shrink fieldChars=20 expected=159 (below reset threshold — no resync)"}},
        {21,
         400,
         false,
         {"field reset check: not a reset (fieldChars=21 expected=400 — floor gate failed); today's behaviour stands",
          "field watcher: shrink fieldChars=21 expected=400 (below reset threshold — no resync)"}},
    };
    for (const auto& c : cases) {
        Harness h;
        // A dictation under way, its mark held, its baseline taken at its first paste.
        h.makeRoles({.typed = "earlier text " + std::string(static_cast<std::size_t>(c.expectedChars), 'e'),
                     .heldMark = ".",
                     .baselineTaken = true});
        h.field = std::string(static_cast<std::size_t>(c.fieldChars), 'f');
        std::optional<bool> result;
        h.roles->recovery->resyncToFieldIfExternallyReset(std::string(static_cast<std::size_t>(c.expectedChars), 'e'),
                                                          "Next", [&](bool r) { result = r; });
        h.main.runUntilIdle();
        // An optional without a value equals neither true nor false, so this also fails if the
        // callback was not called.
        EXPECT_EQ(result, c.reset);
        EXPECT_EQ(h.lines, c.logged);
        if (c.reset) {
            // After a reset the ledger takes over what the field holds and continues from there;
            // the text typed before is dropped from it. The pending "Next" goes out with the held
            // full stop, which makes the 5 characters of the logged resync paste.
            EXPECT_EQ(h.roles->ledger.deliveredText(),
                      std::string(static_cast<std::size_t>(c.fieldChars), 'f') + "Next.");
            EXPECT_EQ(h.pastes, (std::vector<std::string>{"Next."}));
            EXPECT_EQ(h.roles->ledger.fieldBaselineChars(), std::optional<std::int64_t>(0));
        }
    }
}

// The field went back to an earlier state of the typed text. If it is a strict beginning of the
// ledger, the gap is filled and the pending text follows: from "On" the missing "e." is typed
// before " Two new.". If it is not, nothing is pasted, because there is no known place to continue
// from.
TEST(FieldRecovery, RollbackTable) {
    struct Case {
        const char* field;
        const char* typed;  // nullptr: refused
    } cases[] = {
        {"One. Two", " polished."},    // the field still holds 3 characters of expected (" Tw" + "o")
        {"One.", " Two new."},         // lost exactly expected: pending typed whole
        {"On", "e. Two new."},         // lost earlier text too: it is typed again, then pending
        {"One. Two three.", nullptr},  // equal to the ledger: not a strict beginning
        {"Uno", nullptr},              // not a beginning at all
    };
    for (const auto& c : cases) {
        Harness h;
        h.makeRoles({.typed = "One. Two three."});
        h.field = c.field;
        std::optional<bool> result;
        // In the first row the field still ends in " Two", the words the pending text starts with.
        // Typing the pending text whole would double them, so only " polished." goes out.
        const std::string pending = std::string(c.field) == "One. Two" ? " Two polished." : " Two new.";
        h.roles->recovery->recoverRolledBackField(" Two three.", pending, [&](bool r) { result = r; });
        h.main.runUntilIdle();
        ASSERT_TRUE(result);
        if (!c.typed) {
            EXPECT_FALSE(*result) << c.field;
            EXPECT_TRUE(h.pastes.empty());
            continue;
        }
        EXPECT_TRUE(*result) << c.field;
        EXPECT_EQ(h.pastes, (std::vector<std::string>{c.typed})) << c.field;
        // The ledger ends up equal to the real field, without the words that were rolled back.
        // Later comparisons with the field depend on this.
        EXPECT_EQ(h.roles->ledger.deliveredText(), std::string(c.field) + c.typed);
    }
}

// The salvage is the end of the ledger that the field no longer has. At 19 characters nothing
// happens; from 20 on it is pasted back and left on the clipboard for 60 s, after which the
// earlier content returns unless the user has copied something else.
TEST(FieldRecovery, ClipboardFallbackStagesTheSalvageAndGivesTheEarlierClipboardBack) {
    struct Case {
        int missing;
        bool staged;
        bool userCopies;
    } cases[] = {{19, false, false}, {20, true, false}, {20, true, true}};
    for (const auto& c : cases) {
        Harness h;
        auto board = std::make_shared<delivery::InMemoryPasteboard>();
        board->simulateExternalCopy("user's own words");
        auto ops = h.operations();
        ops.clipboard.board = board;
        std::vector<std::string> restoreAsked;
        h.live.restoreSalvage = [&](const std::string& salvage, std::function<void(std::optional<std::string>)> done) {
            restoreAsked.push_back(salvage);
            done(std::nullopt);  // the paste-back could not be confirmed
        };
        // A value the callback cannot deliver as a length, so a callback that did not run is not
        // mistaken for one that reported zero.
        std::int64_t fallbackChars = -1;
        h.events.onClipboardFallback = [&](std::int64_t n) { fallbackChars = n; };
        h.makeRoles(ops, {.typed = "Start." + std::string(static_cast<std::size_t>(c.missing), 'm')});
        h.field = "Start.";
        std::optional<bool> result;
        h.roles->recovery->stageClipboardFallback("mm", "pp", [&](bool r) { result = r; });
        h.main.runUntilIdle();
        // False in all three runs: staging the salvage does not put the pending text into the
        // field, so the caller must not treat the unit as delivered.
        EXPECT_EQ(result, false);
        if (!c.staged) {
            EXPECT_TRUE(h.lines.empty());
            EXPECT_EQ(board->plainString(), std::optional<std::string>("user's own words"));
            continue;
        }
        const std::string salvage(static_cast<std::size_t>(c.missing), 'm');
        // The salvage is all the missing text, worked out from ledger and field; neither of the
        // two texts passed to the call is part of it.
        EXPECT_EQ(restoreAsked, (std::vector<std::string>{salvage}));
        EXPECT_EQ(fallbackChars, c.missing);
        EXPECT_EQ(h.roles->ledger.deliveredText(), "Start." + salvage);  // ledger unchanged
        EXPECT_EQ(board->plainString(), std::optional<std::string>(salvage));
        if (c.userCopies) board->simulateExternalCopy("copied meanwhile");
        // One second short of the 60. The next advance crosses it, and a copy made by the user in
        // between must survive that moment.
        h.main.advance(59s);
        EXPECT_NE(board->plainString(), std::optional<std::string>("user's own words"));
        h.main.advance(1s);
        EXPECT_EQ(board->plainString(),
                  std::optional<std::string>(c.userCopies ? "copied meanwhile" : "user's own words"));
    }
}

// During a streamed dictation the board holds the dictation's last unit and the user's clipboard is
// in the dictation's clipboard hold: the salvage stays on the board for its time, even after the
// dictation ended, and then the clipboard from before the dictation comes back, not the unit.
TEST(FieldRecovery, TheClipboardFallbackGivesBackTheClipboardFromBeforeTheDictation) {
    for (const bool userCopies : {false, true}) {
        SCOPED_TRACE(userCopies ? "the user copied meanwhile" : "the salvage untouched");
        orvel::testsupport::Rig rig;
        rig.userCopies("user's own words");
        // Taken as whole clipboard items and not as a string, so the comparison at the end covers
        // what the user had in full.
        const auto users = delivery::CursorPaster::captureItems(*rig.board);
        delivery::StreamingClipboardHold hold(rig.hold());
        StreamingCursorDelivery::Operations ops;
        testing::FieldScript live;
        live.paste = [&](const std::string& text, std::function<void()> done) {
            // The hold has to take the user's clipboard before the paste overwrites it, and it is
            // told of the write afterwards. With the order reversed, it would save the dictation's
            // own unit as the user's content.
            hold.beginIfNeeded(text);
            delivery::CursorPaster::pasteAtCursorAndWaitUntilPosted(text, false, rig.paster(), [&hold, done](auto) {
                hold.noteBoardWritten();
                done();
            });
        };
        std::string field;
        live.readFocusedField = [&](std::function<void(std::optional<std::string>)> done) { done(field); };
        // The salvage is pasted back at the end of the field, and stays on the board.
        live.restoreSalvage = [&](const std::string& salvage, std::function<void(std::optional<std::string>)> done) {
            // Goes through the real paster and without the hold, so this write replaces the unit
            // on the board. The text joins the field before the answer is given, and the answer is
            // the field as it then stands.
            delivery::CursorPaster::pasteAtCursorAndWaitUntilPosted(salvage, false, rig.paster(),
                                                                    [&, salvage, done](auto) {
                                                                        field += salvage;
                                                                        done(field);
                                                                    });
        };
        ops.clipboard.board = rig.board;
        ops.clipboard.handBacks = rig.handBacks;  // where the dictation's hold is noted
        ops.log = [&rig](const std::string& line) { rig.log.push_back(line); };
        Roles roles(rig.executor, testing::ScriptedField::make(live), ops, [](std::int64_t) {}, {});
        // The dictation's first unit goes out through the caret guard, as the delivery types it.
        roles.caret->pasteWithCaretGuard(roles.ledger.typeUnit("A first sentence that went into the field", "", false),
                                         [] {});
        rig.run(1);
        ASSERT_EQ(rig.board->plainString(), "A first sentence that went into the field");
        // Still a beginning of the ledger, with " sentence that went into the field" missing. That
        // is longer than the 20 characters a salvage needs.
        field = "A first";  // the field lost the end of what was typed
        std::optional<bool> result;
        roles.recovery->stageClipboardFallback("x", "y", [&](bool r) { result = r; });
        rig.run(1);
        ASSERT_EQ(result, false);
        const std::string salvage = " sentence that went into the field";
        EXPECT_EQ(field, "A first" + salvage);
        // Releasing the hold would normally be the moment the user's clipboard returns. The
        // salvage is still within its time here, so the return has to wait for it.
        hold.release();  // the dictation ends: its hold lets go
        if (userCopies) rig.userCopies("copied meanwhile");
        // Still inside the salvage's time; the run of 15 after it goes past the end.
        rig.run(50);
        EXPECT_EQ(rig.board->plainString(), userCopies ? "copied meanwhile" : salvage);
        rig.run(15);
        if (userCopies) {
            EXPECT_EQ(rig.board->plainString(), "copied meanwhile");
        } else {
            EXPECT_EQ(delivery::CursorPaster::captureItems(*rig.board), users);
        }
        // Checked in both runs, including the one where the user's clipboard did come back.
        EXPECT_FALSE(rig.logHas("clipboard fallback: earlier clipboard content given back"));
    }
}

// Despite the name of the call, a short broken remnant is repaired in the field itself and the
// clipboard is not needed. The field agrees with the ledger up to "One. " and then has "Twx" where
// the expected sentence began, so just that fragment is replaced.
TEST(FieldRecovery, BrokenFragmentIsReplacedInPlace) {
    Harness h;
    auto ops = h.operations();
    std::vector<std::string> replaced;
    h.live.replaceTail = [&](const std::string& oldTail, const std::string& newTail, const std::string&,
                             std::function<void(bool)> done) {
        replaced.push_back(oldTail + "->" + newTail);
        done(true);
    };
    h.makeRoles(ops, {.typed = "One. Two three four five six seven eight."});
    h.field = "One. Twx";
    std::optional<bool> result;
    h.roles->recovery->stageClipboardFallback("Two three four five six seven eight.", "Two, three.",
                                              [&](bool r) { result = r; });
    h.main.runUntilIdle();
    // True this time, because the pending text did reach the field and the caller has nothing left
    // to type.
    EXPECT_EQ(result, true);
    EXPECT_EQ(replaced, (std::vector<std::string>{"Twx->Two, three."}));
    // The ledger keeps the untouched beginning and takes the new tail, so it matches a field in
    // which the replacement succeeded.
    EXPECT_EQ(h.roles->ledger.deliveredText(), "One. Two, three.");
}

}  // namespace
}  // namespace orvel::livedelivery
