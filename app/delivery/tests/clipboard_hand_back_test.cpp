/*
 * Exercises how the user's clipboard comes back after a dictation has been pasted over it. A paste
 * leaves a checkpoint pending in the ledger; from there it is restored after a delay, written back
 * early at quit, or inherited by the next dictation that finds the application's own text on the
 * board. The restore verifier then looks at the board 0.5 s after the hand-back was due and may
 * write the checkpoint again. These paths hang on telling the application's own text from the
 * user's, so ownership, blankness and the log summaries are tested first. Time moves only when a
 * test runs or advances its Rig.
 */
#include <gtest/gtest.h>

#include "app/delivery/clipboard_access.h"
#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/internal/orvel_board_ownership.h"
#include "app/delivery/paste_method.h"
#include "app/delivery/whole_dictation_paste.h"
#include "testsupport/fake_delivery.h"

namespace orvel::delivery {
namespace {

using testsupport::kSourceID;
using testsupport::Rig;
using Behavior = ClipboardAccess::Behavior;

// Entries keep the order given, which matters where a test compares whole captures with the board.
PasteboardItem item(std::vector<std::pair<std::string, std::string>> pairs) {
    PasteboardItem out;
    for (auto& [type, data] : pairs) out.entries.emplace_back(type, bytesOf(data));
    return out;
}

// The smallest board that counts as the application's own: one item with text and its source
// marker, and no deliberate-copy marker.
PasteboardItem ownLeftover(const std::string& text) {
    return item({{"text/plain", text}, {"org.nspasteboard.source", kSourceID}});
}

// Holds no state: it groups the tests under one name, and each test builds its own Rig.
class HandBack : public ::testing::Test {};

TEST(OrvelBoardOwnership, OnlyASingleUnmarkedDeliveryOfThisApplicationIsOwned) {
    struct Case {
        const char* name;
        std::vector<PasteboardItem> items;
        std::optional<std::string> sourceID;
        bool owned;
    };
    // Each later case changes one thing about the owned board in the first. A second item or
    // another source may mean the user's content, and a wrong "owned" would let a later dictation
    // discard it instead of handing it back.
    const Case cases[] = {
        {"own delivery", {ownLeftover("x")}, kSourceID, true},
        {"plus a second item", {ownLeftover("x"), item({{"text/plain", "y"}})}, kSourceID, false},
        {"another source", {item({{"text/plain", "x"}, {"org.nspasteboard.source", "org.other"}})}, kSourceID, false},
        {"no source marker", {item({{"text/plain", "x"}})}, kSourceID, false},
        {"deliberate copy",
         {item({{"text/plain", "x"},
                {"org.nspasteboard.source", kSourceID},
                {"com.orvelapp.orvel.DeliberateCopy", "1"}})},
         kSourceID,
         false},
        {"no text", {item({{"org.nspasteboard.source", kSourceID}})}, kSourceID, false},
        {"unbundled host", {ownLeftover("x")}, std::nullopt, false},
        {"empty identifier", {item({{"text/plain", "x"}, {"org.nspasteboard.source", ""}})}, "", false},
    };
    for (const auto& c : cases) {
        InMemoryPasteboard board;
        board.simulateExternalWrite(c.items);
        EXPECT_EQ(OrvelBoardOwnership::holdsOrvelDelivery(board, c.sourceID), c.owned) << c.name;
    }
    // The content is the same as in the owned case, but it cannot be read. Ownership has to be
    // shown, so an unreadable board counts as not owned.
    InMemoryPasteboard unreadable;
    unreadable.simulateExternalWrite({ownLeftover("x")});
    unreadable.setItemsUnreadable(true);
    EXPECT_FALSE(OrvelBoardOwnership::holdsOrvelDelivery(unreadable, kSourceID));
}

TEST(ClipboardManager, DeliberateCopyIsTheUsersAndCarriesNoSourceWithoutAnIdentifier) {
    InMemoryPasteboard board;
    ASSERT_TRUE(ClipboardManager::copyDeliberately("keep me", board, kSourceID));
    EXPECT_EQ(board.string("com.orvelapp.orvel.DeliberateCopy"), "1");
    // The deliberate-copy marker decides here: the application wrote this text, yet it belongs to
    // the user and has to be handed back like any other copy.
    EXPECT_FALSE(OrvelBoardOwnership::holdsOrvelDelivery(board, kSourceID));

    ASSERT_TRUE(ClipboardManager::copyDeliberately("keep me", board, std::nullopt));
    EXPECT_FALSE(board.string("org.nspasteboard.source"));

    // With the text refused, the marker must be gone as well; a marker left alone would present a
    // board without text as a copy made for the user.
    board.refuseWritesOfType("text/plain");
    EXPECT_FALSE(ClipboardManager::copyDeliberately("keep me", board, kSourceID));
    EXPECT_FALSE(board.string("com.orvelapp.orvel.DeliberateCopy"));
}

// The restore check may write over a board judged blank, so whatever cannot be shown to be blank
// has to come out as false.
TEST(ClipboardAccess, BlankTestReadsTextOfKnownKindsOnly) {
    struct Case {
        const char* name;
        std::vector<PasteboardItem> items;
        bool blank;
    };
    // The explicit length 2 keeps the zero byte. Built from the literal alone, the string would
    // end after the first byte and would no longer be a UTF-16 space.
    const std::string utf16Space("\x20\x00", 2);
    // Markup is judged by what it would show: &nbsp; and a font table count as blank, while a
    // picture counts as content. An unknown type and an empty board are not blank either, since no
    // blank text was found there.
    const Case cases[] = {
        {"single space", {item({{"text/plain", " "}})}, true},
        {"empty datum", {item({{"text/plain", ""}})}, true},
        {"ideographic space and line break", {item({{"text/plain", "\u3000\n"}})}, true},
        {"text", {item({{"text/plain", " a "}})}, false},
        {"UTF-16 space", {item({{"text/plain;charset=utf-16", utf16Space}})}, true},
        {"HTML of spaces", {item({{"text/html", "<p>&nbsp; </p>"}})}, true},
        {"HTML with a picture", {item({{"text/html", "<p> <img src=\"a.png\"> </p>"}})}, false},
        {"RTF of spaces", {item({{"text/rtf", "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;} \\par }"}})}, true},
        {"RTF with a picture", {item({{"text/rtf", "{\\rtf1 {\\pict\\pngblip 89504e47}}"}})}, false},
        {"unknown type", {item({{"image/png", "\x89PNG"}})}, false},
        {"nothing on the board", {}, false},
    };
    for (const auto& c : cases) {
        InMemoryPasteboard board;
        board.simulateExternalWrite(c.items);
        EXPECT_EQ(ClipboardAccess::hasOnlyBlankReadableData(board), c.blank) << c.name;
    }
}

TEST(ClipboardAccess, ShapesAndTypeSummary) {
    const CapturedItems items = {
        {{"text/plain", bytesOf("abc")}, {"text/html", bytesOf("<b>abc</b>")}}, {}, {{"image/png", Bytes(5)}}};
    // Three items, the empty one included; 2 + 0 + 1 = 3 types; and 3 + 10 + 5 = 18 bytes.
    EXPECT_EQ(ClipboardAccess::shape(items), (ClipboardAccess::Shape{3, 3, 18}));
    // Types are sorted by name within an item, so HTML comes first although plain text was given
    // first. The empty item keeps its place, which leaves two spaces between the bars.
    EXPECT_EQ(ClipboardAccess::typeSummary(items), "text/html:10, text/plain:3 |  | image/png:5");
    EXPECT_EQ(ClipboardAccess::typeSummary({}), "");

    InMemoryPasteboard board;
    PasteboardItem partly;
    partly.entries.emplace_back("text/plain", bytesOf("a"));
    // A type that is announced but has no data. The live shape counts it, giving 1 item and 2
    // types, while the live summary leaves it out, so the two can differ for the same board.
    partly.entries.emplace_back("image/png", std::nullopt);
    board.simulateExternalWrite({partly});
    EXPECT_EQ(ClipboardAccess::liveShape(board), (ClipboardAccess::LiveShape{1, 2}));
    EXPECT_EQ(ClipboardAccess::liveTypeSummary(board), "text/plain:1");
}

TEST(ClipboardAccess, WholeDictationLogLine) {
    struct Case {
        // No value prints as "shape not read", which keeps a board that was not looked at apart
        // from one that was read and found empty, items=0 types=0.
        std::optional<ClipboardAccess::LiveShape> shape;
        Behavior behavior;
        bool setting;
        // When set, this wins over the setting: false with the setting on gives SKIPPED, and true
        // with the setting off still gives a restore. Without it the setting decides.
        std::optional<bool> override;
        const char* line;
    };
    const Case cases[] = {
        {ClipboardAccess::LiveShape{1, 3}, Behavior::allow, true, std::nullopt,
         "clipboard: whole-dictation paste items=1 types=3 access=allow restore by CursorPaster"},
        {std::nullopt, Behavior::deny, true, std::nullopt,
         "clipboard: whole-dictation paste shape not read access=deny restore by CursorPaster"},
        {ClipboardAccess::LiveShape{0, 0}, Behavior::allow, false, std::nullopt,
         "clipboard: whole-dictation paste items=0 types=0 access=allow restore off (setting): clipboard keeps the "
         "dictated text"},
        {ClipboardAccess::LiveShape{0, 0}, Behavior::allow, true, false,
         "clipboard: whole-dictation paste items=0 types=0 access=allow restore SKIPPED (no data readable to give "
         "back)"},
        {std::nullopt, Behavior::standard, false, true,
         "clipboard: whole-dictation paste shape not read access=standard restore by CursorPaster"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipboardAccess::wholeDictationLogLine(c.shape, c.behavior, c.setting, c.override), c.line);
}

TEST_F(HandBack, LedgerInheritsOnlyOverTheApplicationsOwnLeftover) {
    Rig rig;
    auto env = rig.hold();
    const CapturedItems users = {{{"text/plain", bytesOf("mine")}}};

    rig.board->simulateExternalWrite({ownLeftover("previous dictation")});
    // The token is kept until the end of the test, where it has become stale: the adjusted call
    // below takes this entry over.
    const std::string firstToken = rig.handBacks->record(*rig.board, users);
    // The fresh capture holds the previous dictation's text. Handing that back would lose "mine",
    // so the pending entry's items take its place and the entry leaves the ledger.
    auto [inherited, note] = rig.handBacks->adjusted({true, CursorPaster::captureItems(*rig.board)}, env);
    EXPECT_EQ(inherited.items, users);
    EXPECT_EQ(note, "INHERITED the previous dictation's checkpoint (the board held Orvel's own leftover)");
    EXPECT_FALSE(rig.handBacks->pendingFor(rig.board->name()));

    // Same board, but the entry is used up. The checkpoint stays enabled with no items, so the
    // earlier dictation's text is not handed back as if the user had copied it.
    auto [empty, emptyNote] = rig.handBacks->adjusted({true, CursorPaster::captureItems(*rig.board)}, env);
    EXPECT_TRUE(empty.enabled);
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(emptyNote, "board held only Orvel's own leftover: nothing of his to hand back");

    // The user's content, a disabled checkpoint, or a board that may not be read: unchanged.
    rig.userCopies("mine");
    rig.handBacks->record(*rig.board, users);
    const CursorPaster::ClipboardCheckpoint fresh{true, CursorPaster::captureItems(*rig.board)};
    // The board holds an unmarked copy, so the capture already is the user's content and the
    // pending entry has no say. An empty note means nothing was changed.
    EXPECT_FALSE(rig.handBacks->adjusted(fresh, env).second);
    rig.board->simulateExternalWrite({ownLeftover("x")});
    EXPECT_FALSE(rig.handBacks->adjusted({false, {}}, env).second);
    rig.behavior = Behavior::ask;
    // A new hold is taken after the behavior changed, so the ledger is asked under ask. It may not
    // look at the board then and cannot tell whose text is there.
    EXPECT_FALSE(rig.handBacks->adjusted({true, {}}, rig.hold()).second);
    EXPECT_TRUE(rig.handBacks->pendingFor(rig.board->name())) << "nothing was taken over";

    // finish with a stale token leaves the newer entry.
    rig.handBacks->finish(firstToken, *rig.board);
    // An earlier hand-back that finishes late must not drop the checkpoint a newer dictation still
    // depends on.
    EXPECT_TRUE(rig.handBacks->pendingFor(rig.board->name()));
}

// Quitting 1 s into the 2 s restore delay: the user's clipboard is written back before exit; a
// board the user wrote meanwhile is left alone; with nothing pending there is nothing to say.
TEST_F(HandBack, QuitWithinTheRestoreDelayHandsTheClipboardBackFirst) {
    for (const bool userCopiedMeanwhile : {false, true}) {
        Rig rig;
        rig.userCopies("mine");
        // Captured before the paste replaces the board, as the reference for the final comparison.
        // The copy has two types, hence types=2 in the line expected below.
        const CapturedItems users = CursorPaster::captureItems(*rig.board);
        WholeDictationPaste::paste("dictated", rig.hold(), [](CursorPaster::PasteResult) {});
        // Halfway through the 2 s delay: the paste is done and the restore is still pending, which
        // the next check confirms.
        rig.run(1.0);
        ASSERT_EQ(rig.board->plainString(), "dictated");
        if (userCopiedMeanwhile) rig.board->simulateExternalCopy("copied later");

        const auto line = rig.handBacks->handBackBeforeQuit(*rig.board, kSourceID);
        ASSERT_TRUE(line);
        if (userCopiedMeanwhile) {
            EXPECT_EQ(*line,
                      "clipboard: quit with a hand-back pending — the board holds other content now, nothing "
                      "written over it");
            EXPECT_EQ(rig.board->plainString(), "copied later");
        } else {
            EXPECT_EQ(*line,
                      "clipboard: handed back before quit — the pre-dictation content is back items=1 types=2 "
                      "written=[" +
                          ClipboardAccess::typeSummary(users) + "]");
            // Compares whole captures, so both types have to be back and not just the plain text.
            EXPECT_EQ(CursorPaster::captureItems(*rig.board), users);
        }
        // The first call used up the entry in both runs, even where it wrote nothing, so a second
        // call has nothing to report.
        EXPECT_FALSE(rig.handBacks->handBackBeforeQuit(*rig.board, kSourceID));
    }
}

// The restore check: what it finds 0.5 s after the hand-back was due, and what it does.
TEST_F(HandBack, RestoreCheckTable) {
    // Nothing in this test performs the restore. boardAtDue puts on the board what a restore left
    // behind, and the verifier is judged on how it reads that.
    const CapturedItems users = {{{"text/html", bytesOf("<b>mine</b>")}, {"text/plain", bytesOf("mine")}}};
    struct Case {
        const char* name;
        std::function<void(Rig&)> boardAtDue;    // what the board holds when the hand-back was due
        std::function<void(Rig&)> duringWindow;  // a write between 0.1 s and 0.5 s after that
        CapturedItems items;
        std::optional<std::string> expectLine;  // prefix of the deciding line, none: no decision line
        bool usersBack;
    };
    // Writes the same item again: the content does not change, only the fact that someone wrote.
    // The verifier has to stand down on that alone, since a writer active now may be the user.
    auto copyDuringWindow = [](Rig& r) { r.board->simulateExternalWrite({r.board->items()->front()}); };
    // Recovery is expected where the board holds nothing of the user's: empty, blank, the dictated
    // text or an earlier paste. Another copy stays as it is, and a checkpoint without data has
    // nothing to write back.
    const std::vector<Case> cases = {
        {"restore delivered",
         [&](Rig& r) {
             r.board->simulateExternalWrite({item({{"text/html", "<b>mine</b>"}, {"text/plain", "mine"}})});
         },
         nullptr, users, std::nullopt, true},
        {"nothing readable", [](Rig& r) { r.board->simulateExternalWrite({}); }, nullptr, users,
         "clipboard: recovery after a restore that did not deliver — the board held nothing readable", true},
        {"only the dictated text", [](Rig& r) { r.board->simulateExternalCopy("dictated"); }, nullptr, users,
         "clipboard: recovery after a restore that did not deliver — only our dictated text was there", true},
        {"dictated text rewritten in the window", [](Rig& r) { r.board->simulateExternalCopy("dictated"); },
         copyDuringWindow, users, "clipboard: verify stood down", false},
        {"own earlier paste", [](Rig& r) { r.board->simulateExternalWrite({ownLeftover("earlier")}); }, nullptr, users,
         "clipboard: recovery after a restore that did not deliver — only Orvel's own paste was there", true},
        {"own paste rewritten in the window", [](Rig& r) { r.board->simulateExternalWrite({ownLeftover("earlier")}); },
         copyDuringWindow, users, "clipboard: verify stood down", false},
        {"blank placeholder", [](Rig& r) { r.board->simulateExternalCopy(" "); }, nullptr, users,
         "clipboard: recovery after a restore that did not deliver — the board held only a blank placeholder", true},
        {"the user's new copy", [](Rig& r) { r.board->simulateExternalCopy("something new"); }, nullptr, users,
         std::nullopt, false},
        {"checkpoint without data", [](Rig& r) { r.board->simulateExternalWrite({}); }, nullptr, CapturedItems{{}},
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        bool finished = false;
        ClipboardRestoreVerifier::schedule(ClipboardAccess::shape(c.items), c.items, std::string("dictated"),
                                           rig.hold(), 2.0, [&] { finished = true; });
        rig.run(2.0);
        c.boardAtDue(rig);
        // Brings the time to 2.2 s, inside the window between 0.1 s and 0.5 s after the due
        // moment; the 0.3 s that follow reach the check at 2.5 s.
        rig.executor.advance(runtime::Seconds(0.2));
        if (c.duringWindow) c.duringWindow(rig);
        rig.executor.advance(runtime::Seconds(0.3));
        // The completion has to come on each outcome, standing down included, or a caller waiting
        // for it would be left hanging.
        EXPECT_TRUE(finished) << c.name;
        ASSERT_FALSE(rig.log.empty()) << c.name;
        // rfind with position 0 matches only at the start of the string. What was found on the
        // board is logged first, whatever is decided afterwards.
        EXPECT_EQ(rig.log[0].rfind("clipboard: after restore items=", 0), 0u) << c.name << ": " << rig.log[0];
        if (c.expectLine) {
            // Asserted rather than expected, because the next line indexes log[1].
            ASSERT_EQ(rig.log.size(), 2u) << c.name;
            EXPECT_EQ(rig.log[1].rfind(*c.expectLine, 0), 0u) << c.name << ": " << rig.log[1];
        } else {
            EXPECT_EQ(rig.log.size(), 1u) << c.name;
        }
        if (c.usersBack)
            EXPECT_EQ(CursorPaster::captureItems(*rig.board), users) << c.name;
        else
            EXPECT_NE(CursorPaster::captureItems(*rig.board), users) << c.name;
    }
}

TEST_F(HandBack, RestoreCheckLinesAreExact) {
    Rig rig;
    const CapturedItems users = {{{"text/plain", bytesOf("mine")}}};
    ClipboardRestoreVerifier::schedule(ClipboardAccess::shape(users), users, std::string("dictated"), rig.hold(), 2.0,
                                       nullptr);
    rig.run(2.0);
    rig.board->simulateExternalCopy("dictated");
    rig.executor.advance(runtime::Seconds(0.5));
    // matches=true compares the counts, 1 item and 1 type on each side, and not the content: 4
    // bytes of "mine" were expected and 8 bytes of "dictated" are present. The recovery therefore
    // rests on what the text is, not on that flag.
    EXPECT_EQ(rig.log, (std::vector<std::string>{
                           "clipboard: after restore items=1 types=1 expected items=1 types=1 matches=true "
                           "access=allow expected=[text/plain:4] present=[text/plain:8]",
                           "clipboard: recovery after a restore that did not deliver — only our dictated text was "
                           "there, the pre-dictation content is back from the checkpoint items=1 types=1 "
                           "written=[text/plain:4] (ticket 271)"}));

    // The same dictated text that led to a recovery above, but under ask. The check reports just
    // the shape it expected and makes no decision, as it has not seen the board.
    Rig asked;
    asked.behavior = Behavior::ask;
    asked.board->simulateExternalCopy("dictated");
    ClipboardRestoreVerifier::schedule(ClipboardAccess::shape(users), users, std::string("dictated"), asked.hold(),
                                       std::nullopt, nullptr);
    // No restore delay was given this time; 2.6 s is long enough for the check to have run.
    asked.run(2.6);
    EXPECT_EQ(asked.log,
              std::vector<std::string>{"clipboard: after restore not read (access=ask); expected items=1 types=1"});
    EXPECT_EQ(asked.board->plainString(), "dictated") << "an unreadable board is never written";
}

}  // namespace
}  // namespace orvel::delivery
