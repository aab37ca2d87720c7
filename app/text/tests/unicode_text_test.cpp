/*
 * Checks the text helpers on strings whose bytes, code points, UTF-16 units and graphemes differ
 * in number, so that mixing up two units shows as a wrong figure. Ill-formed UTF-8 is fed in as
 * well, to fix where bytes are kept and where U+FFFD replaces them. The later tests cover
 * character classes, case mapping, splitting, word segmentation and transliteration. The regex
 * tests look at byte offsets, empty matches and match storage reused between patterns.
 */
#include "app/text/unicode_text.h"

#include <gtest/gtest.h>

namespace orvel::text {
namespace {

TEST(UnicodeTextUnits, CountsEachUnitSeparately) {
    struct Case {
        const char* text;
        std::size_t bytes, codePoints, utf16, graphemes;
    };
    // The last row is two code points of four bytes, each a surrogate pair in UTF-16: 8 bytes, 2
    // code points, 4 units, yet one visible character.
    const Case cases[] = {
        {"", 0, 0, 0, 0},         {"abc", 3, 3, 3, 3},
        {"你好", 6, 2, 2, 2},     {"😀", 4, 1, 2, 1},  // outside the BMP: two UTF-16 units
        {"e\u0301", 3, 2, 2, 1},                      // combining accent: one grapheme, two code points
        {"👍🏽", 8, 2, 4, 1},                     // emoji with skin tone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(c.text).size(), c.bytes);
        EXPECT_EQ(codePointCount(c.text), c.codePoints);
        EXPECT_EQ(utf16Length(c.text), c.utf16);
        EXPECT_EQ(graphemeCount(c.text), c.graphemes);
        // The count is taken over a UTF-16 copy and the slices over the UTF-8 bytes, so agreement
        // here checks one path against the other.
        EXPECT_EQ(graphemes(c.text).size(), c.graphemes);
        EXPECT_EQ(graphemeSlices(c.text), graphemes(c.text));
    }
}

TEST(UnicodeTextUnits, SlicesKeepIllFormedBytesWhereGraphemesReplaceThem) {
    // The last two bytes are the start of a three-byte character whose end is missing. They count
    // as one ill-formed sequence, so they make one slice and one U+FFFD, not two.
    const std::string bad = std::string("中") + char(0xFF) + "e\u0301" + "\xE4\xB8";
    const std::vector<std::string> slices = graphemeSlices(bad);
    EXPECT_EQ(join(slices, ""), bad);
    EXPECT_EQ(slices, (std::vector<std::string>{"中", "\xFF", "e\u0301", "\xE4\xB8"}));
    EXPECT_EQ(graphemes(bad), (std::vector<std::string>{"中", "\uFFFD", "e\u0301", "\uFFFD"}));
}

TEST(UnicodeTextUnits, OffsetConversionsRoundTrip) {
    // Byte layout: a at 0, 你 at 1 to 3, 😀 at 4 to 7, b at 8.
    const std::string s = "a你😀b";
    EXPECT_EQ(byteOffsetOfCodePoint(s, 2), 4u);
    EXPECT_EQ(utf16OffsetOfByte(s, 8), 4u);  // a(1) 你(1) 😀(2)
    EXPECT_EQ(byteOffsetOfUtf16(s, 4), 8u);
    EXPECT_EQ(substrCodePoints(s, 1, 2), "你😀");
    EXPECT_EQ(substrCodePoints(s, 3), "b");
    // A start past the end gives an empty string, not an error.
    EXPECT_EQ(substrCodePoints(s, 9), "");
    EXPECT_EQ(fromU16(toU16(s)), s);
    EXPECT_EQ(toUtf8(toU32(s)), s);
}

TEST(UnicodeTextUnits, InvalidUtf8BecomesReplacementCharacters) {
    const std::string bad = std::string("a") + char(0xFF) + "b";
    EXPECT_FALSE(isValidUtf8(bad));
    EXPECT_EQ(toU32(bad), U"a\uFFFDb");
    EXPECT_TRUE(isValidUtf8("你好"));
}

TEST(UnicodeTextClasses, ScriptsAndSpaces) {
    EXPECT_TRUE(isLatinLetter(U'ß'));
    EXPECT_TRUE(isLatinLetter(U'é'));
    EXPECT_FALSE(isLatinLetter(U'1'));
    // Ж is a letter, but a Cyrillic one; the digit above fails for not being a letter at all.
    EXPECT_FALSE(isLatinLetter(U'Ж'));
    EXPECT_TRUE(isWhitespace(U'\u3000'));
    EXPECT_TRUE(isWhitespace(U'\u00A0'));
    EXPECT_TRUE(isPunctuation(U'?'));
}

TEST(UnicodeTextTrimAndCase, TrimsAllUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\u3000 你好 \n\t"), "你好");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trimStart("  a "), "a ");
    EXPECT_EQ(trimEnd(" a \u00A0"), " a");
    EXPECT_EQ(toLower("STRASSE Ä"), "strasse ä");
    // On code points alike, by the same full mapping: an ASCII word, a German one, one that lengthens.
    EXPECT_EQ(toLower(std::u32string_view(U"ORVEL")), U"orvel");
    EXPECT_EQ(toLower(std::u32string_view(U"STRASSE Ä")), U"strasse ä");
    // İ becomes i plus a combining dot, so eight code points turn into nine: the result cannot be
    // sized from the input.
    EXPECT_EQ(toLower(std::u32string_view(U"İSTANBUL")), U"i\u0307stanbul");
    EXPECT_EQ(toUpper("straße"), "STRASSE");
    EXPECT_TRUE(equalsIgnoringCase("Straße", "STRASSE"));
}

TEST(UnicodeTextSplitJoin, KeepsEmptyPieces) {
    // Three separators make four pieces; the adjacent pair and the trailing one each leave an
    // empty piece.
    EXPECT_EQ(split("a\n\nb\n", "\n"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(join({"a", "", "b"}, ","), "a,,b");
    EXPECT_EQ(replaceAll("a.b.c", ".", "::"), "a::b::c");
}

TEST(UnicodeTextWords, SkipsSpacesAndPunctuationAndSplitsChinese) {
    auto ws = words("Hello, world! 我们明天去北京。");
    std::vector<std::string> texts;
    for (auto& w : ws) texts.push_back(w.text);
    // Guards the fixed indexes below. The exact number of words is left open, because how the
    // middle of the Chinese sentence is divided depends on ICU's dictionary.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Hello");
    EXPECT_EQ(texts[1], "world");
    EXPECT_EQ(texts[2], "我们");
    EXPECT_EQ(texts.back(), "北京");
    // Byte offsets point back into the text.
    const std::string s = "Hello, world! 我们明天去北京。";
    for (auto& w : ws) EXPECT_EQ(s.substr(w.begin, w.end - w.begin), w.text);
}

TEST(UnicodeTextTransform, SimplifiedTraditionalAndUnknownId) {
    EXPECT_EQ(transform("简体中文", "Simplified-Traditional"), "簡體中文");
    // An unknown transform hands the text back unchanged.
    EXPECT_EQ(transform("abc", "No-Such-Transform"), "abc");
}

TEST(UnicodeTextRegex, LookBehindUnicodeClassesAndByteOffsets) {
    // Both conditions are zero-width, so only the blanks are consumed. The blank between 好 and
    // world stays, having Han on one side only.
    Regex han(R"((?<=\p{Han})\s+(?=\p{Han}))");
    EXPECT_EQ(han.replaceAll("你 好 world 世 界", ""), "你好 world 世界");

    Regex word(R"(\b(\w+)\b)", Regex::kCaseless);
    auto all = word.searchAll("Grüße an dich");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].str("Grüße an dich", 1), "Grüße");
    EXPECT_EQ(all[1].begin(), 8u);  // bytes: "Grüße " is 8 bytes

    Regex dot(R"(\s+dot\s+(md|txt)\b)");
    // The pattern takes in the blanks before "dot", which is why no gap is left in front of the
    // period.
    EXPECT_EQ(dot.replaceAll("open readme dot md", ".$1"), "open readme.md");
    EXPECT_EQ(dot.replaceFirst("a dot md b dot txt", ".$1"), "a.md b dot txt");
    EXPECT_TRUE(Regex("^\\d+$").fullMatch("123"));
    // A plain search would find "12" here; a full match must also cover the "a".
    EXPECT_FALSE(Regex("\\d+").fullMatch("12a"));
    EXPECT_FALSE(dot.search("no match").has_value());
}

TEST(UnicodeTextRegex, APatternCompiledWhereAFreedOneWasStillSeesEveryGroup) {
    // Patterns come and go (rules compiled per text); the next one may take a freed one's address.
    for (int round = 0; round < 200; ++round) {
        {
            // This pattern has no capturing group and needs one offset pair, the next one needs
            // two. If storage fitted to the first were reused for the second, group 1 would be
            // lost.
            Regex none(R"(\b(?:\w+)\b)", Regex::kCaseless);
            EXPECT_EQ(none.searchAll("Grüße an dich").size(), 3u);
        }
        Regex word(R"(\b(\w+)\b)", Regex::kCaseless);
        const auto all = word.searchAll("Grüße an dich");
        ASSERT_EQ(all.size(), 3u) << "round " << round;
        EXPECT_EQ(all[2].str("Grüße an dich", 1), "dich");
    }
}

TEST(UnicodeTextRegex, EmptyMatchesAdvanceByWholeCodePoints) {
    Regex empty("x*");
    // The first empty match must step over all three bytes of 你; stepping one byte would start the
    // next search inside the character.
    auto all = empty.searchAll("你x");
    // Positions 0 (empty), 3 ("x"), 4 (empty at end).
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].begin(), 3u);
    EXPECT_EQ(regexEscape("a.b*c"), "a\\.b\\*c");
    // Unescaped, the plus and the question mark would be quantifiers and the literal text would
    // not match.
    EXPECT_TRUE(Regex(regexEscape("1+1=2?")).matches("is 1+1=2?"));
}

}  // namespace
}  // namespace orvel::text
