// The code-point classes of Han, kana and Latin text that the text passes, the engine's stream rules
// and the spacing rule test. The passes deliberately test different Han sets, so every name says its
// range: a pass that widens its set takes the wider class by name, and a class never widens under the
// passes that rely on its range.
#pragma once

#include <string_view>

namespace orvel::text {

struct CharacterClass {
    using Test = bool (*)(char32_t);

    // Hiragana and katakana, U+3040–U+30FF.
    static constexpr bool isKana(char32_t c) { return c >= 0x3040 && c <= 0x30FF; }
    // U+4E00–U+9FFF, the CJK Unified Ideographs block alone.
    static constexpr bool isHanUnifiedBlock(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
    // The block and Extension A (U+3400–U+4DBF): the ideographs of everyday Chinese.
    static constexpr bool isHanUnifiedOrExtensionA(char32_t c) {
        return isHanUnifiedBlock(c) || (c >= 0x3400 && c <= 0x4DBF);
    }
    // Every Han ideograph of the BMP: the above and the Compatibility Ideographs (U+F900–U+FAFF).
    static constexpr bool isHanBmpIdeograph(char32_t c) {
        return isHanUnifiedOrExtensionA(c) || (c >= 0xF900 && c <= 0xFAFF);
    }
    // The BMP ideographs and the supplementary ones up to the Compatibility Supplement (U+20000–U+2FA1F).
    static constexpr bool isHanIdeograph(char32_t c) { return isHanBmpIdeograph(c) || (c >= 0x20000 && c <= 0x2FA1F); }
    // Hiragana and katakana (U+3040–U+30FF) or a Han ideograph: the CJK scalar of the spacing rule and
    // the trust guard. Hangul, CJK punctuation and full-width forms are not in it.
    static constexpr bool isCJKScalar(char32_t c) { return isKana(c) || isHanIdeograph(c); }
    // Hiragana and katakana or a BMP Han ideograph: the CJK of the info popover's last words, which
    // looks no further than the BMP.
    static constexpr bool isKanaOrHanBmpIdeograph(char32_t c) { return isKana(c) || isHanBmpIdeograph(c); }
    // Hiragana and katakana, the unified block, Extension A and Extension B (U+20000–U+2A6DF): the CJK
    // the word count counts and the Home page's keystrokes leave out, the same set for both so that
    // no character counts twice. The compatibility ideographs are not in it.
    static constexpr bool isKanaOrHanThroughExtensionB(char32_t c) {
        return isKana(c) || isHanUnifiedOrExtensionA(c) || (c >= 0x20000 && c <= 0x2A6DF);
    }
    // Every East Asian block from the CJK radicals (U+2E80) through the unified block (CJK symbols and
    // punctuation, kana, bopomofo, Extension A on the way), the Hangul syllables (U+AC00–U+D7AF), the
    // Compatibility Ideographs, the half- and full-width forms (U+FF00–U+FFEF) and the supplementary
    // ideographs up to U+2FA1F: what the dictation separator never takes for a Latin run.
    static constexpr bool isEastAsianBlock(char32_t c) {
        return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
               (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
    }
    // Unicode Script=Han (every ideograph block, radicals, 々 and the like), and 〇 as a Han numeral.
    static bool isHanScript(char32_t c);

    // A–Z, a–z and the Latin-1 letters U+00C0–U+00FF (× and ÷ are not letters).
    static constexpr bool isLatin1Letter(char32_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
    }
    // The Latin-1 letters and the ASCII digits.
    static constexpr bool isLatin1Alphanumeric(char32_t c) { return isLatin1Letter(c) || (c >= '0' && c <= '9'); }

    // A character (a grapheme cluster, as UTF-8) in a class: passes differ in how a cluster of
    // several scalars counts (a base with a variation selector or a combining mark), so each says.
    // An empty character is in no class.
    static bool firstScalarIs(std::string_view character, Test test);
    static bool everyScalarIs(std::string_view character, Test test);
    static bool anyScalarIs(std::string_view character, Test test);
};

}  // namespace orvel::text
