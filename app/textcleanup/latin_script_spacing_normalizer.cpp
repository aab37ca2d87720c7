#include "app/textcleanup/latin_script_spacing_normalizer.h"

#include <set>
#include <string_view>
#include <vector>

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

bool isBlankOrBreak(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0; }

// Top-level domains that a host name ends with and no sentence's first word spells ('example.com',
// 'post.example.de'); "it", "me", "us", "at" and the like are left out, so that a jammed 'shop.it was'
// still gets its blank.
const std::set<std::string>& topLevelDomains() {
    static const std::set<std::string> domains{
        "com", "org", "net", "edu", "gov", "int", "mil", "io", "dev", "app", "info", "biz",    "eu",
        "de",  "uk",  "fr",  "br",  "pt",  "es",  "ch",  "nl", "be",  "se",  "dk",   "fi",     "pl",
        "cz",  "ru",  "jp",  "cn",  "au",  "ca",  "mx",  "ar", "cl",  "ie",  "xyz",  "online", "email"};
    return domains;
}

// A host name as written: labels of two or more letters, digits or hyphens joined by dots, the last of
// letters only, ending in a top-level domain or, all in lower case, of three labels or more.
bool isHostName(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = host.find('.', from);
        labels.push_back(host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    if (labels.size() < 2) return false;
    bool lower = true;
    for (std::string_view label : labels) {
        if (label.size() < 2) return false;
        for (char c : label) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
            lower = lower && !(c >= 'A' && c <= 'Z');
        }
    }
    for (char c : labels.back()) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return topLevelDomains().count(text::toLower(std::string(labels.back()))) > 0 || (lower && labels.size() >= 3);
}

// Whether the blank-free token around index `at` is an e-mail address, a web address or a host name,
// which stay exactly as written: a blank inside one breaks it. The marks that close a sentence or a
// bracket after the token are no part of it.
bool insideAnAddress(const std::u32string& s, std::size_t at) {
    std::size_t begin = at;
    while (begin > 0 && !isBlankOrBreak(s[begin - 1])) --begin;
    std::size_t end = at;
    while (end < s.size() && !isBlankOrBreak(s[end])) ++end;
    const std::u32string_view opening = U"(<[\"'«“„";
    const std::u32string_view closing = U".,;:!?)>]\"'»”";
    while (begin < end && opening.find(s[begin]) != std::u32string_view::npos) ++begin;
    while (end > begin && closing.find(s[end - 1]) != std::u32string_view::npos) --end;
    if (at >= end) return false;
    const std::string token = text::toUtf8(std::u32string_view(s).substr(begin, end - begin));
    const std::size_t atSign = token.find('@');
    if (atSign != std::string::npos && atSign > 0 && atSign + 1 < token.size()) return true;
    if (token.find("://") != std::string::npos) return true;
    if (text::toLower(token.substr(0, 4)) == "www.") return true;
    return isHostName(std::string_view(token).substr(0, token.find('/')));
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
    if (dottedToken().matches(text::toUtf8(std::u32string_view(s).substr(j)))) return false;
    return !insideAnAddress(s, j);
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
