// The streamed delivery's polish bindings as the root wires them: the finish-polish switch read at
// every dictation, and a sentence polish answered through the polish outcome.
#include <gtest/gtest.h>

#include "app/shell/wiring/wire_streaming_polish.h"
#include "app/livedelivery/streaming_input_settings.h"
#include "testsupport/fake_delivery.h"

namespace orvel::shell {
namespace {

using Delivery = livedelivery::StreamingCursorDelivery;

TEST(StreamingPolishWiringTest, BindingsReadTheSettingsAndMapThePolishOutcome) {
    testsupport::FieldRig rig;
    rig.desktop->bringToFront(42, "org.example.Editor", testsupport::textField(42, "Hello", delivery::TextRange{5, 0}));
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
    rig.defaults->set(preferences::SettingsKeys::kStreamingFinishPolishEnabled, false);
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
}

}  // namespace
}  // namespace orvel::shell
