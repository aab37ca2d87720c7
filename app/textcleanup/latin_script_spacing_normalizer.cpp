#include "app/textcleanup/latin_script_spacing_normalizer.h"

#include <set>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/latin_dot_normalizer.h"

namespace orvel::textcleanup {
namespace {

bool isMark(char32_t c) { return c == U'!' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?'; }

const text::Regex& dottedToken() {
    static const text::Regex regex = [] {
        std::vector<std::string> escaped;
        for (const std::string& e : LatinDotNormalizer::extensions()) escaped.push_back(text::regexEscape(e));
        return text::Regex("^(?:(?:[A-Za-z][A-Za-z0-9_-]*\\.)*(?i:" + text::join(escaped, "|") + "))(?![A-Za-z0-9])");
    }();
    return regex;
}

const std::set<std::string>& abbreviationStems() {
    // "a.m" and "p.m": the number passes write '2 p.m.', whose inner dot is no sentence end.
    static const std::set<std::string> stems{"e.g", "i.e", "a.m", "p.m"};
    return stems;
}

// The run of Latin letters that ends at index `end` (inclusive).
std::u32string latinRun(const std::u32string& s, std::size_t end) {
    std::size_t begin = end;
    while (begin > 0 && text::CharacterClass::isLatin1Letter(s[begin - 1])) --begin;
    return s.substr(begin, end - begin + 1);
}

}  // namespace

bool LatinScriptSpacingNormalizer::isLatinAlphanumeric(char32_t c) {
    return text::CharacterClass::isLatin1Alphanumeric(c);
}

bool LatinScriptSpacingNormalizer::isSpaceOwed(const std::u32string& s, std::size_t j) {
    if (j <= 1 || j >= s.size() || !isMark(s[j - 1])) return false;
    const char32_t before = s[j - 2];
    if (!(before == U'.' || (before >= '0' && before <= '9') || text::CharacterClass::isLatin1Letter(before)))
        return false;
    if (!text::CharacterClass::isLatin1Letter(s[j])) return false;
    if (text::CharacterClass::isLatin1Letter(before)) {
        std::u32string candidate = latinRun(s, j - 2);
        candidate.push_back(U'.');
        candidate.push_back(s[j]);
        if (abbreviationStems().count(text::toLower(text::toUtf8(candidate)))) return false;
    }
    return !dottedToken().matches(text::toUtf8(std::u32string_view(s).substr(j)));
}

std::string LatinScriptSpacingNormalizer::apply(const std::string& text) {
    bool anyMark = false;
    for (char c : text) anyMark = anyMark || isMark(static_cast<unsigned char>(c));
    if (!anyMark) return text;
    const std::u32string s = text::toU32(text);
    std::u32string out;
    out.reserve(s.size() + 8);
    bool changed = false;
    for (std::size_t j = 0; j < s.size(); ++j) {
        if (isSpaceOwed(s, j)) {
            out.push_back(U' ');
            changed = true;
        }
        out.push_back(s[j]);
    }
    return changed ? text::toUtf8(out) : text;
}

bool LatinScriptSpacingNormalizer::seamOwesSpace(const std::string& tail, const std::string& head) {
    if (head.empty()) return false;
    const std::u32string t = text::toU32(tail);
    const std::size_t taken = std::min<std::size_t>(3, t.size());
    if (taken < 2) return false;
    std::u32string joinedScalars = t.substr(t.size() - taken);
    joinedScalars += text::toU32(head);
    return isSpaceOwed(joinedScalars, taken);
}

}  // namespace orvel::textcleanup
