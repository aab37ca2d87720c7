// The live field of a streamed dictation over a simulated desktop: whether a field is still
// unreadable, tail swaps only while the dictation's application is in front, the memory of an
// unreadable field, and each landing check answering its own caller.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/taileditor/cursor_tail_editor.h"
#include "app/taileditor/live_cursor_field.h"
#include "testsupport/fake_delivery.h"

namespace orvel::taileditor {

using delivery::BlindFieldMemo;
using delivery::DictationSeparator;
using delivery::TextRange;
using delivery::UserInputWatch;
namespace {

using testsupport::FieldRig;
using testsupport::textField;
using Step = LiveField::Step;

LiveCursorField::Collaborators collaborators(FieldRig& rig) {
    LiveCursorField::Collaborators c;
    c.context = rig.context();
    c.blindFields = std::make_shared<BlindFieldMemo>();
    c.userInput = std::make_shared<UserInputWatch>();
    return c;
}

TEST(LiveCursorField, AFieldIsStillBlindOnlyWhenNeitherItsTextNorTheTitleMirrorCanBeRead) {
    struct Case {
        const char* what;
        bool readable;
        std::optional<std::string> title;
        bool blind;
    } cases[] = {
        {"the field reads", true, std::nullopt, false},
        {"unreadable, the title mirrors it", false, "orvel-field:hello", false},
        {"unreadable, another title", false, "Editor — notes", true},
        {"unreadable, no title", false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FieldRig rig;
        auto field = textField(42, "hello");
        if (!c.readable) field->value.reset();
        rig.desktop->bringToFront(42, "org.example.Editor", field);
        if (c.title) rig.desktop->titles[42] = *c.title;
        LiveCursorField live(collaborators(rig));
        EXPECT_EQ(live.isStillBlind(), c.blind);
    }
}

// A chord that went out to the dictation's application but whose program never read the clipboard
// left its text nowhere: the key-press road tells it as the plain paste road does.
TEST(LiveCursorField, AKeyPressPasteItsProgramNeverReadIsTold) {
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "read" : "never read");
        testsupport::Rig paste;
        FieldRig rig;
        rig.desktop->bringToFront(42, "org.example.Editor", textField(42, ""));
        auto c = collaborators(rig);
        c.paster = paste.paster();
        c.boundPID = 42;
        LiveCursorField live(c);
        paste.board->holdFetches(!read);
        std::optional<bool> wentOut;
        live.pasteByKeyPress("hello", [&wentOut](bool out) { wentOut = out; });
        paste.run(4);
        EXPECT_EQ(wentOut, std::optional<bool>(true));
        EXPECT_EQ(live.lastPasteWentUnread(), !read);
    }
}

TEST(LiveCursorField, TheSeparatorsContextAndTheTailStepsComeFromTheField) {
    FieldRig rig;
    rig.desktop->bringToFront(42, "org.example.Editor", textField(42, "Hello", TextRange{5, 0}));
    // The character before the caret decides the first unit's separator.
    LiveCursorField plain(collaborators(rig));
    EXPECT_EQ(plain.precedingContext(), DictationSeparator::Context::of("o"));
    // Without a tail editor there is no in-place replacement.
    for (const Step step : {Step::replaceTail, Step::restoreSalvage, Step::reanchorCaret})
        EXPECT_FALSE(plain.offers(step));
    EXPECT_FALSE(plain.standDownNote());

    // With one, the delivery reads how that editor stood down.
    auto withEditor = collaborators(rig);
    CursorTailEditor::Environment editing;
    editing.context = rig.context();
    editing.watch = withEditor.userInput.get();
    editing.blindFields = withEditor.blindFields.get();
    auto editor = CursorTailEditor::make(editing);
    withEditor.tailEditor = editor;
    LiveCursorField edited(withEditor);
    for (const Step step : {Step::replaceTail, Step::restoreSalvage, Step::reanchorCaret})
        EXPECT_TRUE(edited.offers(step));
    EXPECT_EQ(edited.standDownNote(), editor->standDownNote());
}

// The swap reaches the tail editor (which here sends it to a page's replacement bridge) only while
// the dictation's application is in front with a text field.
TEST(LiveCursorField, ATailSwapIsRefusedWhileAnotherApplicationIsInFront) {
    struct Case {
        const char* what;
        std::function<void(FieldRig&)> front;
        bool inFront;
    } cases[] = {
        {"the dictation's page", [](FieldRig&) {}, true},
        {"another application",
         [](FieldRig& r) { r.desktop->bringToFront(7, "org.example.Other", textField(7, "elsewhere")); }, false},
        {"no text field",
         [](FieldRig& r) {
             auto button = std::make_shared<testsupport::FakeElement>();
             button->pid = 42;
             button->roleName = "AXButton";
             r.desktop->bringToFront(42, "org.example.Editor", button);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FieldRig rig;
        // A page whose field the editor reaches only through its replacement bridge.
        rig.desktop->bringToFront(42, "org.example.Editor", textField(42, "one two"));
        rig.desktop->applications.clear();
        rig.desktop->titles[42] = "orvel-field:one two";
        std::vector<std::string> edits;
        auto with = collaborators(rig);
        CursorTailEditor::Environment editing;
        editing.context = rig.context();
        editing.watch = with.userInput.get();
        editing.blindFields = with.blindFields.get();
        editing.replaceViaBridge = [&edits](const std::string& oldTail, const std::string& newTail,
                                            std::function<void(bool)> done) {
            edits.push_back(oldTail + ">" + newTail);
            done(true);
        };
        auto editor = CursorTailEditor::make(editing);
        with.tailEditor = editor;
        with.boundPID = 42;
        LiveCursorField live(with);
        c.front(rig);
        rig.log.clear();
        std::optional<bool> answer;
        live.replaceTail("one two", "One two.", "one two", [&answer](bool ok) { answer = ok; });
        rig.executor.advance(runtime::Seconds(5));
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.inFront);
        EXPECT_EQ(edits.size(), c.inFront ? 1u : 0u);
        const std::string refused = "replaceTail: refused (dictation not in front) (ticket 401)";
        if (c.inFront) {
            EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), refused), 0);
        } else {
            EXPECT_EQ(rig.log, std::vector<std::string>{refused});
        }
    }
}

