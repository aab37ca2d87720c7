/*
 * Checks three guards around pasting into the application a dictation was bound to: the last look
 * at who is in front as the chord goes out, the memo of a field that could not be read, and the
 * record of the user's input. The key-press tests go through Guarded, which feeds scripted
 * frontmost pids to pasteOnce and gathers posted events, log lines and the result in one place.
 * The other two tests pass in or step their own times, so neither has to wait.
 */
#include "app/delivery/bound_app_key_press.h"

#include <gtest/gtest.h>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/user_input_watch.h"
#include "testsupport/fake_delivery.h"

namespace orvel::delivery {
namespace {

using testsupport::Rig;

// Fill frontmostAnswers before calling paste: the index is clamped to size() - 1, so at least one
// answer is needed. The callbacks capture this, so the object must stay where it is until paste
// has returned.
struct Guarded {
    Rig rig;
    std::vector<std::optional<std::int32_t>> frontmostAnswers;  // one per query, last one repeats
    int queries = 0;
    std::optional<bool> result;

    void paste(const std::string& text, std::int32_t bound) {
        auto frontmost = [this]() -> std::optional<std::int32_t> {
            // The count goes on past the end of the list: with {42, 7}, successive calls get 42,
            // 7, 7.
            const auto i = std::min<std::size_t>(queries++, frontmostAnswers.size() - 1);
            return frontmostAnswers[i];
        };
        auto bundleOf = [](std::int32_t pid) -> std::optional<std::string> {
            if (pid == 7) return std::string("org.example.Chat");
            return std::nullopt;
        };
        BoundAppKeyPress::pasteOnce(
            text, bound, rig.paster(), frontmost, bundleOf, [this](const std::string& l) { rig.log.push_back(l); },
            [this](bool r) { result = r; });
        // Runs what pasteOnce left on the executor, so that result, log and posted are settled
        // when the test reads them.
        rig.run(0.2);
    }
};

TEST(BoundAppKeyPress, FirstKeyEventDecidesForTheWholeChord) {
    Guarded inFront;
    inFront.frontmostAnswers = {42};
    inFront.paste("hello", 42);
    EXPECT_EQ(inFront.rig.posted.size(), 4u);
    EXPECT_EQ(inFront.result, true);
    EXPECT_TRUE(inFront.rig.log.empty());

    Guarded changedMidChord;
    changedMidChord.frontmostAnswers = {42, 7};
    changedMidChord.paste("hello", 42);
    EXPECT_EQ(changedMidChord.rig.posted.size(), 4u) << "a later change does not split the chord";
    // One query means the 7 was never asked for: the 42 given at the first event covered the other
    // three.
    EXPECT_EQ(changedMidChord.queries, 1);
}

TEST(BoundAppKeyPress, WithheldChordIsLoggedAndLeavesTheTextOnTheBoard) {
    struct Case {
        std::optional<std::int32_t> frontmost;
        const char* line;
    };
    // Pid 7 is the one bundleOf can name. Pid 9 is in front too but has no bundle, so its line
    // reads "none", the same as with nobody in front.
    const Case cases[] = {
        {7,
         "deliver: ⌘V withheld at the key press — org.example.Chat came to the front after the gate (chars=8, "
         "ticket 429)"},
        {std::nullopt,
         "deliver: ⌘V withheld at the key press — none came to the front after the gate (chars=8, ticket 429)"},
        {9, "deliver: ⌘V withheld at the key press — none came to the front after the gate (chars=8, ticket 429)"},
    };
    for (const auto& c : cases) {
        Guarded g;
        g.frontmostAnswers = {c.frontmost};
        // The chars=8 in the log counts characters, not bytes: five letters, a space and two
        // Chinese characters, which make 12 bytes in UTF-8.
        g.paste("hello 你好", 42);
        EXPECT_TRUE(g.rig.posted.empty());
        EXPECT_EQ(g.result, false);
        EXPECT_EQ(g.rig.log, std::vector<std::string>{c.line});
        EXPECT_EQ(g.rig.board->plainString(), "hello 你好");
        EXPECT_FALSE(g.rig.board->string("com.orvelapp.orvel.PasteSession")) << "no hand-back on this path";
    }
}

// In both halves 7 is in front while the paste is bound to 42, so a guard that was reached would
// withhold the chord and log it.
TEST(BoundAppKeyPress, NoKeyEventMeansThePastersOwnAnswer) {
    Guarded untrusted;
    untrusted.rig.trusted = false;
    untrusted.frontmostAnswers = {7};
    untrusted.paste("x", 42);
    EXPECT_EQ(untrusted.result, false);
    EXPECT_TRUE(untrusted.rig.log.empty());

    Guarded script;
    script.rig.defaults->set("pasteMethod", "appleScript");
    script.frontmostAnswers = {7};
    script.paste("x", 42);
    EXPECT_EQ(script.result, true) << "the script runner does not pass through the guard";
}

TEST(BlindFieldMemo, RemembersABlindFieldForFiveSecondsInclusive) {
    BlindFieldMemo memo;
    const runtime::WallTime t0 = std::chrono::system_clock::now();
    auto after = [&](double s) {
        return t0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(runtime::Seconds(s));
    };
    memo.noteBlind(42, t0);
    EXPECT_TRUE(memo.isKnownBlind(42, after(5.0)));
    EXPECT_FALSE(memo.isKnownBlind(42, after(5.01)));
    // A moment before the note does not count as known, so a wall clock set back cannot stretch
    // the five seconds.
    EXPECT_FALSE(memo.isKnownBlind(42, after(-0.5)));
    EXPECT_FALSE(memo.isKnownBlind(43, after(1)));
    EXPECT_FALSE(memo.isKnownBlind(std::nullopt, after(1)));
    memo.clear();
    EXPECT_FALSE(memo.isKnownBlind(42, after(1)));

    testsupport::FakeDesktop desktop;
    desktop.bringToFront(1, "self", nullptr);
    EXPECT_FALSE(BlindFieldMemo::currentFrontmostPID(desktop)) << "this application in front";
    desktop.bringToFront(42, "other", nullptr);
    EXPECT_EQ(BlindFieldMemo::currentFrontmostPID(desktop), 42);
}

// A key is judged on the steady clock: one pressed after the wall clock was stepped back still
// counts as after the start.
TEST(UserInputWatch, ActedAtOrAfterTheGivenMomentWhateverTheWallClockDoes) {
    auto clock = std::make_shared<runtime::ManualClock>();
    UserInputWatch watch(clock);
    const runtime::SteadyTime start = clock->steadyNow();
    EXPECT_FALSE(watch.acted(start));
    clock->advance(std::chrono::seconds(1));
    // Wall time now lies about an hour before start while steady time is one second after it; a
    // watch that compared wall times would fail the next check.
    clock->setNow(clock->now() - std::chrono::hours(1));
    watch.noteInput();
    EXPECT_TRUE(watch.acted(start));
    EXPECT_EQ(watch.lastInput(), clock->steadyNow());
    EXPECT_FALSE(watch.acted(clock->steadyNow() + std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace orvel::delivery
