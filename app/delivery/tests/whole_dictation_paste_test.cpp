/*
 * Checks the paste of a dictation in one piece: the decision it logs, the hand-back it registers
 * in the ledger, and what the board holds once a restore has had time to run. The paste and the
 * later restore run on the same executor, so the tests advance it by seconds and look at the board
 * again. Log lines are read by index, so their order is part of what is checked.
 */
#include "app/delivery/whole_dictation_paste.h"

#include <gtest/gtest.h>

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "testsupport/fake_delivery.h"

namespace orvel::delivery {
namespace {

using testsupport::kSourceID;
using testsupport::Rig;
using Behavior = ClipboardAccess::Behavior;

class WholeDictation : public ::testing::Test {
protected:
    static std::optional<CursorPaster::PasteResult> paste(Rig& rig, const std::string& text) {
        // Stays empty if the callback has not run after the 0.2 s below, which are enough for the
        // chord but leave the hand-back pending. The bool that `WholeDictationPaste::paste`
        // returns is dropped here.
        std::optional<CursorPaster::PasteResult> result;
        WholeDictationPaste::paste(text, rig.hold(), [&](CursorPaster::PasteResult r) { result = r; });
        rig.run(0.2);
        return result;
    }
};

TEST_F(WholeDictation, DecisionLineCheckpointAndRegistration) {
    struct Case {
        const char* name;
        bool setting;
        bool boardHasContent;
        Behavior behavior;
        const char* line;
        bool registered;
    };
    // A hand-back is registered only with the setting on, content on the board and access allow.
    // Under deny and standard the board's shape is not read and the ledger stays empty, yet the
    // paste itself is posted in every row.
    const Case cases[] = {
        {"readable board", true, true, Behavior::allow,
         "clipboard: whole-dictation paste items=1 types=2 access=allow restore by CursorPaster", true},
        {"empty board", true, false, Behavior::allow,
         "clipboard: whole-dictation paste items=0 types=0 access=allow restore SKIPPED (no data readable to give "
         "back)",
         false},
        {"setting off", false, true, Behavior::allow,
         "clipboard: whole-dictation paste items=1 types=2 access=allow restore off (setting): clipboard keeps the "
         "dictated text",
         false},
        {"access denied", true, true, Behavior::deny,
         "clipboard: whole-dictation paste shape not read access=deny restore by CursorPaster", false},
        {"access standard", true, true, Behavior::standard,
         "clipboard: whole-dictation paste shape not read access=standard restore by CursorPaster", false},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.defaults->set("restoreClipboardAfterPaste", c.setting);
        rig.behavior = c.behavior;
        if (c.boardHasContent) rig.userCopies("mine");
        EXPECT_EQ(paste(rig, "dictated"), CursorPaster::PasteResult::posted) << c.name;
        ASSERT_EQ(rig.log.size(), 1u) << c.name;
        EXPECT_EQ(rig.log[0], c.line) << c.name;
        EXPECT_EQ(rig.handBacks->pendingFor(rig.board->name()).has_value(), c.registered) << c.name;
        // Past the restore delay: a registered hand-back has been finished by now, and an
        // unregistered one has had time to log a stray line.
        rig.executor.advance(runtime::Seconds(3));
        if (c.registered) {
            EXPECT_EQ(rig.log.size(), 2u) << c.name << ": the restore check ran";
            EXPECT_FALSE(rig.handBacks->pendingFor(rig.board->name())) << c.name << ": finished";
        } else {
            EXPECT_EQ(rig.log.size(), 1u) << c.name << ": no restore check";
        }
    }
}

// A clipboard holder that stopped answering is never read (each read would wait on it): the
// dictation is pasted, nothing is registered to hand back, and the caller learns it could not be.
TEST_F(WholeDictation, ASilentHolderIsNotReadAndNothingIsHandedBack) {
    Rig rig;
    rig.defaults->set("restoreClipboardAfterPaste", true);
    rig.userCopies("mine");
    rig.board->setHolderSilent(true);
    const int readsBefore = rig.board->itemReads();
    std::optional<CursorPaster::PasteResult> result;
    // False concerns the hand-back alone; the callback still reports the chord as posted.
    EXPECT_FALSE(WholeDictationPaste::paste("dictated", rig.hold(), [&](CursorPaster::PasteResult r) { result = r; }));
    rig.run(0.2);
    EXPECT_EQ(result, CursorPaster::PasteResult::posted);
    EXPECT_EQ(rig.board->itemReads(), readsBefore + 1);  // only the paster's own read-back of its text
    ASSERT_FALSE(rig.log.empty());
    EXPECT_EQ(rig.log[0],
              "clipboard: whole-dictation paste — the clipboard's holder does not answer, not read, nothing to give "
              "back");
    EXPECT_FALSE(rig.handBacks->pendingFor(rig.board->name()));
    rig.executor.advance(runtime::Seconds(5));
    EXPECT_EQ(rig.board->plainString(), "dictated");
}

TEST_F(WholeDictation, SettingOffLeavesTheDictatedTextOnTheBoard) {
    Rig rig;
    rig.defaults->set("restoreClipboardAfterPaste", false);
    rig.userCopies("mine");
    paste(rig, "dictated");
    // Time enough for a restore to have replaced the text, had one been scheduled.
    rig.executor.advance(runtime::Seconds(5));
    EXPECT_EQ(rig.board->plainString(), "dictated");
}

TEST_F(WholeDictation, TwoDictationsASecondApartGiveTheUsersClipboardBack) {
    Rig rig;
    rig.userCopies("mine");
    const auto users = CursorPaster::captureItems(*rig.board);
    paste(rig, "first dictation");
    // With the 0.2 s inside `paste`, the second dictation starts 1 s after the first, while the
    // first hand-back is pending and the board holds dictated text.
    rig.executor.advance(runtime::Seconds(0.8));
    paste(rig, "second dictation");
    // The 5 types are those of the first dictation's item. What goes back in the end is the
    // inherited checkpoint, as the comparison with `users` shows.
    EXPECT_EQ(rig.log[1], "clipboard: whole-dictation paste items=1 types=5 access=allow restore by CursorPaster");
    EXPECT_EQ(rig.log[2],
              "clipboard: whole-dictation checkpoint — INHERITED the previous dictation's checkpoint (the board "
              "held Orvel's own leftover)");
    rig.executor.advance(runtime::Seconds(4));
    EXPECT_EQ(CursorPaster::captureItems(*rig.board), users);
    EXPECT_FALSE(rig.handBacks->pendingFor(rig.board->name()));
}

TEST_F(WholeDictation, OwnLeftoverWithoutAPendingHandBackIsNotHandedBack) {
    Rig rig;
    PasteboardItem leftover;
    leftover.entries.emplace_back("text/plain", bytesOf("old dictation"));
    // This entry marks the item as Orvel's own; without it the text would look like something the
    // user copied.
    leftover.entries.emplace_back("org.nspasteboard.source", bytesOf(kSourceID));
    rig.board->simulateExternalWrite({leftover});
    paste(rig, "new dictation");
    // The leftover is counted, its text and its source mark making 2 types, but not kept: handing
    // it back would put the old dictation over the new one.
    EXPECT_EQ(rig.log[0],
              "clipboard: whole-dictation paste items=1 types=2 access=allow restore SKIPPED (no data readable to "
              "give back)");
    EXPECT_EQ(rig.log[1],
              "clipboard: whole-dictation checkpoint — board held only Orvel's own leftover: nothing of his to hand "
              "back");
    EXPECT_FALSE(rig.handBacks->pendingFor(rig.board->name()));
    rig.executor.advance(runtime::Seconds(5));
    EXPECT_EQ(rig.board->plainString(), "new dictation");
}

TEST_F(WholeDictation, HandBackIsRegisteredEvenWhenTheChordWasNotPosted) {
    Rig rig;
    // Makes the paster answer notPosted. The hand-back must not depend on the chord, or a failed
    // paste would cost the user his clipboard.
    rig.trusted = false;
    rig.userCopies("mine");
    EXPECT_EQ(paste(rig, "dictated"), CursorPaster::PasteResult::notPosted);
    EXPECT_TRUE(rig.handBacks->pendingFor(rig.board->name()));
    rig.executor.advance(runtime::Seconds(3));
    EXPECT_EQ(rig.board->plainString(), "mine");
}

TEST_F(WholeDictation, UserCopyAfterThePasteIsNeverOverwritten) {
    Rig rig;
    rig.userCopies("mine");
    paste(rig, "dictated");
    // The user copies 1.2 s after the paste began; a restore that comes due in the 4 s below has
    // to notice the changed board and write nothing.
    rig.executor.advance(runtime::Seconds(1));
    rig.userCopies("copied after the dictation");
    rig.executor.advance(runtime::Seconds(4));
    EXPECT_EQ(rig.board->plainString(), "copied after the dictation");
}

}  // namespace
}  // namespace orvel::delivery
