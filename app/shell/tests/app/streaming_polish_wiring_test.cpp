// The streamed delivery's polish and field bindings as the root wires them: whether the field is
// still unreadable, the finish-polish switch read at every dictation, the separator's context, and
// a sentence polish answered through the polish outcome.
#include <gtest/gtest.h>

#include "app/delivery/cursor_tail_editor.h"
#include "app/delivery/tests/delivery_fakes.h"
#include "app/shell/wiring/wire_streaming_polish.h"
#include "app/livedelivery/streaming_input_settings.h"

namespace orvel {
namespace {

using Delivery = livestream::StreamingCursorDelivery;

TEST(StreamingPolishWiringTest, AFieldIsStillBlindOnlyWhenNeitherItsTextNorTheTitleMirrorCanBeRead) {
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
        testing::FieldRig rig;
        auto field = testing::textField(42, "hello");
        if (!c.readable) field->value.reset();
        rig.desktop->bringToFront(42, "org.example.Editor", field);
        if (c.title) rig.desktop->titles[42] = *c.title;
        EXPECT_EQ(StreamingPolishWiring::isFieldStillBlind(rig.context()), c.blind);
    }
}

TEST(StreamingPolishWiringTest, BindingsReadTheSettingsAndMapThePolishOutcome) {
    testing::FieldRig rig;
    rig.desktop->bringToFront(42, "org.example.Editor", testing::textField(42, "Hello", TextRange{5, 0}));
    StreamingPolishWiring::Inputs inputs;
    inputs.context = rig.context();
    inputs.defaults = rig.defaults;
    std::vector<std::pair<std::string, std::optional<std::string>>> asked;
    inputs.polish = [&asked](const std::string& sentence, const std::optional<std::string>& context,
                             std::function<void(polish::PolishOutcome)> done) {
        asked.emplace_back(sentence, context);
        done(sentence == "refused" ? polish::PolishOutcome::rejected(sentence, std::nullopt)
                                   : polish::PolishOutcome::accepted(sentence + "!"));
    };
    Delivery::Operations ops;
    StreamingPolishWiring::bind(ops, inputs);

    // The switch is read at every call, so a change holds from the next dictation on.
    EXPECT_TRUE(ops.isFinishPolishEnabled());
    rig.defaults->set(livestream::streaming_keys::kStreamingFinishPolishEnabled, false);
    EXPECT_FALSE(ops.isFinishPolishEnabled());

    std::vector<Delivery::Prepared> answers;
    ops.prepare("fine", std::string("Before."), [&answers](Delivery::Prepared p) { answers.push_back(p); });
    ops.prepare("refused", std::nullopt, [&answers](Delivery::Prepared p) { answers.push_back(p); });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].text, "fine!");
    EXPECT_FALSE(answers[0].polishFailure);
    EXPECT_EQ(answers[1].text, "refused");
    EXPECT_EQ(answers[1].polishFailure, std::string("Polish was rejected — you got the raw text"));
    EXPECT_EQ(asked.front().second, std::optional<std::string>("Before."));

    // The character before the caret decides the first unit's separator.
    EXPECT_EQ(ops.precedingContext(), DictationSeparator::Context::of("o"));
    // Without a tail editor there is no in-place replacement.
    EXPECT_FALSE(ops.replaceTail);
    EXPECT_FALSE(ops.standDownNote);

    // With one, the delivery reads how that editor stood down.
    UserInputWatch watch;
    BlindFieldMemo blindFields;
    CursorTailEditor::Environment editing;
    editing.context = rig.context();
    editing.watch = &watch;
    editing.blindFields = &blindFields;
    inputs.tailEditor = CursorTailEditor::make(editing);
    Delivery::Operations edited;
    StreamingPolishWiring::bind(edited, inputs);
    EXPECT_TRUE(edited.replaceTail);
    EXPECT_EQ(edited.standDownNote, inputs.tailEditor->standDownNote());
}

}  // namespace
}  // namespace orvel
