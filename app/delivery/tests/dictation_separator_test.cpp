/*
 * Checks when a space goes between text already in a field and the dictated text that follows. The
 * decision takes a context, which is a known character, the start of the field or unknown,
 * together with the next text. The context is read from the focused field, and where that can't be
 * read, from a short-lived memory of the last delivery. The fixture's rig supplies a fake desktop
 * and a clock moved by hand, so the memory's expiry is tested without waiting.
 */
#include "app/delivery/dictation_separator.h"

#include <gtest/gtest.h>

#include "testsupport/fake_delivery.h"

namespace orvel::delivery {
namespace {

using Context = DictationSeparator::Context;
using testsupport::FieldRig;
using testsupport::textField;

// Digits and punctuation can count as Latin here: "%" before "5" gets a space. An opening bracket,
// existing white space, Han, Hangul, full-width punctuation or an emoji on the left gets none, and
// neither does a start or unknown context.
TEST(DictationSeparator, SpaceOnlyBetweenTwoLatinRuns) {
    struct Case {
        Context before;
        const char* next;
        const char* separator;
    };
    const Case cases[] = {
        {Context::of("."), "World", " "},
        {Context::of("好"), "World", ""},
        {Context::of("d"), "世界", ""},
        {Context::of("d"), " World", ""},
        {Context::of("d"), "\nWorld", ""},
        {Context::of("3"), "apples", " "},
        {Context::of("%"), "5", " "},
        {Context::of("("), "a", ""},
        {Context::of("\uFF01"), "a", ""},
        {Context::of("a"), "(b)", " "},
        {Context::of("a"), "\u201Cquote\u201D", " "},
        {Context::of("\u201D"), "a", " "},
        {Context::of(" "), "a", ""},
        {Context::of("\U0001F468\u200D\U0001F469\u200D\U0001F467"), "a", ""},
        {Context::of("é"), "über", " "},
        {Context::of("한"), "a", ""},
        {Context::start(), "a", ""},
        {Context::unknown(), "a", ""},
        {Context::of("a"), "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictationSeparator::separator(c.before, c.next), c.separator)
            << "'" << c.before.character << "' + '" << c.next << "'";
}

class Separator : public ::testing::Test {
protected:
    FieldRig rig;
};

// Offsets count UTF-16 units, while the context is a whole visible character. In "a\U0001F600b"
// the emoji takes two units, so caret 3 is right after it. The thumb with its skin tone takes 1 +
// 2 + 2 = 5 units with the "x", and both scalars come back together. For a selection, the
// character before its start counts: offset 6 in "Hello world" gives the space.
TEST_F(Separator, ContextIsTheCharacterBeforeTheCaretInUtf16Units) {
    struct Case {
        const char* name;
        const char* field;
        std::optional<TextRange> selection;
        Context context;
    };
    const Case cases[] = {
        {"caret at the end", "Hello.", std::nullopt, Context::of(".")},
        {"caret at the start", "Hello", TextRange{0, 0}, Context::start()},
        {"selection in the middle", "Hello world", TextRange{6, 5}, Context::of(" ")},
        {"after a supplementary-plane character", "a\U0001F600b", TextRange{3, 0}, Context::of("\U0001F600")},
        {"after an emoji of several scalars", "x\U0001F44D\U0001F3FD", TextRange{5, 0},
         Context::of("\U0001F44D\U0001F3FD")},
        {"after Han", "你好", TextRange{2, 0}, Context::of("好")},
        {"caret beyond the end", "abc", TextRange{9, 0}, Context::unknown()},
    };
    for (const auto& c : cases) {
        rig.desktop->bringToFront(42, "editor", textField(42, c.field, c.selection));
        EXPECT_EQ(DictationSeparator::readContext(rig.context()), c.context) << c.name;
    }
    rig.desktop->acts = false;
    EXPECT_EQ(DictationSeparator::readContext(rig.context()), Context::unknown());
}

// The limit is inclusive: 100 + 200 = 300 seconds still gives "k", and 301.01 gives unknown.
TEST_F(Separator, UnreadableFieldFallsBackToTheLastDeliveryForFiveMinutes) {
    // An element with a role but no text set, so the context has to come from the remembered
    // delivery.
    auto blind = std::make_shared<testsupport::FakeElement>();
    blind->pid = 42;
    blind->roleName = "AXGroup";
    rig.desktop->bringToFront(42, "canvas", blind);
    DictationSeparator::noteDelivered(rig.context(), "ok", 42);
    rig.executor.advance(runtime::Seconds(100));
    EXPECT_EQ(DictationSeparator::separator(DictationSeparator::precedingContext(rig.context()), "Then"), " ");
    rig.executor.advance(runtime::Seconds(200));
    EXPECT_EQ(DictationSeparator::precedingContext(rig.context()), Context::of("k")) << "300 s is still inside";
    rig.executor.advance(runtime::Seconds(1.01));
    EXPECT_EQ(DictationSeparator::precedingContext(rig.context()), Context::unknown());

    // Noted again because the first delivery has expired; otherwise the unknown below could come
    // from its age instead of the change of application.
    DictationSeparator::noteDelivered(rig.context(), "ok", 42);
    rig.desktop->bringToFront(43, "other", blind);
    EXPECT_EQ(DictationSeparator::precedingContext(rig.context()), Context::unknown()) << "another application";

    rig.desktop->bringToFront(42, "canvas", blind);
    // Back in the application delivered to and with no time passed, so neither of the earlier
    // reasons explains the unknown.
    DictationSeparator::noteDelivered(rig.context(), "line\n", 42);
    EXPECT_EQ(DictationSeparator::precedingContext(rig.context()), Context::unknown()) << "a line break forgets";

    // A readable field always wins over the memory.
    DictationSeparator::noteDelivered(rig.context(), "ok", 42);
    // Memory would answer "k" and call for a space before a Latin word; the field answers "好",
    // which calls for none.
    rig.desktop->bringToFront(42, "canvas", textField(42, "你好"));
    EXPECT_EQ(DictationSeparator::precedingContext(rig.context()), Context::of("好"));
}

}  // namespace
}  // namespace orvel::delivery
