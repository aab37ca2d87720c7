// The streamed delivery's session bindings as the root wires them: every read of the dictation's
// live field reaches the tail editor's field watcher.
#include <gtest/gtest.h>

#include "app/delivery/blind_field_memo.h"
#include "app/shell/wiring/wire_streaming.h"
#include "app/taileditor/cursor_tail_editor.h"
#include "testsupport/fake_delivery.h"

namespace orvel::shell {
namespace {

TEST(StreamingSessionWiringTest, StreamedFieldReadsReachTheTailEditorsFieldWatcher) {
    testsupport::FieldRig rig;
    auto field = testsupport::textField(42, "One two three");
    rig.desktop->bringToFront(42, "org.example.Editor", field);
    delivery::UserInputWatch watch;
    delivery::BlindFieldMemo blindFields;
    taileditor::CursorTailEditor::Environment editing;
    editing.context = rig.context();
    editing.watch = &watch;
    editing.blindFields = &blindFields;
    auto trends = std::make_shared<taileditor::FieldTrends>();
    editing.fieldTrends = trends;
    StreamingPolishWiring::Inputs polishing;
    polishing.context = rig.context();
    polishing.tailEditor = taileditor::CursorTailEditor::make(editing);
    const StreamingWiring::Watches watches{std::make_shared<delivery::BlindFieldMemo>(),
                                           std::make_shared<delivery::UserInputWatch>()};
    auto parts = StreamingWiring::deliveryParts(rig.context(), nullptr, {}, nullptr, polishing, watches, 42);
    const std::string identity = taileditor::CursorTailEditor::elementIdentity(field);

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

// The rest of a streamed dictation, held while its application was away, goes into the field when
// the user comes back: after a space where none of the dictation was typed before, straight on where
// the typed part stopped (inside a word, if need be).
TEST(StreamingSessionWiringTest, TheRestPastedOnTheUsersReturnIsSeparatedAsAFirstPasteIs) {
    struct Case {
        const char* what;
        std::string field, before, rest, delivered;
    } cases[] = {
        {"nothing typed before", "Une idéa", "", "one two three", "Une idéa one two three"},
        {"typed up to inside a word", "Une idéa one tw", "one tw", "o three", "Une idéa one two three"},
    };
    for (const auto& c : cases) {
        testsupport::Rig rig;
        auto desktop = std::make_shared<testsupport::FakeDesktop>();
        desktop->keepsEarlierRunning = true;
        const auto length = static_cast<std::int64_t>(c.field.size() - 1);  // "é": two bytes, one UTF-16 unit
        auto field = testsupport::textField(42, c.field, delivery::TextRange{length, 0});
        desktop->bringToFront(42, "org.example.Editor", field);
        delivery::DeliveryContext context;
        context.desktop = desktop;
        context.executor = &rig.executor;
        context.defaults = rig.defaults;
        context.log = [&rig](const std::string& line) { rig.log.push_back(line); };
        auto hold = rig.hold();
        bool pasted = false;
        hold.paster.postKeyEvent = [&](const delivery::KeyEvent& e) {
            if (e.keyDown || pasted) return;
            pasted = true;
            *field->value += rig.board->string(delivery::PasteboardType::kPlainText).value_or("");
        };
        auto paster = std::make_shared<delivery::CursorTextPaster>(context, hold);
        std::vector<std::string> watched;
        auto late = StreamingWiring::returnDelivery(rig.executor, context, paster,
                                                    [&](const std::string& whole) { watched.push_back(whole); });
        late->arm(c.rest, 42, {}, c.before);
        desktop->bringToFront(7, "org.example.Other", testsupport::textField(7, ""));
        rig.run(1);
        desktop->bringToFront(42, "org.example.Editor", field);
        for (int i = 0; i < 50 && !rig.logHas("return delivery: posted="); ++i) rig.run(0.1);
        EXPECT_EQ(field->value, c.delivered) << c.what;
        EXPECT_TRUE(rig.logHas("return delivery: posted=yes landed=yes")) << c.what;
        EXPECT_EQ(watched.size(), 1u) << c.what;
    }
}

}  // namespace
}  // namespace orvel::shell
