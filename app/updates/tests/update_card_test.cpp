// Where the floating card goes, and what each card state says and offers.
#include <gtest/gtest.h>

#include "app/updates/update_card.h"

namespace orvel::updates {
namespace {

using Point = UpdateCardLayout::Point;

// Checks the floating card's origin, measured from the bottom left of the screen, against worked
// positions. The table implies a card 420 wide and 172 high that keeps a gap of 10. Without a
// field x is (1280 - 420) / 2 = 430. A field from 600 to 800 and from 60 to 80 puts the card at
// 700 - 210 = 490 and 80 + 10 = 90.
TEST(UpdateCardPlacement, FloatingOrigins) {
    const ScreenRect screen{0, 0, 1280, 800};
    const Point fallback{430, 48};  // centred, 8 + 30 + 10 above the bottom
    struct Case {
        const char* name;
        ScreenRect visible;
        // Raises the plain position: 8 + 50 + 10 = 68 for a value of 50, against 48 for 30.
        double pill;
        std::optional<ScreenRect> field;
        Point expected;
    } cases[] = {
        {"no field", screen, 30, std::nullopt, fallback},
        {"zero-width field", screen, 30, ScreenRect{500, 100, 0, 20}, fallback},
        {"field on another screen", screen, 30, ScreenRect{2000, 100, 200, 20}, fallback},
        {"field not under the card", screen, 30, ScreenRect{500, 600, 200, 20}, fallback},
        {"indicator taller", screen, 50, std::nullopt, Point{430, 68}},
        {"field under the card: above it", screen, 30, ScreenRect{600, 60, 200, 20}, Point{490, 90}},
        {"field at the left edge", screen, 30, ScreenRect{-100, 60, 600, 20}, Point{0, 90}},
        {"field past the right edge", screen, 30, ScreenRect{840, 60, 600, 20}, Point{860, 90}},
        {"tall field: below it", ScreenRect{0, 0, 1280, 400}, 30, ScreenRect{400, 200, 300, 150}, Point{340, 18}},
        {"no room either way", ScreenRect{0, 0, 1280, 300}, 30, ScreenRect{400, 40, 300, 200}, Point{430, 48}},
        {"narrow screen", ScreenRect{0, 0, 300, 800}, 30, ScreenRect{100, 60, 100, 20}, Point{0, 90}},
    };
    // x is kept on the screen: a field centred at 200 would give -10 and becomes 0, one centred at
    // 1140 would give 930 and becomes 860. Above the tall field 350 + 10 + 172 passes 400, so the
    // card goes below, at 200 - 10 - 172 = 18. With no room on either side the plain position
    // stands.
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateCardLayout::floatingOrigin(c.visible, c.pill, c.field), c.expected) << c.name;
    }
}

TEST(UpdateCardText, BodiesAndButtonsPerState) {
    using K = UpdateProgressModel::CardKind;
    using B = UpdateCardText::Button;
    // Wrapped in an optional because there may be no card at all; the last check passes none and
    // expects no buttons.
    auto card = [](K k) { return std::optional(UpdateProgressModel::Card{k, "1.2", "1.1"}); };
    EXPECT_EQ(UpdateCardText::body(card(K::downloading)).first, "Orvel 1.2 is available, you are using 1.1.");
    EXPECT_EQ(UpdateCardText::body(card(K::awaitingRelaunch)).second,
              "It relaunches automatically once you are done with this dictation.");
    EXPECT_EQ(UpdateCardText::body(card(K::restarting)).first, "Relaunching with Orvel 1.2…");
    EXPECT_TRUE(UpdateCardText::body(card(K::restarting)).second.empty());
    const auto offer = UpdateCardText::buttons(card(K::available));
    // An assert, since the indexing below would run past the end of a shorter list.
    ASSERT_EQ(offer.size(), 3u);
    EXPECT_EQ(offer[2].button, B::install);
    EXPECT_EQ(offer[2].title, "Update and Relaunch");
    EXPECT_EQ(UpdateCardText::buttons(card(K::preparing)).at(0).button, B::cancel);
    EXPECT_TRUE(UpdateCardText::buttons(card(K::restarting)).empty());
    EXPECT_TRUE(UpdateCardText::buttons(std::nullopt).empty());
}

}  // namespace
}  // namespace orvel::updates
