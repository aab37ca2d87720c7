// The tail editor against a simulated text field: a field that keeps its text and selection in
// UTF-16 units, takes accessibility writes, and reacts to the keys the paster posts (Ctrl+V pastes
// the board over the selection, Ctrl+A selects all, BackSpace deletes the selection), all on a
// manual clock. The user is a separate input watch the tests stamp.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/delivery_target.h"
#include "app/taileditor/cursor_tail_editor.h"
#include "app/taileditor/internal/duplicate_tail_rewrite.h"
#include "app/taileditor/internal/stray_paste_removal.h"
#include "app/taileditor/internal/tail_stand_down.h"
#include "app/taileditor/internal/whole_field_rewrite.h"
#include "app/text/unicode_text.h"
#include "testsupport/fake_delivery.h"

namespace orvel::taileditor {

using delivery::AccessibilityElement;
using delivery::AXResult;
using delivery::BlindFieldMemo;
using delivery::CursorPaster;
using delivery::ElementRef;
using delivery::KeyEvent;
using delivery::ScreenFrame;
using delivery::StreamingClipboardHold;
using delivery::TextRange;
using delivery::UserInputWatch;
namespace AXError = delivery::AXError;
namespace PasteboardType = delivery::PasteboardType;
namespace VirtualKey = delivery::VirtualKey;
namespace {

using testsupport::FakeDesktop;
using testsupport::FakeElement;
using Outcome = TailStandDownNote::Outcome;
using Verdict = TailEditRules::StickVerdict;
using Loss = TailEditRules::KeystrokeLossVerdict;

// Lengths in this test are UTF-16 units, the unit of TextRange, while std::string holds UTF-8
// bytes. An emoji such as 😀 counts two units.
std::int64_t u16(const std::string& s) { return static_cast<std::int64_t>(text::utf16Length(s)); }

// A text field in memory whose switches each imitate one way a real field can misbehave: refusing
// a selection, accepting a write without acting on it, reporting a range other than the real one.
// Text and selection change through the accessibility setters and through the keys that the rig's
// onKey applies.
struct SimField final : AccessibilityElement {
    std::int32_t pid = 42;
    std::string roleName = "AXTextField";
    // Without a value the selection and selected-text setters refuse, and replaceSelection must
    // not be called, because it dereferences the value.
    std::optional<std::string> value;
    TextRange selection;
    bool readable = true;
    bool selectedTextSettable = true;
    bool valueSettable = true;
    bool refusesSelection = false;
    bool ignoresSelectedTextWrite = false;
    bool ignoresSelectAll = false;
    bool pasteIgnored = false;
    int insertingPastes = 0;      // pastes for which the selection gave way before the keystroke
    int staleSelectionReads = 0;  // reads that still report the earlier range after a set
    // While set, this range answers every selection read, whatever was requested. The real
    // selection still moves underneath, so the setter succeeds but the selection never appears to
    // stick.
    std::optional<TextRange> reportedInstead;
    std::shared_ptr<AccessibilityElement> parentElement;
    // Runs after each accepted selection change, the collapse to a caret included. A hook meant
    // for the selecting step has to check that the length is above zero.
    std::function<void()> onSelectionSet;

    std::optional<std::int32_t> processIdentifier() const override { return pid; }
    std::optional<std::string> role() const override { return roleName; }
    std::optional<std::string> stringValue() const override {
        if (!readable) return std::nullopt;
        return value;
    }
    std::optional<TextRange> selectedTextRange() const override {
        // Counting down the stale reads changes state inside a const getter. The cast is well
        // defined because the tests create their fields as non-const objects.
        auto* self = const_cast<SimField*>(this);
        if (reportedInstead) return reportedInstead;
        if (self->staleSelectionReads > 0) {
            --self->staleSelectionReads;
            return self->previousSelection;
        }
        return selection;
    }
    std::optional<std::string> selectedText() const override { return std::nullopt; }
    std::optional<std::vector<std::string>> attributeNames() const override {
        return std::vector<std::string>{"AXValue", "AXSelectedTextRange"};
    }
    std::optional<bool> isValueSettable() const override { return valueSettable; }
    std::optional<ScreenFrame> frame() const override { return std::nullopt; }
    std::optional<std::string> title() const override { return std::string("Message"); }
    AXResult<ElementRef> focusedUIElement() const override { return {std::nullopt, AXError::kNoValue}; }
    ElementRef parent() const override { return parentElement; }
    // The same key for every field, so fields that are to have different identities must differ
    // elsewhere; the trend test gives each its own pid.
    std::string identityKey() const override { return ":1.5/org/a11y/field"; }

    bool setSelectedTextRange(const TextRange& range) override {
        if (refusesSelection || !value) return false;
        // Saved before the change, so that a stale read can still answer with the range from
        // before this call.
        previousSelection = selection;
        selection = range;
        // Called after the new range is in place, so the hook can look at the selection that was
        // just made.
        if (onSelectionSet) onSelectionSet();
        return true;
    }
    bool setStringValue(const std::string& v) override {
        if (!valueSettable) return false;
        value = v;
        // A whole-value write leaves the caret at the end, counted in UTF-16 units.
        selection = {u16(v), 0};
        return true;
    }
    bool isSelectedTextSettable() const override { return selectedTextSettable; }
    bool setSelectedText(const std::string& replacement) override {
        if (!selectedTextSettable || !value) return false;
        // Reports success although nothing changed. A caller that trusts the return value instead
        // of reading the field back would take the text as replaced.
        if (ignoresSelectedTextWrite) return true;
        replaceSelection(replacement);
        return true;
    }

    // Replaces the selected range, or inserts when it is empty, and leaves a caret behind the new
    // text. The offsets are converted from UTF-16 units to bytes first. With "Item: one two",
    // selection {6, 7} and "k", the result is "Item: k" with the caret at 7.
    void replaceSelection(const std::string& with) {
        const std::size_t from = text::byteOffsetOfUtf16(*value, static_cast<std::size_t>(selection.location));
        const std::size_t to =
            text::byteOffsetOfUtf16(*value, static_cast<std::size_t>(selection.location + selection.length));
        value = value->substr(0, from) + with + value->substr(to);
        selection = {selection.location + u16(with), 0};
    }
    // A key the user types into the field.
    void type(const std::string& s) { replaceSelection(s); }
    void caretAt(std::int64_t location) { selection = {location, 0}; }

    TextRange previousSelection;
};

// Puts the editor, a simulated field, a fake desktop and a manual clock together, and feeds the
// posted keys back into the field. The constructor's lambdas capture this, so a rig must stay
// where it was built. Member order counts too: watch is built from keys, and typingInto from
// field.
struct EditorRig {
    testsupport::Rig keys;  // executor, board, paster environment, posted keys
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<SimField> field = std::make_shared<SimField>();
    std::shared_ptr<SimField> typingInto = field;  // where the keyboard focus sends keys
    // Runs on the rig's manual clock, so "within the last 400 ms" is measured in the time the
    // tests advance.
    UserInputWatch watch{keys.clock};
    BlindFieldMemo blindFields;
    CursorPaster::Environment paster;
    bool control = false;
    std::vector<std::pair<std::string, std::string>> bridgeCalls;
    bool bridgeAnswer = true;
    std::shared_ptr<TailStandDownNote> note = std::make_shared<TailStandDownNote>();
    std::shared_ptr<FieldTrends> trends = std::make_shared<FieldTrends>();
    std::shared_ptr<CursorTailEditor> editor;
    std::shared_ptr<TailEditSteps> steps;  // the editor's environment, for its roles below

