// The streamed delivery's session bindings as the root wires them: a sentence swapped in place goes
// into the field only while the dictation's application is in front.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvel
