// The chat trailing-period rule as the root wires it: the category, trust and focused field come
// from the delivery layer's frontmost application; a desktop the process does not act on reads no field.
#include <gtest/gtest.h>

#include "app/shell/wiring/wire_delivery.h"
#include "testsupport/fake_delivery.h"

namespace orvel::shell {
namespace {

using textcleanup::ChatTrailingPeriod;

// A chat drops the final period of "See you soon." unless the field shows prose with periods, as
// in the second row. The last two rows hold the same prose but may not read it, so they end like
// the empty field.
TEST(DeliveryWiringTest, TheChatPeriodRuleReadsTheFrontmostApplicationAndItsField) {
    struct Case {
        const char* what;
        std::vector<std::string> categories;
        std::string fieldText;
        bool trusted;
        bool actsOnDesktop;
        std::string pasted;
    } cases[] = {
        {"a chat, a fresh line", {"Network", "InstantMessaging"}, "", true, true, "See you soon"},
        {"a chat where he writes prose", {"Network", "Chat"}, "Fine. Thanks.", true, true, "See you soon."},
        {"an office application", {"Office", "WordProcessor"}, "", true, true, "See you soon."},
        {"a chat, field unread without trust", {"Chat"}, "Fine. Thanks.", false, true, "See you soon"},
        {"a chat, field unread by a process beside the desktop",
         {"Network", "Chat"},
         "Fine. Thanks.",
         true,
         false,
         "See you soon"},
    };
    // A new rig for each row keeps trust and field text from leaking into the next.
    for (const auto& c : cases) {
        testsupport::FieldRig rig;
        rig.desktop->trusted = c.trusted;
        rig.desktop->acts = c.actsOnDesktop;
        // Puts an empty selection at the end of the text: "Fine. Thanks." has 13 bytes, giving
        // {13, 0}.
        const auto length = static_cast<std::int64_t>(c.fieldText.size());
        rig.desktop->bringToFront(42, "org.example.App",
                                  testsupport::textField(42, c.fieldText, delivery::TextRange{length, 0}));
        // Set after bringToFront, because the categories belong to the application now in front.
        rig.desktop->frontmost->categories = c.categories;
        auto environment = DeliveryWiring::chatTrailingPeriod(rig.context());
        EXPECT_EQ(ChatTrailingPeriod::apply("See you soon.", ChatTrailingPeriod::liveTarget(environment)), c.pasted)
            << c.what;
    }
}

// The category is set to "Chat" on purpose: the process's own pid in front must be enough to make
// the category read as absent.
TEST(DeliveryWiringTest, ThisApplicationInFrontIsNoChat) {
    testsupport::FieldRig rig;
    rig.desktop->bringToFront(rig.desktop->ownPid, "com.orvelapp.orvel", nullptr);
    rig.desktop->frontmost->categories = {"Chat"};
    auto environment = DeliveryWiring::chatTrailingPeriod(rig.context());
    EXPECT_FALSE(environment.frontmostApplicationCategory());
}

}  // namespace
}  // namespace orvel::shell