    EditorRig() {
        // With restoring off, the board keeps the pasted text, and tests can read what was staged
        // there. The streamed dictation test turns it on again.
        keys.defaults->set("restoreClipboardAfterPaste", false);
        desktop->bringToFront(field->pid, "com.example.chat", field);
        CursorTailEditor::Environment env;
        env.context.desktop = desktop;
        env.context.executor = &keys.executor;
        env.context.defaults = keys.defaults;
        env.context.log = [this](const std::string& line) { keys.log.push_back(line); };
        env.paster = keys.paster();
        // The original poster is kept and called first, so each key is still recorded in
        // keys.posted before it takes effect in the field.
        auto post = env.paster.postKeyEvent;
        env.paster.postKeyEvent = [this, post](const KeyEvent& e) {
            post(e);
            onKey(e);
        };
        env.watch = &watch;
        env.blindFields = &blindFields;
        // Copied after the wrapping above, so keys sent through this environment by a role on its
        // own reach the simulated field as well.
        paster = env.paster;
        env.replaceViaBridge = [this](const std::string& o, const std::string& n, std::function<void(bool)> done) {
            bridgeCalls.emplace_back(o, n);
            done(bridgeAnswer);
        };
        env.standDownNote = note;
        env.fieldTrends = trends;
        env.handBacks = keys.handBacks;  // the application's holds, as the root hands them in
        editor = CursorTailEditor::make(env);
        // Built from the same environment as the editor, so a role driven on its own shares the
        // clock, log, note and trends with it.
        steps = TailEditSteps::make(env);
        // Lets a test tell an untouched note from one set to nothingWritten: an attempt with
        // nothing to do must leave this value, a refusal must replace it.
        note->setOutcome(Outcome::writtenAndLeft);  // a leftover of an earlier attempt
    }

    // A role of the editor on the same environment, driven on its own.
    std::shared_ptr<TailStandDown> standDown() const { return TailStandDown::make(steps); }
    std::shared_ptr<DuplicateTailRewrite> duplicates() const { return DuplicateTailRewrite::make(steps); }
    std::shared_ptr<StrayPasteRemoval> strayPaste() const { return StrayPasteRemoval::make(steps); }
    std::shared_ptr<WholeFieldRewrite> wholeField() const { return WholeFieldRewrite::make(steps); }

    // Turns posted keys into edits of the field that has the keyboard focus, which need not be the
    // field the editor is working on. Only key-down events edit, so a chord acts once.
    void onKey(const KeyEvent& e) {
        // Handled before the key-down check, because the release must clear the flag too;
        // otherwise a later BackSpace would count as part of a chord and do nothing.
        if (e.keyCode == VirtualKey::kCommand) {
            control = e.keyDown;
            return;
        }
        if (!e.keyDown) return;
        SimField& f = *typingInto;
        if (control && e.keyCode == VirtualKey::kV && !f.pasteIgnored) {
            // Read at the moment of the keystroke, so whatever the board holds by then is what
            // gets pasted.
            const std::string board = keys.board->plainString().value_or("");
            // Collapsing the selection to the end turns the replacement into an insertion: "Note:
            // raw words" becomes "Note: raw wordsRaw words.".
            if (f.insertingPastes > 0) {
                --f.insertingPastes;
                f.selection = {u16(*f.value), 0};
            }
            f.replaceSelection(board);
        } else if (control && e.keyCode == VirtualKey::kA && !f.ignoresSelectAll) {
            f.selection = {0, u16(*f.value)};
        } else if (!control && e.keyCode == VirtualKey::kDelete) {
            f.replaceSelection("");
        }
    }

    // A field holding `value` with the caret at its end.
    void holds(const std::string& value) {
        field->value = value;
        field->caretAt(u16(value));
    }

    // Runs one replacement to its answer on the manual clock. The result stays empty if no answer
    // comes within the given seconds, so comparing it with false also proves that the completion
    // was called.
    std::optional<bool> replace(const std::string& old, const std::string& replacement, const std::string& ledger,
                                double seconds = 5) {
        std::optional<bool> result;
        editor->replaceTail(old, replacement, ledger, [&](bool r) { result = r; });
        runUntil([&] { return result.has_value(); }, seconds);
        return result;
    }

    // Runs what is already due, then advances in steps of 10 ms, at most 500 for 5 seconds. The
    // condition is checked before each step, so time stops soon after the answer and later timers
    // stay pending.
    void runUntil(const std::function<bool()>& done, double seconds) {
        keys.executor.runUntilIdle();
        for (int i = 0; i < static_cast<int>(seconds * 100) && !done(); ++i)
            keys.executor.advance(runtime::Seconds(0.01));
    }

    // Stamps the input watch only. A test in which the key also reaches the field has to call type
    // as well.
    void userActsNow() { watch.noteInput(); }
    // Runs `what` that many seconds from now on the manual clock.
    void after(double seconds, std::function<void()> what) {
        keys.executor.postAfter(runtime::Seconds(seconds), std::move(what));
    }

