// The streamed delivery's session bindings as the root wires them: a sentence swapped in place goes
// into the field only while the dictation's application is in front, and every read of the
// dictation's field reaches the tail editor's field watcher.
#include <gtest/gtest.h>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/cursor_tail_editor.h"
#include "app/delivery/tests/delivery_fakes.h"
#include "app/shell/wiring/wire_streaming.h"

namespace orvel {
namespace {

using Delivery = livestream::StreamingCursorDelivery;

TEST(StreamingSessionWiringTest, ATailSwapIsRefusedWhileAnotherApplicationIsInFront) {
    for (const DeliveryGate gate : {DeliveryGate::ready, DeliveryGate::otherApp, DeliveryGate::noTextField}) {
        SCOPED_TRACE(static_cast<int>(gate));
        testing::FieldRig rig;
        rig.desktop->bringToFront(42, "org.example.Editor", testing::textField(42, "One two"));
        Delivery::Operations ops;
        std::vector<std::string> edits;
        ops.replaceTail = [&edits](const std::string& oldTail, const std::string& newTail, const std::string&,
                                   std::function<void(bool)> done) {
            edits.push_back(oldTail + ">" + newTail);
            done(true);
        };
        ops.deliveryGate = [gate](std::function<void(DeliveryGate)> done) { done(gate); };
        StreamingWiring::guardTailEdits(ops, nullptr, rig.context());
        std::optional<bool> answer;
        ops.replaceTail("one two", "One two.", "One two", [&answer](bool ok) { answer = ok; });
        ASSERT_TRUE(answer);
        const bool inFront = gate == DeliveryGate::ready;
        EXPECT_EQ(*answer, inFront);
        EXPECT_EQ(edits.size(), inFront ? 1u : 0u);
        EXPECT_EQ(rig.log, inFront ? std::vector<std::string>{}
                                   : std::vector<std::string>{"replaceTail: refused (dictation not in front) (ticket 401)"});
    }
}

TEST(StreamingSessionWiringTest, StreamedFieldReadsReachTheTailEditorsFieldWatcher) {
    BlindFieldMemo::shared().clear();
    testing::FieldRig rig;
    auto field = testing::textField(42, "One two three");
    rig.desktop->bringToFront(42, "org.example.Editor", field);
    UserInputWatch watch;
    BlindFieldMemo blindFields;
    CursorTailEditor::Environment editing;
    editing.context = rig.context();
    editing.watch = &watch;
    editing.blindFields = &blindFields;
    auto trends = std::make_shared<FieldTrends>();
    editing.fieldTrends = trends;
    StreamingPolishWiring::Inputs polishing;
    polishing.context = rig.context();
    polishing.tailEditor = CursorTailEditor::make(editing);
    auto ops = StreamingWiring::cursorOperations(rig.context(), nullptr, {}, nullptr, polishing, 42);
    const std::string identity = CursorTailEditor::elementIdentity(field);

    std::vector<std::optional<std::string>> reads;
    auto read = [&] {
        ops.readFocusedField([&reads](std::optional<std::string> value) { reads.push_back(value); });
        rig.executor.runUntilIdle();
    };
    read();
    field->value = "One";  // the field lost text between two reads
    read();
    ASSERT_EQ(reads, (std::vector<std::optional<std::string>>{"One two three", "One"}));
    ASSERT_TRUE(trends->trend(identity));
    EXPECT_EQ(trends->trend(identity)->lengths, (std::vector<int>{13, 3}));
    EXPECT_EQ(rig.log, std::vector<std::string>{"field watcher: eid=[" + identity + "] lens=[13,3] — shrink detected"});

    // While another application is in front the dictation's field is not read, so nothing is noted.
    rig.desktop->bringToFront(7, "org.example.Other", testing::textField(7, "elsewhere"));
    read();
    EXPECT_EQ(reads.back(), std::nullopt);
    EXPECT_EQ(trends->trend(identity)->lengths, (std::vector<int>{13, 3}));
}

}  // namespace
}  // namespace orvel
