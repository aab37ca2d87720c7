/*
 * Checks offset conversion between characters and UTF-16 units both ways on one mixed string, then
 * at offsets out of range or inside a character.
 */
#include "app/delivery/linux/atspi_accessibility.h"

#include <gtest/gtest.h>

namespace orvel::delivery {
namespace {

TEST(AtspiOffsets, CharacterOffsetsBecomeUtf16UnitsAndBack) {
    // "a", a supplementary-plane emoji (two UTF-16 units), Han, "b".
    const std::string text = "a\U0001F600你b";
    struct Case {
        std::int64_t characters;
        std::int64_t utf16;
    };
    // The emoji is one character but two units, so past it UTF-16 runs one ahead: 2 becomes 3.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{4, 5}}) {
        EXPECT_EQ(AtspiOffsets::toUtf16(text, c.characters), c.utf16) << c.characters;
        EXPECT_EQ(AtspiOffsets::toCharacters(text, c.utf16), c.characters) << c.utf16;
    }
    EXPECT_EQ(AtspiOffsets::toUtf16(text, 99), 5) << "clamped to the end";
    // The emoji fills units 1 and 2, so 2 falls back to its start.
    EXPECT_EQ(AtspiOffsets::toCharacters(text, 2), 1) << "inside a surrogate pair rounds down";
    EXPECT_EQ(AtspiOffsets::toUtf16(text, -1), 0);
}

}  // namespace
}  // namespace orvel::delivery
