/*
 * Exercises the hold that keeps the user's clipboard across a stream of pasted units and gives it
 * back once. `beginIfNeeded` takes the checkpoint before the first unit overwrites the board,
 * `noteBoardWritten` records a write, and `release` schedules the restore after a delay worked out
 * from the last write or confirmed landing. Each test builds its own rig and reads the outcome
 * from the board, the ledger of pending hand-backs and the log.
 */
#include "app/delivery/streaming_clipboard_hold.h"

#include <gtest/gtest.h>

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "testsupport/fake_delivery.h"

namespace orvel::delivery {
namespace {

using testsupport::Rig;

class StreamingHold : public ::testing::Test {
protected:
    // One streamed unit as the live delivery pastes it: no hand-back of its own.
    static void pasteUnit(Rig& rig, StreamingClipboardHold& hold, const std::string& unit) {
        // Has to come before the paste: the checkpoint is read here, and afterwards the board
        // would hold the unit instead of the user's copy.
        hold.beginIfNeeded(unit);
        CursorPaster::pasteAtCursorAndWaitUntilPosted(unit, false, rig.paster(), [](CursorPaster::PasteResult) {});
        rig.run(0.15);
        hold.noteBoardWritten();
    }
};

// None of the dictation reached the field: it becomes the user's own copy, and the release gives
// nothing back over it, later either.
TEST_F(StreamingHold, ADictationKeptForTheUserIsNotReplacedByTheEarlierCopy) {
    Rig rig;
    rig.userCopies("mine");
    StreamingClipboardHold hold(rig.hold());
    pasteUnit(rig, hold, "First sentence. ");
    pasteUnit(rig, hold, "Second one.");
    ASSERT_TRUE(hold.keepForTheUser("First sentence. Second one."));
    // Longer than the default delay of 2 s; the 10 s after the release then give a late restore
    // time to show itself.
    rig.executor.advance(runtime::Seconds(3));
    hold.release();
    rig.run(10);
    EXPECT_EQ(rig.board->plainString(), std::optional<std::string>("First sentence. Second one."));
    EXPECT_TRUE(rig.board->string(ClipboardManager::deliberateCopyType).has_value());
    EXPECT_FALSE(rig.handBacks->pendingFor(rig.board->name()));
    EXPECT_EQ(rig.log.back(), "clipboard: restore withheld — the dictation is the user's copy now");
}

TEST_F(StreamingHold, ReleaseWithoutAnyPasteDoesNothing) {
    Rig rig;
    StreamingClipboardHold hold(rig.hold());
    hold.release();
    rig.run(10);
    EXPECT_TRUE(rig.log.empty());
    // No restore may be left waiting on the executor either.
    EXPECT_EQ(rig.executor.pendingDelayedCount(), 0u);
}

TEST_F(StreamingHold, OneCheckpointForTheWholeStreamAndOneHandBackAtTheEnd) {
    Rig rig;
    rig.userCopies("mine");
    // Whole items are compared, not just the text, so a restore that lost the html form would fail
    // below.
    const auto users = CursorPaster::captureItems(*rig.board);
    StreamingClipboardHold hold(rig.hold());
    pasteUnit(rig, hold, "First sentence. ");
    pasteUnit(rig, hold, "Second one.");
    // Two units were pasted and the log has one line, so the second `beginIfNeeded` took no new
    // checkpoint. The 15 bytes are 11 of html and 4 of plain text.
    EXPECT_EQ(rig.log, std::vector<std::string>{"clipboard: checkpoint taken enabled=true items=1 types=2 bytes=15 "
                                                "access=allow captured=[text/html:11, text/plain:4]"});
    rig.executor.advance(runtime::Seconds(3));  // last write 3 s ago, no confirmation: due at once
    hold.release();
    EXPECT_EQ(rig.log.back(),
              "clipboard: restore requested enabled=true items=1 types=2 write=[text/html:11, text/plain:4] "
              "restoreIn=0.00s");
    EXPECT_TRUE(rig.handBacks->pendingFor(rig.board->name()));
    // Even a restore due at once runs on the executor and not inside `release`, so it needs this
    // step.
    rig.run(0.01);
    EXPECT_EQ(CursorPaster::captureItems(*rig.board), users);
    rig.executor.advance(runtime::Seconds(1));
    EXPECT_FALSE(rig.handBacks->pendingFor(rig.board->name())) << "the restore check finished it";
}

TEST_F(StreamingHold, RestoreTiming) {
    struct Case {
        const char* name;
        std::optional<double> delaySetting;
        double confirmedBeforeRelease;  // < 0: no confirmation
        double writeBeforeRelease;
        const char* suffix;
    };
    // The delay counts from the last write, or is a shorter 0.25 s from a confirmed landing: 0.25
    // - 0.1 = 0.15 and 2 - 0.5 = 1.50, while 2 - 3 is cut to 0. A setting of 0.1 still waits 0.25.
    const Case cases[] = {
        {"confirmed 0.1 s ago", std::nullopt, 0.1, 0.5, " restoreIn=0.15s"},
        {"written 3 s ago", std::nullopt, -1, 3.0, " restoreIn=0.00s"},
        {"written 0.5 s ago", std::nullopt, -1, 0.5, " restoreIn=1.50s"},
        {"short delay setting", 0.1, -1, 0.0, " restoreIn=0.25s"},
    };
    for (const auto& c : cases) {
        Rig rig;
        if (c.delaySetting) rig.defaults->set("clipboardRestoreDelay", *c.delaySetting);
        rig.userCopies("mine");
        StreamingClipboardHold hold(rig.hold());
        pasteUnit(rig, hold, "unit");
        if (c.confirmedBeforeRelease >= 0) {
            // The wait is split so that both ages are right at the release: 0.4 s, the
            // confirmation, then 0.1 s, which makes the write 0.5 s old.
            rig.executor.advance(runtime::Seconds(c.writeBeforeRelease - c.confirmedBeforeRelease));
            hold.noteLandingConfirmed();
            rig.executor.advance(runtime::Seconds(c.confirmedBeforeRelease));
        } else {
            rig.executor.advance(runtime::Seconds(c.writeBeforeRelease));
        }
        hold.release();
        const std::string& line = rig.log.back();
        // Only the end of the line is compared, where the delay stands.
        EXPECT_EQ(line.substr(line.size() - std::string(c.suffix).size()), c.suffix) << c.name << ": " << line;
    }
}

TEST_F(StreamingHold, PasteStillUnaccountedForWaitsTheFullDelayFromRelease) {
    Rig rig;
    rig.userCopies("mine");
    StreamingClipboardHold hold(rig.hold());
    pasteUnit(rig, hold, "unit one");
    hold.beginIfNeeded("unit two");  // no noteBoardWritten follows
    // Stands for the second unit reaching the board without the hold being told. With that write
    // unaccounted for, the log names no restoreIn and the full 2 s run from the release: the unit
    // is there at 1.9 s and gone by 2.1 s.
    rig.board->simulateExternalCopy("unit two");
    hold.release();
    EXPECT_EQ(rig.log.back(),
              "clipboard: restore requested enabled=true items=1 types=2 write=[text/html:11, text/plain:4]");
    rig.executor.advance(runtime::Seconds(1.9));
    EXPECT_EQ(rig.board->plainString(), "unit two");
    rig.executor.advance(runtime::Seconds(0.2));
    EXPECT_EQ(rig.board->plainString(), "mine");
}

// A holder that stopped answering is not read at the first streamed paste: nothing is captured
// and nothing is written back over the streamed text.
TEST_F(StreamingHold, ASilentHolderIsNotReadAndNothingIsGivenBack) {
    Rig rig;
    rig.userCopies("mine");
    rig.board->setHolderSilent(true);
    const int readsBefore = rig.board->itemReads();
    StreamingClipboardHold hold(rig.hold());
    hold.beginIfNeeded("unit");
    // An equal count shows that the hold learned of the silence without asking for the items.
    EXPECT_EQ(rig.board->itemReads(), readsBefore);
    ASSERT_FALSE(rig.log.empty());
    EXPECT_EQ(rig.log[0],
              "clipboard: checkpoint taken enabled=false items=0 types=0 bytes=0 access=allow HOLDER-SILENT (not read, "
              "nothing to give back)");
    EXPECT_TRUE(hold.couldNotKeepTheUsersClipboard());

    Rig answering;
    answering.userCopies("mine");
    StreamingClipboardHold kept(answering.hold());
    kept.beginIfNeeded("unit");
    EXPECT_FALSE(kept.couldNotKeepTheUsersClipboard());
}

TEST_F(StreamingHold, SettingOffAndEmptyBoardGiveNothingBack) {
    Rig off;
    off.defaults->set("restoreClipboardAfterPaste", false);
    off.userCopies("mine");
    StreamingClipboardHold offHold(off.hold());
    pasteUnit(off, offHold, "unit");
    // The checkpoint has 0 items although the board held `mine`. The release still logs a request,
    // but it has nothing to write, so the unit stays.
    offHold.release();
    EXPECT_EQ(off.log, (std::vector<std::string>{
                           "clipboard: checkpoint taken enabled=false items=0 types=0 bytes=0 access=allow",
                           "clipboard: restore requested enabled=false items=0 types=0 restoreIn=2.00s"}));
    off.run(5);
    EXPECT_EQ(off.board->plainString(), "unit");

    Rig empty;
    StreamingClipboardHold emptyHold(empty.hold());
    pasteUnit(empty, emptyHold, "unit");
    EXPECT_EQ(empty.log[0],
              "clipboard: checkpoint taken enabled=true items=0 types=0 bytes=0 access=allow NOTHING-CAPTURED");
    // Unlike with the setting off, an empty capture ends here: the restore is logged as skipped
    // and no timer is started.
    emptyHold.release();
    EXPECT_EQ(empty.log[1],
              "clipboard: restore SKIPPED no data was captured at the first paste (access=allow): there is nothing to "
              "give back, and writing nothing would clear what is there (ticket 271)");
    EXPECT_EQ(empty.executor.pendingDelayedCount(), 0u);
}

TEST_F(StreamingHold, BoardWriteBookkeeping) {
    Rig rig;
    StreamingClipboardHold hold(rig.hold());
    // Before the first write the answer is nullopt, not 0.
    EXPECT_FALSE(hold.millisecondsSinceBoardWrite());
    pasteUnit(rig, hold, "unit");
    rig.executor.advance(runtime::Seconds(0.2504));
    // 250.4 ms is given as a whole 250. The 0.15 s inside `pasteUnit` is not in it, because the
    // count starts at `noteBoardWritten`.
    EXPECT_EQ(hold.millisecondsSinceBoardWrite(), 250);
    // A paste that did not change the board leaves the bookkeeping as it was.
    hold.beginIfNeeded("again");
    hold.noteBoardWritten();
    EXPECT_EQ(hold.millisecondsSinceBoardWrite(), 250);
}

TEST_F(StreamingHold, UserCopyAfterTheLastUnitIsKept) {
    Rig rig;
    rig.userCopies("mine");
    StreamingClipboardHold hold(rig.hold());
    pasteUnit(rig, hold, "unit");
    // Comes after `noteBoardWritten`, so the board no longer holds the stream's last write, and
    // the restore must leave it alone.
    rig.userCopies("his new copy");
    hold.release();
    rig.run(5);
    EXPECT_EQ(rig.board->plainString(), "his new copy");
}

}  // namespace
}  // namespace orvel::delivery