// A read that gets nothing marks the application's field unreadable in the memo the field was
// given; a readable field clears it again.
TEST(LiveCursorField, AnUnreadableReadIsRememberedInTheGivenMemo) {
    FieldRig rig;
    auto field = textField(42, "Hello");
    field->value.reset();
    rig.desktop->bringToFront(42, "org.example.Editor", field);
    auto with = collaborators(rig);
    LiveCursorField live(with);
    live.read([](std::optional<std::string>) {});
    rig.executor.advance(runtime::Seconds(2));
    EXPECT_TRUE(live.isKnownBlind());
    EXPECT_TRUE(with.blindFields->isKnownBlind(42, rig.context().now()));
    field->value = "Hello";
    live.read([](std::optional<std::string>) {});
    rig.executor.advance(runtime::Seconds(2));
    EXPECT_FALSE(with.blindFields->isKnownBlind(42, rig.context().now()));
}

// Two landing checks that overlap each get their own answer: a check that found nothing to read
// ends while a later one still waits for the field, and the later one, which reads the field,
// is not reported blind.
TEST(LiveCursorField, OverlappingLandingChecksEachAnswerTheirOwnCaller) {
    FieldRig rig;
    auto blind = std::make_shared<testsupport::FakeElement>();
    blind->pid = 42;
    blind->roleName = "AXWebArea";
    rig.desktop->bringToFront(42, "Browser", blind);
    rig.desktop->titles[42] = "Some page";
    LiveCursorField live(collaborators(rig));
    std::optional<LiveField::Landing> first, second;
    live.verify("chunk words", true, [&first](LiveField::Landing l) { first = l; });
    rig.executor.advance(runtime::Seconds(2.9));
    // An editor comes to the front; its field answers only a moment later, holding the chunk.
    auto field = textField(43, "some chunk words");
    field->value.reset();
    rig.desktop->bringToFront(43, "org.example.Editor", field);
    live.verify("chunk words", true, [&second](LiveField::Landing l) { second = l; });
    rig.executor.advance(runtime::Seconds(0.2));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->landed);
    EXPECT_TRUE(first->blind);
    EXPECT_FALSE(second);
    field->value = "some chunk words";
    rig.executor.advance(runtime::Seconds(1));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->landed);
    EXPECT_FALSE(second->blind);
}

}  // namespace
}  // namespace orvel::taileditor
