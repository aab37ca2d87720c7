#include "app/textcleanup/brand_name_repair.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

constexpr std::size_t kSkeletonWordMinLetters = 4;
constexpr std::size_t kSkeletonWordMaxLetters = 7;

const std::set<std::string> kProductNouns{"app", "engine"};
const std::u32string kVowels = U"aeiouyäöü";
// The name's skeleton and the one a recogniser gives when it hears the v as a b ("Orbel").
const std::array<std::string, 2> kNameSkeletons{"rvl", "rbl"};

// Ordinary words and well-known names close enough to the name that the shape tests would, or
// nearly would, take them for it.
const std::set<std::string>& realWords() {
    static const std::set<std::string> words{"orwell", "erbil",   "ervil", "earful", "arval",   "oral",
                                             "orbit",  "overall", "oriel", "aural",  "orbital", "oval"};
    return words;
}

// A vowel-led form of the name with the spellings a recogniser substitutes for its consonants
// ("Aurvel", "Orwel", "Orbal", "Orvill", "Orphelle").
const text::Regex& vowelLedShape() {
    static const text::Regex pattern(
        "^(a|o|e|ea|au|aw|ou|oa)r{1,2}(v|vv|w|b|bb|f|ff|ph)(e|a|i|o|u|y|ai|ei|ie|ee|ea)(l|ll|lle|le)$");
    return pattern;
}

// The name cut short ("Orv").
const text::Regex& shortShape() {
    static const text::Regex pattern("^(orv|orve|orvl|orvy)$");
    return pattern;
}

// 奥维 and 欧维; the look-behinds keep 深奥 and 西欧 (西欧维持) out.
const text::Regex& hanShape() {
    static const text::Regex pattern("(?<!深)奥维|(?<!西)欧维");
    return pattern;
}

// 偶尔 only sounds like the name where a product noun follows it, and not in "app store".
const text::Regex& commonWordShape() {
    static const text::Regex pattern("偶尔(?=\\s*(?:app|engine)(?![A-Za-z]))(?!\\s*(?:app|engine)\\s*store)",
                                     text::Regex::kCaseless);
    return pattern;
}

const text::Regex& latinWord() {
    static const text::Regex pattern(
        "(?<![A-Za-z\\x{00C0}-\\x{024F}0-9])[A-Za-z\\x{00C0}-\\x{024F}0-9]+(?![A-Za-z\\x{00C0}-\\x{024F}0-9])");
    return pattern;
}

bool isLetterOrNumber(char32_t c) { return text::isLetter(c) || isNumberCharacter(text::toUtf8(c)); }

// The scalar that ends before a byte offset, and the one that starts at it (0 at the text's edges).
char32_t scalarBefore(std::string_view s, std::size_t byte) {
    if (byte == 0) return 0;
    std::size_t start = byte - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return firstScalar(s.substr(start, byte - start));
}

char32_t scalarAt(std::string_view s, std::size_t byte) { return byte < s.size() ? firstScalar(s.substr(byte)) : 0; }

// Replaces every match by the name, spaced from a letter or number on either side; from the last
// match to the first so earlier offsets stay valid.
std::string replaceWithName(const std::string& text, const text::Regex& shape) {
    const std::vector<text::Regex::Match> matches = shape.searchAll(text);
    if (matches.empty()) return text;
    std::string out = text;
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        const char32_t before = scalarBefore(text, m->begin());
        const char32_t after = scalarAt(text, m->end());
        std::string name;
        if (before != 0 && isLetterOrNumber(before)) name += ' ';
        name += BrandNameRepair::kName;
        if (after != 0 && isLetterOrNumber(after)) name += ' ';
        out.replace(m->begin(), m->end() - m->begin(), name);
    }
    return out;
}

}  // namespace

std::string BrandNameRepair::consonantSkeleton(const std::string& word) {
    std::u32string kept;
    for (char32_t c : text::toU32(text::toLower(word))) {
        if (c == U'z' || c == U'ß') c = U's';
        if (kVowels.find(c) != std::u32string::npos) continue;
        if (!kept.empty() && kept.back() == c) continue;
        kept.push_back(c);
    }
    return text::toUtf8(kept);
}

bool BrandNameRepair::isBrandLike(const std::string& word) {
    const std::string lower = text::toLower(word);
    if (lower == text::toLower(kName)) return false;
    if (realWords().count(lower)) return false;
    const std::u32string scalars = text::toU32(lower);
    if (scalars.empty() || !std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return text::isLetter(c); }))
        return false;
    if (vowelLedShape().fullMatch(lower) || shortShape().fullMatch(lower)) return true;
    const std::size_t letters = scalars.size();
    if (letters < kSkeletonWordMinLetters || letters > kSkeletonWordMaxLetters || scalars.front() != U'o') return false;
    const std::string skeleton = consonantSkeleton(lower);
    return std::find(kNameSkeletons.begin(), kNameSkeletons.end(), skeleton) != kNameSkeletons.end();
}

std::string BrandNameRepair::apply(const std::string& text) {
    std::string result = replaceWithName(text, hanShape());
    result = replaceWithName(result, commonWordShape());

    const std::vector<text::Regex::Match> words = latinWord().searchAll(result);
    const std::string scanned = result;
    for (auto w = words.rbegin(); w != words.rend(); ++w) {
        if (!isBrandLike(w->str(scanned))) continue;
        std::size_t b = w->begin();
        char32_t before = 0;
        while (b > 0) {
            before = scalarBefore(scanned, b);
            if (!text::isWhitespace(before)) break;
            b -= text::toUtf8(before).size();
            before = 0;
        }
        std::size_t a = w->end();
        while (a < scanned.size() && text::isWhitespace(scalarAt(scanned, a)))
            a += text::toUtf8(scalarAt(scanned, a)).size();
        const char32_t after = scalarAt(scanned, a);
        std::size_t runEnd = a;
        while (runEnd < scanned.size() && text::isLetter(scalarAt(scanned, runEnd)))
            runEnd += text::toUtf8(scalarAt(scanned, runEnd)).size();
        const std::string nextWord = text::toLower(scanned.substr(a, runEnd - a));
        // Alone among Latin words a name-like word may be meant as written; beside Chinese text or
        // before a product noun it is the product.
        if (text::CharacterClass::isHanUnifiedOrExtensionA(before) ||
            text::CharacterClass::isHanUnifiedOrExtensionA(after) || kProductNouns.count(nextWord))
            result.replace(w->begin(), w->end() - w->begin(), kName);
    }
    return result;
}

}  // namespace orvel::textcleanup
