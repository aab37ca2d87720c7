// The Han, kana and Latin classes at the edges of their ranges, side by side: each class differs from
// the next exactly where its name says, so a pass that takes one gets that range and no other.
#include "app/text/character_class.h"

#include <gtest/gtest.h>

namespace orvel::text {
namespace {

TEST(CharacterClassTest, EachHanClassEndsWhereItsNameSays) {
    struct Case {
        char32_t c;
        bool block, extensionA, bmp, ideograph, cjk, script, throughB;
    };
    const Case cases[] = {
        {0x303F, false, false, false, false, false, false, false},  // last CJK punctuation mark
        {0x3007, false, false, false, false, false, true, false},   // 〇, a Han numeral by script only
        {0x3040, false, false, false, false, true, false, true},    // first of the kana
        {0x30FF, false, false, false, false, true, false, true},    // last of the kana
        {0x3400, false, true, true, true, true, true, true},        // first of Extension A
        {0x4DBF, false, true, true, true, true, true, true},
        {0x4DC0, false, false, false, false, false, false, false},  // hexagram symbols between the two
        {0x4E00, true, true, true, true, true, true, true},         // 一
        {0x9FFF, true, true, true, true, true, true, true},
        {0xA000, false, false, false, false, false, false, false},  // Yi
        {0xAC00, false, false, false, false, false, false, false},  // Hangul is no CJK scalar
        {0xF900, false, false, true, true, true, true, false},      // first compatibility ideograph
        {0xFAFF, false, false, true, true, true, false, false},     // unassigned, still in the block
        {0xFB00, false, false, false, false, false, false, false},
        {0xFF21, false, false, false, false, false, false, false},  // full-width Ａ
        {0x20000, false, false, false, true, true, true, true},     // first of Extension B
        {0x2A6DF, false, false, false, true, true, true, true},     // last of Extension B
        {0x2A700, false, false, false, true, true, true, false},    // first of Extension C
        {0x2FA1F, false, false, false, true, true, false, false},   // end of the Compatibility Supplement
        {0x30000, false, false, false, false, false, true, false},  // Extension G: Han by script, not by range
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(k.c));
        EXPECT_EQ(CharacterClass::isHanUnifiedBlock(k.c), k.block);
        EXPECT_EQ(CharacterClass::isHanUnifiedOrExtensionA(k.c), k.extensionA);
        EXPECT_EQ(CharacterClass::isHanBmpIdeograph(k.c), k.bmp);
        EXPECT_EQ(CharacterClass::isHanIdeograph(k.c), k.ideograph);
        EXPECT_EQ(CharacterClass::isCJKScalar(k.c), k.cjk);
        EXPECT_EQ(CharacterClass::isHanScript(k.c), k.script);
        EXPECT_EQ(CharacterClass::isKanaOrHanThroughExtensionB(k.c), k.throughB);
    }
}

TEST(CharacterClassTest, TheWiderEastAsianClassesTakeInWhatTheirNamesAdd) {
    struct Case {
        char32_t c;
        bool kanaOrBmpHan, eastAsian;
    };
    const Case cases[] = {
        {0x2E7F, false, false},   // just before the CJK radicals
        {0x2E80, false, true},    // first CJK radical
        {0x3001, false, true},    // 、
        {0x3040, true, true},     // first of the kana
        {0x30FF, true, true},     // last of the kana
        {0x3400, true, true},     // first of Extension A
        {0x9FFF, true, true},     // end of the unified block
        {0xA000, false, false},   // Yi
        {0xAC00, false, true},    // 가
        {0xD7AF, false, true},    // end of the Hangul syllables
        {0xD7B0, false, false},   // Hangul Jamo Extended-B
        {0xF900, true, true},     // first compatibility ideograph
        {0xFAFF, true, true},     // end of their block
        {0xFF01, false, true},    // ！
        {0xFFEF, false, true},    // end of the half- and full-width forms
        {0xFFF0, false, false},   // specials
        {0x20000, false, true},   // supplementary ideographs are past the BMP class
        {0x2FA1F, false, true},   // end of the Compatibility Supplement
        {0x2FA20, false, false},  // past it
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(k.c));
        EXPECT_EQ(CharacterClass::isKanaOrHanBmpIdeograph(k.c), k.kanaOrBmpHan);
        EXPECT_EQ(CharacterClass::isEastAsianBlock(k.c), k.eastAsian);
    }
}

TEST(CharacterClassTest, LatinOneLettersLeaveOutTheSignsAndDigitsOnlyCountWhereSaid) {
    struct Case {
        char32_t c;
        bool letter, alphanumeric;
    };
    const Case cases[] = {
        {U'A', true, true},     {U'z', true, true},   {U'0', false, true},   {U'9', false, true},
        {U'@', false, false},   {0xBF, false, false}, {0xC0, true, true},    {0xD7, false, false},  // ×
        {0xF7, false, false},   {0xFF, true, true},   {0x100, false, false},  // Ā is past Latin-1
        {0xFF10, false, false},                                               // full-width ０
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(k.c));
        EXPECT_EQ(CharacterClass::isLatin1Letter(k.c), k.letter);
        EXPECT_EQ(CharacterClass::isLatin1Alphanumeric(k.c), k.alphanumeric);
    }
}

}  // namespace
}  // namespace orvel::text
