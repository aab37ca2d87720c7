/*
 * Replaces full-width sentence marks by ASCII ones where the text around them is Latin, leaving
 * those of Chinese text alone. The scan visits each mark once and first looks at the character it
 * follows; then standsInLatinText checks the surrounding sentence, and closesForeignSentence gives
 * marks other than the comma a second chance inside mixed text. Decisions read the original
 * scalars, while the output is built separately, so an earlier repair can't alter a later test.
 */
#include "app/textcleanup/latin_full_width_punctuation_repair.h"

#include <optional>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/latin_script_spacing_normalizer.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

using Scalars = std::u32string;

constexpr std::size_t kMinimumForeignSentenceWords = 5;

// The one list of marks this pass handles: isMark is derived from it, so a mark added here also
// changes how runs are skipped and where a foreign sentence starts.
std::optional<char32_t> asciiFor(char32_t c) {
    switch (c) {
        case U'。': return U'.';
        case U'，': return U',';
        case U'？': return U'?';
        case U'！': return U'!';
        default: return std::nullopt;
    }
}

bool isMark(char32_t c) { return asciiFor(c).has_value(); }

// CJK of this pass, wider than the CJK scalar: CJK symbols and kana (without "。"), Han, Hangul syllables.
bool isCJKOrHangul(char32_t c) {
    return (c >= 0x3001 && c <= 0x303F && c != 0x3002) || text::CharacterClass::isCJKScalar(c) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

bool isClosing(char32_t c) {
    return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'}' || c == 0x201D || c == 0x2019;
}

// Reaches past Latin-1 to U+024F, so a letter such as "č" doesn't split a word in the count; the
// gaps leave out "×" and "÷".
bool isLatinLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
           (c >= 0xF8 && c <= 0x24F);
}

bool isConnector(char32_t c) { return c == U'\'' || c == 0x2019 || c == U'-'; }

bool isNewline(char32_t c) { return c == U'\n' || c == U'\r'; }

bool isSentenceBoundary(const Scalars& s, std::size_t k) {
    const char32_t c = s[k];
    if (isNewline(c) || c == U'。' || c == U'！' || c == U'？') return true;
    // An ASCII mark needs whitespace after it, so the dots in "3.5" and "readme.md" don't end a
    // sentence.
    if (c == U'.' || c == U'!' || c == U'?') return k + 1 < s.size() && text::isWhitespace(s[k + 1]);
    return false;
}

bool owesBlankAfterRepair(char32_t next) {
    return text::CharacterClass::isLatin1Alphanumeric(next) || text::CharacterClass::isCJKScalar(next) ||
           (next >= 0xAC00 && next <= 0xD7AF);
}

bool standsInLatinText(const Scalars& s, std::size_t i) {
    for (std::size_t k = i; k-- > 0;) {
        if (isSentenceBoundary(s, k)) break;
        if (isCJKOrHangul(s[k])) return false;
    }
    std::size_t j = i + 1;
    while (j < s.size() && (s[j] == U' ' || s[j] == U'\t' || isMark(s[j]))) ++j;
    if (j >= s.size()) return true;
    if (isCJKOrHangul(s[j])) return false;
    // A comma continues its sentence, so the rest of that sentence must be free of CJK too: the
    // comma in "Hello world，see 你好" stays. For the other marks the next visible character decides.
    if (s[i] == U'，') {
        for (std::size_t k = j; k < s.size(); ++k) {
            if (isSentenceBoundary(s, k)) break;
            if (isCJKOrHangul(s[k])) return false;
        }
    }
    return true;
}

// An English sentence of several words, capitalised like prose rather than like a list of names.
bool closesForeignSentence(const Scalars& s, std::size_t i) {
    std::size_t start = 0;
    for (std::size_t k = i; k-- > 0;) {
        if (isCJKOrHangul(s[k]) || isMark(s[k]) || isNewline(s[k])) {
            start = k + 1;
            break;
        }
    }
    std::size_t words = 0;
    std::size_t capitalised = 0;
    bool firstCapitalised = false;
    bool inWord = false;
    for (std::size_t k = start; k < i; ++k) {
        if (isLatinLetter(s[k])) {
            if (!inWord) {
                ++words;
                const bool upper = isUppercaseScalar(s[k]);
                if (upper) ++capitalised;
                if (words == 1) firstCapitalised = upper;
            }
            inWord = true;
        } else if (inWord && isConnector(s[k]) && k + 1 < i && isLatinLetter(s[k + 1])) {
            // An apostrophe or hyphen between letters keeps the word open, so "don't" and
            // "well-known" count once each.
            continue;
        } else {
            inWord = false;
        }
    }
    return words >= kMinimumForeignSentenceWords && firstCapitalised && words >= 2 * capitalised;
}

}  // namespace

std::string LatinFullWidthPunctuationRepair::apply(const std::string& text) {
    const Scalars s = text::toU32(text);
    bool anyMark = false;
    for (char32_t c : s) anyMark = anyMark || isMark(c);
    if (!anyMark) return text;

    Scalars out;
    out.reserve(s.size() + 8);
    bool justRepaired = false;
    bool changed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (!isMark(c)) {
            out.push_back(c);
            justRepaired = false;
            continue;
        }
        bool repair = false;
        // The rest of a run follows its first mark, so "it！？" becomes "it!?" and not a mixed pair.
        if (justRepaired && i > 0 && isMark(s[i - 1])) {
            repair = true;
        } else {
            std::optional<char32_t> anchor;
            for (std::size_t k = i; k-- > 0;) {
                if (!isClosing(s[k])) {
                    anchor = s[k];
                    break;
                }
            }
            if (anchor && LatinScriptSpacingNormalizer::isLatinAlphanumeric(*anchor) &&
                !(text::isAsciiDigit(*anchor) && i + 1 < s.size() && text::isAsciiDigit(s[i + 1]))) {
                if (standsInLatinText(s, i)) {
                    repair = true;
                } else if (c != U'，') {
                    repair = closesForeignSentence(s, i);
                }
            }
        }
        if (repair) {
            out.push_back(*asciiFor(c));
            // The replacement gets a blank only before a letter, digit, CJK or Hangul character:
            // "Hello。World" becomes "Hello. World", while an existing blank isn't doubled.
            if (i + 1 < s.size() && owesBlankAfterRepair(s[i + 1])) out.push_back(U' ');
            justRepaired = true;
            changed = true;
        } else {
            out.push_back(c);
            justRepaired = false;
        }
    }
    return changed ? text::toUtf8(out) : text;
}

}  // namespace orvel::textcleanup
