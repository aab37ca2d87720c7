// The streamed delivery's session bindings as the root wires them: every read of the dictation's
// live field reaches the tail editor's field watcher.
#include <gtest/gtest.h>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/cursor_tail_editor.h"
#include "app/shell/wiring/wire_streaming.h"
#include "testsupport/fake_delivery.h"

namespace orvel::shell {
namespace {

TEST(StreamingSessionWiringTest, StreamedFieldReadsReachTheTailEditorsFieldWatcher) {
    testsupport::FieldRig rig;
    auto field = testsupport::textField(42, "One two three");
    rig.desktop->bringToFront(42, "org.example.Editor", field);
    delivery::UserInputWatch watch;
    delivery::BlindFieldMemo blindFields;
    delivery::CursorTailEditor::Environment editing;
    editing.context = rig.context();
    editing.watch = &watch;
    editing.blindFields = &blindFields;
    auto trends = std::make_shared<delivery::FieldTrends>();
    editing.fieldTrends = trends;
    StreamingPolishWiring::Inputs polishing;
    polishing.context = rig.context();
    polishing.tailEditor = delivery::CursorTailEditor::make(editing);
    const StreamingWiring::Watches watches{std::make_shared<delivery::BlindFieldMemo>(),
                                           std::make_shared<delivery::UserInputWatch>()};
    auto parts = StreamingWiring::deliveryParts(rig.context(), nullptr, {}, nullptr, polishing, watches, 42);
    const std::string identity = delivery::CursorTailEditor::elementIdentity(field);

    std::vector<std::optional<std::string>> reads;
    auto read = [&] {
        parts.field->read([&reads](std::optional<std::string> value) { reads.push_back(value); });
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
    rig.desktop->bringToFront(7, "org.example.Other", testsupport::textField(7, "elsewhere"));
    read();
    EXPECT_EQ(reads.back(), std::nullopt);
    EXPECT_EQ(trends->trend(identity)->lengths, (std::vector<int>{13, 3}));
}

}  // namespace
}  // namespace orvel::shell