    bool logged(const std::string& prefix) const { return keys.logHas(prefix); }
    std::string logText() const {
        std::string all;
        for (const auto& l : keys.log) all += l + "\n";
        return all;
    }
    // Counts key-down events only, so a press and its release count once.
    int chords(std::uint16_t key) const {
        int n = 0;
        for (const auto& p : keys.posted) n += p.event.keyCode == key && p.event.keyDown;
        return n;
    }
};

// ---- Rules ----

TEST(TailEditRules, WhitespaceBlindSuffixDivergenceAndStickDetail) {
    // Whitespace is dropped from both sides before the ends are compared: "Hello  world. " becomes
    // "Helloworld.", which ends in "world.". A suffix with nothing left after that matches any
    // text.
    struct Case {
        const char* text;
        const char* suffix;
        bool matches;
    } cases[] = {
        {"Hello  world. ", "world.", true},
        {"Hello world", "worlds", false},
        {"abc", "", true},
        {"abc", " \n ", true},
        {"a b\nc", "abc", true},
        {"bc", "abc", false},
        {"你好 世界", "好世界", true},
        {"cafe\u0301!", "\u0301!", false},  // a combining mark is no character of its own
        {"cafe\u0301!", "e\u0301!", true},
        {"👍🏽 ok", "👍🏽ok", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TailEditRules::suffixMatchesIgnoringWhitespace(c.text, c.suffix), c.matches)
            << c.text << "|" << c.suffix;

    // The common tail "XYZ" gives 3, and the window of 2 shows what stands just before it on each
    // side, "bc" against "bd".
    EXPECT_EQ(TailEditRules::divergence("abcXYZ", "abdXYZ", 2), "matchedTail=3 fieldNear=bc wantNear=bd");
    // The window of 12 is larger than what is left, so the whole remainder is shown. The line
    // break is printed as a blank to keep the log on one line.
    EXPECT_EQ(TailEditRules::divergence("x\ny", "y", 12), "matchedTail=1 fieldNear=x  wantNear=");

    // A stuck selection adds nothing to the text, an unreadable one says so, and an unknown length
    // is printed as a question mark.
    const std::string p = "selection did not stick";
    EXPECT_EQ(TailEditRules::stickRefusalDetail(p, Verdict::stuck()), p);
    EXPECT_EQ(TailEditRules::stickRefusalDetail(p, Verdict::unreadable()), p + " observed=unreadable");
    EXPECT_EQ(TailEditRules::stickRefusalDetail(p, Verdict::observed(3, std::nullopt, true)),
              p + " observed=3/? stable=true");
}

TEST(TailEditRules, StickVerdictOverReads) {
    const TextRange want{6, 4};
    using R = std::optional<TextRange>;
    // One matching read is enough, even after a read that missed, because a field may report its
    // new selection late.
    EXPECT_EQ(TailEditRules::stickVerdict(want, {R{{10, 0}}, R{{6, 4}}}), Verdict::stuck());
    EXPECT_EQ(TailEditRules::stickVerdict(want, {R{}, R{}, R{}, R{}}), Verdict::unreadable());
    EXPECT_EQ(TailEditRules::stickVerdict(want, {R{{10, 0}}, R{{10, 0}}, R{{10, 0}}, R{{10, 0}}}),
              Verdict::observed(10, 0, true));
    // The last non-empty read is the one reported, here 9, and differing reads make the result
    // unstable.
    EXPECT_EQ(TailEditRules::stickVerdict(want, {R{{10, 0}}, R{{9, 0}}, R{{10, 0}}, R{{9, 0}}}),
              Verdict::observed(9, 0, false));
    // Empty reads in between do not break a run.
    EXPECT_EQ(TailEditRules::stickVerdict(want, {R{{10, 0}}, R{}, R{{10, 0}}, R{}}), Verdict::observed(10, 0, true));
}

// The original field is "A. b." with the tail "b.", so the head to keep is "A. ". The field is
// rebuilt as head plus replacement only when it reads as the original followed by none to four
// copies of "B."; any other content yields no answer.
TEST(TailEditRules, AuthoritativeReplacement) {
    struct Case {
        const char* current;
        std::optional<std::string> want;
    } cases[] = {
        {"A. b.B.", "A. B."},               // one inserted copy
        {"A. b.B.B.B.", "A. B."},           // three copies
        {"A. b.B.B.B.B.", "A. B."},         // four
        {"A. b.B.B.B.B.B.", std::nullopt},  // five: not ours
        {"A. B.", std::nullopt},            // already replaced
        {"A. b.", "A. B."},                 // unchanged since before
        {"A. b.x", std::nullopt},           // something else
    };
    for (const auto& c : cases)
        EXPECT_EQ(TailEditRules::authoritativeReplacement("A. b.", "b.", "B.", c.current), c.want) << c.current;
    // With an empty tail there is nothing to replace, so no answer is given although the field
    // looks like one inserted copy.
    EXPECT_EQ(TailEditRules::authoritativeReplacement("A. b.", "", "B.", "A. b.B."), std::nullopt);
    // Emoji count two UTF-16 units in the head.
    EXPECT_EQ(TailEditRules::authoritativeReplacement("😀 ok", "ok", "OK", "😀 okOK"), "😀 OK");
}

TEST(TailEditRules, AbandonReasonAndKeystrokeLoss) {
    // Input by the user is reason enough on its own; here the field reads exactly as expected and
    // the attempt is still abandoned.
    EXPECT_EQ(TailEditRules::abandonReason("x", "x", true),
              "he pressed a key or clicked while the replace was being set up");
    EXPECT_EQ(TailEditRules::abandonReason(std::nullopt, "abc", false), "the field can no longer be read (chars ?/3)");
    EXPECT_EQ(TailEditRules::abandonReason("abc", "abc", false), std::nullopt);
    EXPECT_EQ(TailEditRules::abandonReason("abcd", "abc", false), "field changed (chars 4/3)");

    // The base "Hey. " has 5 characters, hence the offset 5 in the lost cases. Up to 40 typed
    // characters count as keys that replaced the tail, and 41 no longer do. A field that still
    // begins with the whole expected text is intact, whatever follows.
    const std::string expected = "Hey. raw tail";  // 13 characters, the last 8 the tail
    const std::string old = "raw tail";
    struct Case {
        std::optional<std::string> field;
        Loss want;
    } cases[] = {
        {"Hey. k", {Loss::Kind::lost, 5, "k"}},
        {"Hey. raw tail and more", {Loss::Kind::intact, 0, ""}},
        {"Hey. " + std::string(41, 'k'), {}},
        {"Hey. " + std::string(40, 'k'), {Loss::Kind::lost, 5, std::string(40, 'k')}},
        {"Hey. raw tailx", {Loss::Kind::intact, 0, ""}},
        {"Hey. xraw tail", {}},  // the typed text holds the tail
        {"Something else", {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TailEditRules::keystrokeLossVerdict(expected, old, c.field), c.want) << c.field.value_or("(none)");
    // The offset is in UTF-16 units: two for the emoji and one for the blank give 3.
    EXPECT_EQ(TailEditRules::keystrokeLossVerdict("😀 raw", "raw", "😀 k"), (Loss{Loss::Kind::lost, 3, "k"}));
}

TEST(TailEditRules, TitleHashIdentityAndTrendLines) {
    // An empty title leaves the starting value of the hash. One character gives 5381 * 33 + 97 =
    // 177670, and letter case makes no difference.
    EXPECT_EQ(TailEditRules::titleHash(""), 5381);
    EXPECT_EQ(TailEditRules::titleHash("Message"), TailEditRules::titleHash("MESSAGE"));
    EXPECT_NE(TailEditRules::titleHash("Message"), TailEditRules::titleHash("Subject"));
    EXPECT_EQ(TailEditRules::titleHash("a"), 5381 * 33 + 'a');

    EditorRig rig;
    auto other = std::make_shared<SimField>();
    EXPECT_EQ(CursorTailEditor::elementIdentity(rig.field), CursorTailEditor::elementIdentity(rig.field));
    EXPECT_EQ(CursorTailEditor::elementIdentity(rig.field).rfind("pid=42 role=AXTextField wth=", 0), 0u);

    // Growing from 10 to 12 and staying there logs nothing. The later read of 8 is the first
    // shorter one and writes the single line expected below.
    for (int n : {10, 12, 12}) rig.editor->noteFieldRead(rig.field, std::string(n, 'x'));
    EXPECT_FALSE(rig.logged("field watcher:"));
    rig.editor->noteFieldRead(rig.field, std::string(8, 'x'));
    ASSERT_EQ(rig.keys.log.size(), 1u);
    EXPECT_EQ(rig.keys.log[0], "field watcher: eid=[" + CursorTailEditor::elementIdentity(rig.field) +
                                   "] lens=[10,12,12,8] — shrink detected");
    rig.editor->noteFieldRead(rig.field, std::nullopt);  // unreadable after readable: a shrink
    // The unreadable read was recorded as -1, so 3 counts as growth and the log stays at two
    // lines.
    rig.editor->noteFieldRead(rig.field, std::string(3, 'x'));
    EXPECT_EQ(rig.keys.log.size(), 2u);
    // Six reads were recorded and the last five are kept, so the first 10 is gone. The text passed
    // in is reported apart as fieldCharsNow and is not among the lengths.
    EXPECT_EQ(rig.trends->logLine(rig.field, "ab"),
              "eid=[" + CursorTailEditor::elementIdentity(rig.field) + "] lens=[12,12,8,-1,3] fieldCharsNow=2");

    FieldLengthTrend trend;
    for (int n = 1; n <= 6; ++n) trend.record(n);
    EXPECT_EQ(trend.trendLine(), "lens=[2,3,4,5,6]");
    EXPECT_EQ(FieldLengthTrend{}.trendLine(), "lens=[]");
}

// One field more than the limit is read. Field 1 is read again after each newcomer, so field 0 is
// the one that has gone longest without a read and is dropped. Eviction by age of entry alone
// would drop field 1 in the following rounds.
TEST(TailEditRules, TrendsKeepOnlyTheMostRecentlyReadFields) {
    EditorRig rig;
    std::vector<std::shared_ptr<SimField>> fields;
    for (int i = 0; i < static_cast<int>(FieldTrends::kTrackedFields) + 1; ++i) {
        auto f = std::make_shared<SimField>();
        f->pid = 1000 + i;
        fields.push_back(f);
        rig.editor->noteFieldRead(f, "abc");
        // Field 1 does not exist yet in the first round, so the read below would be out of bounds.
        if (i == 0) continue;
        rig.editor->noteFieldRead(fields[1], "abc");  // field 1 stays in use
    }
    EXPECT_FALSE(rig.trends->trend(CursorTailEditor::elementIdentity(fields[0])));
    EXPECT_TRUE(rig.trends->trend(CursorTailEditor::elementIdentity(fields[1])));
    EXPECT_TRUE(rig.trends->trend(CursorTailEditor::elementIdentity(fields.back())));
}

// Each environment supplies one of the two pointers and leaves the other null, so each missing
// dependency is shown to be enough for make to throw.
TEST(TailEditor, IsNotBuiltWithoutTheUsersInputWatchOrTheBlindFieldMemo) {
    UserInputWatch watch;
    BlindFieldMemo blindFields;
    CursorTailEditor::Environment noWatch;
    noWatch.blindFields = &blindFields;
    EXPECT_THROW(CursorTailEditor::make(noWatch), std::invalid_argument);
    CursorTailEditor::Environment noMemo;
    noMemo.watch = &watch;
    EXPECT_THROW(CursorTailEditor::make(noMemo), std::invalid_argument);
}

// ---- Refusals ----

TEST(TailReplacement, NothingToDoLeavesTheNoteAndTheLogAlone) {
    EditorRig rig;
    rig.holds("Hello there");
    // An empty tail and a replacement equal to the tail are both answered with false before
    // anything is logged, and the note keeps the leftover value the rig put there.
    EXPECT_EQ(rig.replace("", "x", ""), false);
    EXPECT_EQ(rig.replace("there", "there", ""), false);
    EXPECT_TRUE(rig.keys.log.empty());
    EXPECT_EQ(rig.note->outcome(), Outcome::writtenAndLeft);
}

TEST(TailReplacement, RefusalsNameTheirReasonAndDetail) {
    // The positions are UTF-16 units. "Hello there!" has 12 units and its tail "there!" starts at
    // 6, so a caret at 0 is outside it. In "Hi 😀 ok 😀" the tail starts at 6 and has 5 units, so a
    // caret at 5 misses it by one.
    struct Case {
        const char* name;
        std::function<void(EditorRig&)> setUp;
        std::string old;
        std::string line;  // the whole delivery-log line, or its beginning when it ends in '*'
    } cases[] = {
        {"test process", [](EditorRig& r) { r.desktop->acts = false; }, "there", "replaceTail: refused (noPermission)"},
        {"no field, no mirror", [](EditorRig& r) { r.desktop->applications.clear(); }, "there",
         "replaceTail: refused (noFocusedField)"},
        {"blank typed after the tail", [](EditorRig& r) { r.holds("Hello there "); }, "there",
         "replaceTail: refused (tailNotOurs) fieldChars=12 fieldTail=Hello there  wantChars=5 wantTail=there "
         "matchedTail=0 fieldNear=Hello there  wantNear=there caretAt=12 eid=[*"},
        {"caret at the start", [](EditorRig& r) { r.field->caretAt(0); }, "there!",
         "replaceTail: refused (caretMovedAway) caretAt=0 caretLen=0 fieldChars=12 tailChars=6"},
        {"a selection is up",
         [](EditorRig& r) {
             r.field->selection = {8, 4};
         },
         "there!", "replaceTail: refused (caretMovedAway) caretAt=8 caretLen=4 fieldChars=12 tailChars=6"},
        {"caret one unit before an emoji tail",
         [](EditorRig& r) {
             r.holds("Hi 😀 ok 😀");
             r.field->caretAt(5);
         },
         "ok 😀", "replaceTail: refused (caretMovedAway) caretAt=5 caretLen=0 fieldChars=11 tailChars=5"},
    };
    for (const auto& c : cases) {
        // A fresh rig for each case keeps logs and notes apart. The default text is set first, so
        // a case may replace it in its setUp.
        EditorRig rig;
        rig.holds("Hello there!");
        c.setUp(rig);
        EXPECT_EQ(rig.replace(c.old, "Polished.", "Hello there!"), false) << c.name;
        ASSERT_FALSE(rig.keys.log.empty()) << c.name;
        const std::string& line = rig.keys.log.back();  // after the lookup's own probe line, if any
        if (c.line.back() == '*')
            EXPECT_EQ(line.rfind(c.line.substr(0, c.line.size() - 1), 0), 0u) << c.name << ": " << line;
        else
            EXPECT_EQ(line, c.line) << c.name;
        // A refusal must come before the first key, and it must replace the leftover note with
        // nothingWritten.
        EXPECT_TRUE(rig.keys.posted.empty()) << c.name;
        EXPECT_EQ(rig.note->outcome(), Outcome::nothingWritten) << c.name;
    }
}

TEST(TailReplacement, AnUnreadableFieldIsRefusedAndRememberedBlind) {
    EditorRig rig;
    rig.holds("Hello there");
    rig.field->readable = false;
    EXPECT_EQ(rig.replace("there", "There.", "Hello there"), false);
    EXPECT_TRUE(rig.logged("replaceTail: refused (fieldUnreadable)"));
    // The memo is keyed by the process, 42 here, so the failed read is remembered beyond this one
    // attempt.
    EXPECT_TRUE(rig.blindFields.isKnownBlind(42, rig.keys.clock->now()));
}

TEST(TailReplacement, ACaretInsideAnEmojiTailPasses) {
    EditorRig rig;
    rig.holds("Hi 😀 ok 😀");
    rig.field->caretAt(7);  // inside the tail, counted in UTF-16 units
    EXPECT_EQ(rig.replace("ok 😀", "OK 😀", "Hi 😀 ok 😀"), true) << rig.logText();
    EXPECT_EQ(rig.field->value, "Hi 😀 OK 😀");
    // This line counts characters, not UTF-16 units: "ok 😀" is 4 here, although its range in the
    // field is 5 units long.
    EXPECT_TRUE(rig.logged("replaceTail: ok via AX write, no selection left up (chars 4 -> 4) (ticket 438)"));
}

// ---- Direct write ----

TEST(TailReplacement, DirectWriteReplacesInPlaceWithNoSelectionLeftAndNoKey) {
    EditorRig rig;
    rig.holds("Dear Ann, see you tmrw");
    EXPECT_EQ(rig.replace("see you tmrw", "See you tomorrow.", "Dear Ann, see you tmrw"), true);
    EXPECT_EQ(rig.field->value, "Dear Ann, See you tomorrow.");
    // The tail started at 10 and the new one has 17 characters, so the caret stands at 27 with
    // nothing selected. A selection left up would be replaced by the user's next key.
    EXPECT_EQ(rig.field->selection, (TextRange{u16(*rig.field->value), 0}));
    EXPECT_TRUE(rig.keys.posted.empty());
    EXPECT_EQ(rig.keys.log, std::vector<std::string>{
                                "replaceTail: ok via AX write, no selection left up (chars 12 -> 17) (ticket 438)"});
}

TEST(TailReplacement, DirectWriteStepsAsideForWebAreasIgnoredWritesAndAKeyBeforeTheWrite) {
    // In each case the direct write is either not tried or does not take, and the replacement has
    // to arrive through exactly one paste chord. The ignored write reports success, so only
    // reading the field back reveals that it failed.
    struct Case {
        const char* name;
        std::function<void(EditorRig&)> setUp;
    } cases[] = {
        {"inside a web area",
         [](EditorRig& r) {
             // The field itself stays as it is; being below a parent with the web area role is
             // enough to rule out the direct write.
             auto web = std::make_shared<FakeElement>();
             web->roleName = "AXWebArea";
             r.field->parentElement = web;
         }},
        {"selected text not settable", [](EditorRig& r) { r.field->selectedTextSettable = false; }},
        {"write accepted but ignored", [](EditorRig& r) { r.field->ignoresSelectedTextWrite = true; }},
    };
    for (const auto& c : cases) {
        EditorRig rig;
        rig.holds("Note: raw words");
        c.setUp(rig);
        EXPECT_EQ(rig.replace("raw words", "Raw words.", "Note: raw words"), true) << c.name << "\n" << rig.logText();
        EXPECT_EQ(rig.field->value, "Note: Raw words.") << c.name;
        EXPECT_EQ(rig.chords(VirtualKey::kV), 1) << c.name;
        EXPECT_TRUE(rig.logged("replaceTail: ok (chars 9 -> 10)")) << c.name;
        // The guarded paste takes no checkpoint of its own: the caller's hands the clipboard back.
        EXPECT_EQ(rig.keys.board->plainString(), "Raw words.") << c.name;
    }
}

// ---- The user's typing wins ----

TEST(TailReplacement, AKeyWithinTheLastFourHundredMillisecondsStopsTheAttempt) {
    // The two ages lie on either side of the 400 ms limit. At 0.3 s the attempt ends before
    // anything is selected, with one log line; at 0.5 s it goes through.
    for (double ago : {0.3, 0.5}) {
        EditorRig rig;
        rig.holds("Reply: ok fine");
        rig.userActsNow();
        rig.keys.executor.advance(runtime::Seconds(ago));
        const auto result = rig.replace("ok fine", "OK, fine.", "Reply: ok fine");
        if (ago < 0.4) {
            EXPECT_EQ(result, false);
            EXPECT_EQ(rig.keys.log, std::vector<std::string>{"replaceTail: not selecting — he pressed a key or clicked "
                                                             "within the last 400 ms (ticket 438)"});
            EXPECT_EQ(rig.field->value, "Reply: ok fine");
        } else {
            EXPECT_EQ(result, true) << rig.logText();
            EXPECT_EQ(rig.field->value, "Reply: OK, fine.");
        }
    }
}

TEST(TailReplacement, AKeyRightAfterSelectingStopsTheAttemptAndLeavesNoSelectionUp) {
    EditorRig rig;
    rig.holds("Item: one two");
    rig.field->selectedTextSettable = false;  // the paste road
    // The user presses a key that does not reach this field (a shortcut) right after the selection.
    rig.field->onSelectionSet = [&] {
        // Collapsing the selection calls this hook as well. Without the length check, that cleanup
        // would count as another action by the user.
        if (rig.field->selection.length > 0) rig.userActsNow();
    };
    EXPECT_EQ(rig.replace("one two", "One, two.", "Item: one two"), false);
    EXPECT_EQ(rig.chords(VirtualKey::kV), 0);
    EXPECT_TRUE(rig.logged("replaceTail: abandoned — he pressed a key or clicked while the replace was being set up"))
        << rig.logText();
    EXPECT_EQ(rig.field->value, "Item: one two");
    // No selection of ours is left up for his next key to delete.
    EXPECT_TRUE(rig.logged("replaceTail: after the veto our selection was still up — collapsed to the end"));
    // The tail selection was {6, 7}; after the collapse the caret stands at 13, the end of the
    // unchanged text.
    EXPECT_EQ(rig.field->selection, (TextRange{13, 0}));
}

TEST(TailReplacement, AVetoedChordStandsDownAndPutsBackATailHisKeyReplaced) {
    EditorRig rig;
    rig.holds("Item: one two");
    rig.field->selectedTextSettable = false;
    // The user's key lands while the board settles before the chord: it replaces our selected tail.
    rig.after(0.05, [&] {
        rig.userActsNow();
        rig.field->type("k");
    });
    // The answer is false although the tail comes back, because the replacement itself was not
    // written. The note carries the difference.
    EXPECT_EQ(rig.replace("one two", "One, two.", "Item: one two"), false);
    EXPECT_TRUE(
        rig.logged("replaceTail: abandoned at the keystroke — he pressed a key or clicked while the replace "
                   "was being set up; no key was posted"))
        << rig.logText();
    // Restored: the raw tail is back in front of what he typed (by a guarded paste: no direct write).
    EXPECT_EQ(rig.field->value, "Item: one twok");
    EXPECT_TRUE(
        rig.logged("replaceTail: his key replaced our selected tail — 7 chars restored, his 1 kept (ticket 438)"));
    EXPECT_EQ(rig.note->outcome(), Outcome::restoredAfterHisKey);
}

TEST(TailReplacement, ASelectionStillUpAfterAVetoIsCollapsed) {
    EditorRig rig;
    rig.holds("Item: one two");
    rig.field->selectedTextSettable = false;
    // Only the watch is stamped and the field does not change. The stand-down therefore uses up
    // its rereads, finds the tail intact and removes the selection.
    rig.after(0.05, [&] { rig.userActsNow(); });  // a click elsewhere that did not move the focus
    EXPECT_EQ(rig.replace("one two", "One, two.", "Item: one two"), false);
    EXPECT_TRUE(
        rig.logged("replaceTail: after the veto our selection was still up — collapsed to the end, nothing lost "
                   "(ticket 438)"))
        << rig.logText();
    EXPECT_EQ(rig.field->selection, (TextRange{13, 0}));
    EXPECT_EQ(rig.field->value, "Item: one two");
}

// ---- Restoring a lost tail ----

TEST(LostTailRestore, DirectWhenTheFieldTakesItElseAPasteAndGivesUpWhenHeKeepsTyping) {
    const std::string expected = "Hey. raw tail";
    {
        EditorRig rig;  // a field that takes a direct write; two typed characters kept
        // The tail went in at offset 5, in front of the typed "kk". The field takes the direct
        // insert, so no paste chord is expected.
        rig.field->value = "Hey. kk";
        rig.field->caretAt(7);
        std::optional<bool> r;
        rig.standDown()->restoreLostTail(rig.field, expected, "raw tail", [&](bool ok) { r = ok; });
        rig.runUntil([&] { return r.has_value(); }, 3);
        EXPECT_EQ(r, true);
        EXPECT_EQ(rig.field->value, "Hey. raw tailkk");
        EXPECT_TRUE(rig.logged("replaceTail: his key replaced our selected tail — 8 chars restored, his 2 kept"));
        EXPECT_EQ(rig.chords(VirtualKey::kV), 0);
    }
    {
        EditorRig rig;  // he keeps typing, no pause of 0.15 s, for more than two seconds
        rig.field->value = "Hey. k";
        // Needed for this case: at the deadline the quiet wait lets one attempt through even
        // during typing, and a direct insert would then succeed. The paste road is gated by newer
        // input and stays shut.
        rig.field->selectedTextSettable = false;
        std::optional<bool> r;
        rig.standDown()->restoreLostTail(rig.field, expected, "raw tail", [&](bool ok) { r = ok; });
        // Stamps input before each 10 ms step, so a pause of 0.15 s never comes about. The loop
        // covers 4 seconds, twice the time after which the restore gives up.
        for (int i = 0; i < 400 && !r; ++i) {
            rig.userActsNow();
            rig.keys.executor.advance(runtime::Seconds(0.01));
        }
        EXPECT_EQ(r, false);
        EXPECT_EQ(rig.chords(VirtualKey::kV), 0);
        EXPECT_TRUE(
            rig.logged("replaceTail: his key replaced our selected tail and he kept typing for two seconds — "
                       "8 chars NOT restored (ticket 438)"))
            << rig.logText();
    }
    {
        EditorRig rig;  // the field moved on: unreadable
        // An unreadable field gives no verdict to act on, so the restore ends without retrying.
        // The log prints its length as -1.
        rig.field->readable = false;
        std::optional<bool> r;
        rig.standDown()->restoreLostTail(rig.field, expected, "raw tail", [&](bool ok) { r = ok; });
        rig.runUntil([&] { return r.has_value(); }, 3);
        EXPECT_EQ(r, false);
        EXPECT_TRUE(
            rig.logged("replaceTail: his key replaced our selected tail and the field moved on before it could "
                       "be put back (fieldChars=-1) — 8 chars NOT restored (ticket 438)"));
    }
}

TEST(LostTailRestore, WaitsForAPauseOfHisTyping) {
    EditorRig rig;
    rig.field->value = "Hey. k";
    rig.field->selectedTextSettable = false;
    std::optional<bool> r;
    rig.userActsNow();
    // Taken before the restore starts, so the time of the first key can be measured from the
    // moment of the user's last input.
    const auto began = rig.keys.clock->steadyNow();
    rig.standDown()->restoreLostTail(rig.field, "Hey. raw tail", "raw tail", [&](bool ok) { r = ok; });
    rig.runUntil([&] { return r.has_value(); }, 3);
    EXPECT_EQ(r, true) << rig.logText();
    EXPECT_EQ(rig.field->value, "Hey. raw tailk");
    // One paste chord makes four posted events, so this also shows that the restore pasted only
    // once.
    ASSERT_EQ(rig.keys.posted.size(), 4u);
    const double firstKey = rig.keys.posted[0].at - std::chrono::duration<double>(began.time_since_epoch()).count();
    EXPECT_GE(firstKey, 0.15);  // not before he paused
    EXPECT_LT(firstKey, 0.5);
}

// ---- Landing verification, duplicates ----

TEST(TailReplacement, APasteThatInsertedIsRewrittenToOneCopy) {
    // The first paste is appended and gives "Note: raw wordsRaw words.", 15 + 10 = 25 characters.
    // The rewrite then replaces everything from "raw words" on with a single copy.
    EditorRig rig;
    rig.holds("Note: raw words");
    rig.field->selectedTextSettable = false;
    rig.field->insertingPastes = 1;  // the rewrite's own selection then holds
    EXPECT_EQ(rig.replace("raw words", "Raw words.", "Note: raw words"), true) << rig.logText();
    EXPECT_EQ(rig.field->value, "Note: Raw words.");
    EXPECT_TRUE(
        rig.logged("replaceTail: insert detected, rewriting the duplicated tail (fieldChars=25 rawChars=9 "
                   "polishedChars=10)"));
    // The attempt number belongs to the read that finds the field in order: attempt 1 pasted, and
    // attempt 2 saw a single copy and ended.
    EXPECT_TRUE(rig.logged("replaceTail: duplicate rewritten (attempt 2, chars 9+10 -> 10)"));
    // The note keeps the fact that a copy had been inserted, even though the field ends up right
    // and the answer is true.
    EXPECT_EQ(rig.note->outcome(), Outcome::writtenInsertedCopy);
}

// A field that is already right is accepted on attempt 1 without a key. Three copies are replaced
// by one paste and confirmed on attempt 2. Five are more than the rules accept as the editor's own
// work, so the rewrite refuses and sends no key.
TEST(DuplicateRewrite, OneThreeAndFiveCopies) {
    const std::string value = "Note: raw";
    struct Case {
        int copies;
        bool result;
        const char* line;
        const char* field;
    } cases[] = {
        {0, true, "replaceTail: duplicate rewritten (attempt 1, chars 3+4 -> 4)", "Note: Raw."},  // already once
        {3, true, "replaceTail: duplicate rewritten (attempt 2, chars 3+4 -> 4)", "Note: Raw."},
        {5, false, "replaceTail: refused (tailNotOurs) tail rewrite attempt 1 matchedTail=", nullptr},
    };
    for (const auto& c : cases) {
        EditorRig rig;
        // Zero copies stands for the finished field, not for the original without an insertion.
        std::string f = c.copies == 0 ? "Note: Raw." : value;
        for (int i = 0; i < c.copies; ++i) f += "Raw.";
        rig.holds(f);
        std::optional<bool> r;
        rig.duplicates()->rewrite(rig.field, value, "raw", "Raw.", rig.keys.clock->steadyNow(),
                                  [&](bool ok) { r = ok; });
        rig.runUntil([&] { return r.has_value(); }, 5);
        EXPECT_EQ(r, c.result) << c.copies << "\n" << rig.logText();
        EXPECT_TRUE(rig.logged(c.line)) << c.copies << "\n" << rig.logText();
        if (c.field) {
            EXPECT_EQ(rig.field->value, c.field) << c.copies;
        }
        EXPECT_EQ(rig.chords(VirtualKey::kV), c.copies == 3 ? 1 : 0) << c.copies;
    }
}

// A duplicated tail in a field whose selection never sticks and which takes no value write: the
// repair ends with the corrected field staged on the clipboard.
std::optional<bool> repairEndingOnTheClipboard(EditorRig& rig) {
    rig.holds("Note: rawRaw.");
    // "Note: rawRaw." has 13 characters, so each read claims a caret at the end. The rewrite must
    // not paste there, since that would add another copy.
    rig.field->reportedInstead = TextRange{13, 0};
    rig.field->valueSettable = false;
    std::optional<bool> r;
    rig.duplicates()->rewrite(rig.field, "Note: raw", "raw", "Raw.", rig.keys.clock->steadyNow(),
                              [&](bool ok) { r = ok; });
    rig.runUntil([&] { return r.has_value(); }, 5);
    return r;
}

TEST(DuplicateRewrite, EscalatesToAValueWriteThenToTheClipboardAndHandsTheClipboardBack) {
    {
        EditorRig rig;  // the selection never sticks: the value write repairs it
        rig.holds("Note: rawRaw.");
        // The value stays writable here, so the repair ends one step earlier than in the helper
        // above.
        rig.field->reportedInstead = TextRange{13, 0};
        std::optional<bool> r;
        rig.duplicates()->rewrite(rig.field, "Note: raw", "raw", "Raw.", rig.keys.clock->steadyNow(),
                                  [&](bool ok) { r = ok; });
        rig.runUntil([&] { return r.has_value(); }, 5);
        EXPECT_EQ(r, true) << rig.logText();
        EXPECT_EQ(rig.field->value, "Note: Raw.");
        EXPECT_TRUE(
            rig.logged("replaceTail: tail rewrite attempt 1 selection did not stick observed=13/0 stable=true — "
                       "skipping the paste, going to the AXValue escalation"));
        EXPECT_TRUE(rig.logged("replaceTail: duplicate repaired via AXValue set (field 10 chars)"));
    }
    {
        EditorRig rig;  // no value write either: staged on the clipboard, the user's copy back later
        // Put on the board before the repair stages its text, so there is something to give back
        // when the hold ends.
        rig.keys.userCopies("his own copy");
        // The answer is false because the field still holds the duplicate; the corrected text is
        // only offered on the clipboard.
        EXPECT_EQ(repairEndingOnTheClipboard(rig), false);
        EXPECT_EQ(rig.keys.board->plainString(), "Note: Raw.");
        EXPECT_TRUE(
            rig.logged("clipboard fallback: corrected full field chars=10 staged — ⌘A ⌘V repairs the duplicated "
                       "tail (ticket 163)"));
        EXPECT_TRUE(
            rig.logged("replaceTail: tail rewrite failed, duplicate persists in field (rawChars=3 polishedChars=4) "));
        EXPECT_FALSE(rig.logged("replaceTail: AXValue set unavailable"));
        // Just past the end of the hold. The user's copy returns although this rig has restoring
        // after a paste turned off.
        rig.keys.executor.advance(runtime::Seconds(DuplicateTailRewrite::kClipboardFallbackHoldSeconds + 0.1));
        EXPECT_EQ(rig.keys.board->plainString(), "his own copy");
    }
}

// A duplicate repair that falls back to the clipboard during a streamed dictation: the board holds
// the dictation's last unit, the user's clipboard is in the dictation's hold. What comes back after
// the corrected text had its time is the user's clipboard, once.
TEST(DuplicateRewrite, TheClipboardFallbackInAStreamedDictationGivesBackTheUsersClipboard) {
    EditorRig rig;
    rig.keys.defaults->set("restoreClipboardAfterPaste", true);
    rig.keys.userCopies("his own copy");
    // Captured before the dictation writes to the board, so the final comparison covers all the
    // clipboard items and not just the plain text.
    const auto his = CursorPaster::captureItems(*rig.keys.board);
    // The hold has to begin before the dictation's first paste; begun later, it would take the
    // dictated text for the user's clipboard.
    StreamingClipboardHold hold(rig.keys.hold());
    hold.beginIfNeeded("Note: raw");
    CursorPaster::pasteAtCursorAndWaitUntilPosted("Note: raw", false, rig.keys.paster(), [](auto) {});
    rig.keys.run(0.2);
    hold.noteBoardWritten();
    EXPECT_EQ(repairEndingOnTheClipboard(rig), false);
    hold.release();  // the dictation ends meanwhile
    // Six seconds before the fallback hold runs out, the corrected text must still be there: the
    // dictation's release above must not put the old clipboard over it. Ten more seconds take the
    // clock past the end.
    rig.keys.executor.advance(runtime::Seconds(DuplicateTailRewrite::kClipboardFallbackHoldSeconds - 6));
    EXPECT_EQ(rig.keys.board->plainString(), "Note: Raw.");
    rig.keys.executor.advance(runtime::Seconds(10));
    EXPECT_EQ(CursorPaster::captureItems(*rig.keys.board), his);
}

// ---- Whole-field rewrite, bridge ----

TEST(TailReplacement, AFieldThatRefusesSelectionsIsRewrittenWholeWhenItHoldsTheLedger) {
    // Field and ledger differ only in whitespace, so the whole field counts as dictated and may be
    // overwritten. The new text follows the ledger, which is why the line break and the double
    // blank become single blanks; the length stays at 22 by coincidence of the longer "Two.".
    EditorRig rig;
    rig.holds("First one.\nsecond  two");
    rig.field->refusesSelection = true;
    rig.field->selectedTextSettable = false;
    EXPECT_EQ(rig.replace("two", "Two.", "First one. second two"), true) << rig.logText();
    EXPECT_EQ(rig.field->value, "First one. second Two.");
    EXPECT_EQ(rig.chords(VirtualKey::kA), 1);
    EXPECT_TRUE(
        rig.logged("whole-field rewrite: replaced the dictation in place (select-all + paste, no AX selection; "
                   "fieldBefore=22 fieldAfter=22 rewriteChars=22 heActed=no)"))
        << rig.logText();

    // "His text. " is not in the ledger. Selecting all and pasting would erase it, so the attempt
    // is refused without a key.
    EditorRig more;  // the field holds more than the ledger
    more.holds("His text. second two");
    more.field->refusesSelection = true;
    EXPECT_EQ(more.replace("two", "Two.", "second two"), false);
    EXPECT_EQ(more.keys.log, std::vector<std::string>{"replaceTail: refused (selectionRefused)"});
    EXPECT_TRUE(more.keys.posted.empty());
}

TEST(TailReplacement, ANonStickingSelectionIsRefusedWithWhatWasObserved) {
    // The field accepts the selection but reports a caret at 13. The ledger covers only "two", so
    // the whole-field rewrite is no way out either, and the refusal names the range that was
    // observed.
    EditorRig rig;
    rig.holds("His text. two");
    rig.field->selectedTextSettable = false;
    rig.field->reportedInstead = TextRange{13, 0};
    EXPECT_EQ(rig.replace("two", "Two.", "two"), false);
    EXPECT_EQ(rig.keys.log,
              std::vector<std::string>{"replaceTail: refused (selectionRefused) selection did not stick — "
                                       "pasting would insert, not replace observed=13/0 stable=true"});
}

TEST(TailReplacement, ASelectionThatSettlesLateCountsAsStuck) {
    EditorRig rig;
    rig.holds("Note: raw words");
    rig.field->selectedTextSettable = false;
    rig.field->onSelectionSet = [&] {
        // The first read after the selection returns the earlier range and the second returns {6,
        // 9}. Only real selections are delayed; a collapse reads back at once.
        if (rig.field->selection.length > 0) rig.field->staleSelectionReads = 1;
    };
    EXPECT_EQ(rig.replace("raw words", "Raw words.", "Note: raw words"), true) << rig.logText();
    EXPECT_TRUE(
        rig.logged("replaceTail: selection settled on read 2 (requested=6/9) — the immediate read raced (ticket 181)"));
}

TEST(TailReplacement, AMirroredTitleSendsTheReplacementToTheBridge) {
    EditorRig rig;
    // Without a focused element the window title is what remains. The one here carries the
    // mirrored field text behind its prefix, and that opens the way to the bridge.
    rig.desktop->applications.clear();
    rig.desktop->titles[42] = "orvel-field:Hello there — Browser";
    EXPECT_EQ(rig.replace("there", "there.", "Hello there"), true);
    // The bridge receives the old tail and its replacement, not the ledger, and its answer becomes
    // the answer of the replacement.
    EXPECT_EQ(rig.bridgeCalls, (std::vector<std::pair<std::string, std::string>>{{"there", "there."}}));
    EXPECT_EQ(rig.keys.log.back(), "replaceTail: noFocusedField -> trying DOM bridge");
    EXPECT_FALSE(rig.logged("replaceTail: refused"));

    // The same situation with an ordinary title: the bridge must not be called, and the usual
    // refusal is logged.
    EditorRig plain;
    plain.desktop->applications.clear();
    plain.desktop->titles[42] = "Some editor";
    EXPECT_EQ(plain.replace("there", "there.", "Hello there"), false);
    EXPECT_TRUE(plain.bridgeCalls.empty());
    EXPECT_TRUE(plain.logged("replaceTail: refused (noFocusedField)"));
}

TEST(TailReplacement, APasteThatDidNotLandIsRepairedOnceAndAFieldThatChangedVetoesTheChord) {
    {
        EditorRig rig;  // the application ignores both chords
        rig.holds("Note: raw words");
        rig.field->selectedTextSettable = false;
        // The chords are posted and counted, but the field does not change. One repair is allowed,
        // so exactly two pastes go out before the raw text is left standing.
        rig.field->pasteIgnored = true;
        EXPECT_EQ(rig.replace("raw words", "Raw words.", "Note: raw words"), false);
        EXPECT_TRUE(rig.logged("replaceTail: paste did not land, repairing once")) << rig.logText();
        EXPECT_TRUE(rig.logged("replaceTail: repair failed, raw stands (field 15 chars)")) << rig.logText();
        EXPECT_EQ(rig.chords(VirtualKey::kV), 2);
    }
    {
        EditorRig rig;  // an autocompletion appends a character while the board settles
        rig.holds("Note: raw words");
        rig.field->selectedTextSettable = false;
        // Appends to the text without stamping the watch or touching the selection. The gate
        // therefore vetoes because of the changed length, 16 against 15.
        rig.after(0.05, [&] { *rig.field->value += "s"; });
        EXPECT_EQ(rig.replace("raw words", "Raw words.", "Note: raw words"), false);
        EXPECT_TRUE(
            rig.logged("replaceTail: abandoned at the keystroke — field changed (chars 16/15); no key was posted"))
            << rig.logText();
        EXPECT_TRUE(
            rig.logged("replaceTail: after the veto our selection was still up — collapsed to the end, nothing "
                       "lost (ticket 438)"));
        EXPECT_EQ(rig.chords(VirtualKey::kV), 0);
        EXPECT_EQ(rig.field->value, "Note: raw wordss");
        // The caret goes to 16, the end of the field as it is now. At 15 it would stand in front
        // of the character that was added.
        EXPECT_EQ(rig.field->selection, (TextRange{16, 0}));
    }
}

TEST(TailReplacement, APasteThatWentIntoTheFieldHeMovedToIsTakenOutAgain) {
    EditorRig rig;
    rig.holds("Earlier text. raw");
    rig.field->selectedTextSettable = false;
    auto other = std::make_shared<SimField>();
    other->value = "";
    // Between the gate's check and the V of the chord he clicks into another, empty field.
    rig.after(0.105, [&] {
        rig.userActsNow();
        // Two separate things have to move: typingInto decides where posted keys land, and the
        // desktop's focused element decides what the editor finds when it looks for the field
        // afterwards.
        rig.typingInto = other;
        rig.desktop->applications[42]->focused = {other, AXError::kSuccess};
    });
    EXPECT_EQ(rig.replace("raw", "Raw.", "Earlier text. raw"), false);
    EXPECT_TRUE(
        rig.logged("replaceTail: the paste went out as he acted and landed in the field he had moved on to — "
                   "taken out again (chars 4)"))
        << rig.logText();
    // The other field was empty before, so it must be empty again; the first field keeps its raw
    // tail.
    EXPECT_EQ(other->value, "");
    EXPECT_EQ(rig.field->value, "Earlier text. raw");
    EXPECT_EQ(rig.note->outcome(), Outcome::writtenAndRemoved);
}

TEST(KeystrokeGate, ChecksAtTheLastMomentAndKeepsTheLatestAnswer) {
    EditorRig rig;
    // The first question is answered with a go-ahead and each later one with a veto; the index
    // stops at the last answer.
    std::vector<std::optional<std::string>> answers = {std::nullopt, std::string("field changed (chars 4/3)")};
    std::size_t asked = 0;
    KeystrokeGate gate(rig.paster, [&] { return answers[std::min(asked++, answers.size() - 1)]; });
    // The gate asks its question through the paster's own environment: at the trust check before
    // the keys, and again at the script paste. Each answer replaces the earlier one, so a go-ahead
    // does not outlast a later veto.
    EXPECT_TRUE(gate.environment().isAccessibilityTrusted());
    EXPECT_EQ(gate.veto(), std::nullopt);
    EXPECT_FALSE(gate.environment().runSystemEventsPaste(false));
    EXPECT_EQ(gate.veto(), "field changed (chars 4/3)");
    EXPECT_TRUE(rig.keys.scriptRuns.empty());
}

TEST(WholeFieldRewrite, EachChordWaitsForTheGate) {
    using Kind = WholeFieldRewrite::Keys::Kind;
    {
        EditorRig rig;  // vetoed before Ctrl+A: no key at all
        std::optional<WholeFieldRewrite::Keys> r;
        // The check always vetoes, so it must have been asked before Ctrl+A; otherwise a
        // select-all would be among the posted keys.
        rig.wholeField()->sendKeys(
            "All of it.", rig.paster, [] { return std::string("he typed"); },
            [&](WholeFieldRewrite::Keys k) { r = k; });
        rig.runUntil([&] { return r.has_value(); }, 2);
        EXPECT_EQ(r, (WholeFieldRewrite::Keys{Kind::abandonedBeforeSelectAll, "he typed"}));
        EXPECT_TRUE(rig.keys.posted.empty());
    }
    {
        EditorRig rig;  // the script paste method: the veto stops the script too
        rig.keys.defaults->set("pasteMethod", "appleScript");
        int asked = 0;
        std::optional<WholeFieldRewrite::Keys> r;
        rig.wholeField()->sendKeys(
            "All of it.", rig.paster,
            [&]() -> std::optional<std::string> {
                // The first question, before Ctrl+A, passes, and the second, before the paste, is
                // refused. One select-all and no script run show that each step asks for itself.
                return ++asked > 1 ? std::optional<std::string>("late") : std::nullopt;
            },
            [&](WholeFieldRewrite::Keys k) { r = k; });
        rig.runUntil([&] { return r.has_value(); }, 2);
        EXPECT_EQ(r, (WholeFieldRewrite::Keys{Kind::abandonedBeforePaste, "late"}));
        EXPECT_EQ(rig.chords(VirtualKey::kA), 1);
        EXPECT_TRUE(rig.keys.scriptRuns.empty());
    }
    {
        EditorRig rig;  // Ctrl+A went out, then the field changed: Ctrl+V withheld, caret not put back
        rig.holds("Hello raw");
        rig.field->refusesSelection = true;
        rig.field->selectedTextSettable = false;
        rig.field->onSelectionSet = nullptr;
        // Late enough that Ctrl+A has gone out and early enough that the paste is still to come.
        // The field then has 10 characters instead of 9, which is the reason given in the log.
        rig.after(0.125, [&] { *rig.field->value += "!"; });  // an autocompletion, after the Ctrl+A
        EXPECT_EQ(rig.replace("raw", "Raw.", "Hello raw"), false);
        EXPECT_TRUE(
            rig.logged("whole-field rewrite: abandoned before Cmd+V — field changed (chars 10/9); Cmd+A had gone "
                       "out, nothing was pasted, caret NOT put back (ticket 432)"))
            << rig.logText();
        EXPECT_EQ(rig.chords(VirtualKey::kV), 0);
    }
}

// ---- Stray paste, salvage, caret re-anchoring ----

TEST(StrayPaste, TakenOutOnlyWhenTheFieldHoldsNothingButIt) {
    {
        EditorRig rig;
        // Blanks around the pasted text do not count as the user's own, so the field is emptied
        // completely.
        rig.holds(" Polished. ");
        std::optional<bool> r;
        rig.strayPaste()->remove("Polished.", "Earlier text.", [&](bool gone) { r = gone; });
        rig.runUntil([&] { return r.has_value(); }, 2);
        EXPECT_EQ(r, true);
        EXPECT_EQ(rig.field->value, "");
    }
    {
        EditorRig rig;  // value not writable: select all and BackSpace
        rig.holds("Polished.");
        // Without a value write, the removal has to select all and delete, which is acceptable
        // only because the field holds nothing but the paste.
        rig.field->valueSettable = false;
        std::optional<bool> r;
        rig.strayPaste()->remove("Polished.", "Earlier text.", [&](bool gone) { r = gone; });
        rig.runUntil([&] { return r.has_value(); }, 2);
        EXPECT_EQ(r, true);
        EXPECT_EQ(rig.field->value, "");
        EXPECT_EQ(rig.chords(VirtualKey::kDelete), 1);
    }
    {
        EditorRig rig;  // his own earlier text is there too: never touched
        // Removing the whole field would take "His words" with it, so the answer is false and the
        // text stays.
        rig.holds("His words Polished.");
        std::optional<bool> r;
        rig.strayPaste()->remove("Polished.", "Earlier text.", [&](bool gone) { r = gone; });
        rig.runUntil([&] { return r.has_value(); }, 2);
        EXPECT_EQ(r, false);
        EXPECT_EQ(rig.field->value, "His words Polished.");
    }
}

TEST(Salvage, PastedAtTheEndAndVerifiedOrLeftOnTheClipboard) {
    EditorRig rig;
    rig.holds("Start of it");
    // The caret stands inside the text on purpose: the salvage must go to the end and not to the
    // caret.
    rig.field->caretAt(3);
    rig.keys.board->setString(" and the rest", PasteboardType::kPlainText);
    // The outer optional tells whether an answer came; the inner one holds the field's text after
    // the paste, or nothing when the salvage was not restored.
    std::optional<std::optional<std::string>> r;
    rig.editor->restoreSalvage(" and the rest", [&](std::optional<std::string> field) { r = field; });
    rig.runUntil([&] { return r.has_value(); }, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Start of it and the rest");
    EXPECT_EQ(rig.keys.board->plainString(), " and the rest");
    EXPECT_TRUE(rig.logged("plan C v2: salvage auto-restored chars=13 at field end (clipboard copy retained)"));

    EditorRig empty;
    empty.holds("");
    std::optional<std::optional<std::string>> e;
    empty.editor->restoreSalvage("x", [&](std::optional<std::string> field) { e = field; });
    empty.runUntil([&] { return e.has_value(); }, 2);
    // An empty field gives no sign that it is the one the text belongs to, so nothing is pasted
    // and no key is sent.
    EXPECT_EQ(*e, std::nullopt);
    EXPECT_TRUE(empty.keys.posted.empty());
}

TEST(CaretReanchor, OnlyARebuiltElementHasItsCaretPutBack) {
    EditorRig rig;
    rig.holds("Hello there");
    rig.field->caretAt(2);
    std::optional<std::optional<std::string>> r;
    // Without an earlier identity there is nothing to compare, so the call only reports the
    // current one and the caret stays at 2.
    rig.editor->observeAndReanchorCaret(std::nullopt, 11, [&](std::optional<std::string> eid) { r = eid; });
    rig.runUntil([&] { return r.has_value(); }, 2);
    EXPECT_EQ(*r, CursorTailEditor::elementIdentity(rig.field));
    EXPECT_EQ(rig.field->selection, (TextRange{2, 0}));

    // Cleared so that the next wait really waits; with the old answer still in place it would end
    // before the second call had answered.
    r.reset();
    // Process and role match, but the rest of the identity differs, which is taken as the same
    // field rebuilt. The caret then goes to 11, the end of "Hello there".
    rig.editor->observeAndReanchorCaret(std::string("pid=42 role=AXTextField wth=1 eh=2"), 11,
                                        [&](std::optional<std::string> eid) { r = eid; });
    rig.runUntil([&] { return r.has_value(); }, 2);
    EXPECT_EQ(rig.field->selection, (TextRange{11, 0}));
    EXPECT_TRUE(rig.logged("caret re-anchored to end after element rebuild (eid=["));
}

}  // namespace
}  // namespace orvel::taileditor
