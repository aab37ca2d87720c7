/*
 * Rewrites a text with the user's rules in two stages. The rules are first turned into lists of
 * character sequences, sorted so that longer triggers come first. Each form then gets its own pass
 * over the text, and every pass works on what the one before it left, so a replacement can itself
 * be rewritten by a later form. Comparison is per character on lower-cased copies, while the
 * output is built from the original characters, so text outside a match keeps its case.
 */
#include "app/textcleanup/word_replacement_service.h"

#include <algorithm>

#include "app/text/unicode_text.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

struct PreparedRule {
    std::vector<Characters> alternatives;  // longest first
    // For a form in a spaced script this is a template, for a free one plain text.
    std::string replacement;
    // Character count of the longest form; it alone decides the rule's place among the others.
    std::size_t longest = 0;
};

bool isUnspacedScript(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

// One character of an unspaced script is enough: "AI助手" matches anywhere, although half of it is
// Latin.
bool isFreeSubstring(const Characters& alternative) {
    for (const std::string& ch : alternative)
        for (char32_t c : text::toU32(ch))
            if (isUnspacedScript(c)) return true;
    return false;
}

// A character may be several bytes, but in UTF-8 the bytes of a non-ASCII scalar never fall in
// these ranges. A Han character beside a Latin form is therefore a boundary, and "API" is found in
// "用API".
bool holdsAsciiAlphanumeric(const std::string& character) {
    return std::any_of(character.begin(), character.end(), [](char b) {
        return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    });
}

// Lowers each character by itself, so index i means the same character here and in the input, even
// where lower-casing changes its byte length.
Characters lowered(const Characters& chars) {
    Characters out;
    out.reserve(chars.size());
    for (const std::string& c : chars) out.push_back(text::toLower(c));
    return out;
}

// Two characters match when their lower-cased forms are equal (equal characters included).
bool matchesAt(const Characters& lowerText, std::size_t p, const Characters& lowerAlternative) {
    // Reads without a bounds check: the caller must make sure that the whole alternative fits from
    // p on.
    for (std::size_t k = 0; k < lowerAlternative.size(); ++k)
        if (lowerText[p + k] != lowerAlternative[k]) return false;
    return true;
}

// "\x" gives x, "$" and a number character give the matched text; nothing else is special.
std::string expandTemplate(const std::string& replacement, const std::string& matched) {
    const Characters chars = characters(replacement);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == "\\") {
            // A lone backslash at the very end is dropped.
            if (i + 1 < chars.size()) out += chars[++i];
            continue;
        }
        if (chars[i] == "$" && i + 1 < chars.size() && hasNumericType(firstScalar(chars[i + 1]))) {
            out += matched;
            ++i;
            continue;
        }
        out += chars[i];
    }
    return out;
}

// Scans left to right and jumps past each hit, so inserted text is not searched again in the same
// pass. With the form "art", "start art" is rejected at 2, where a "t" stands before it, and
// rewritten at 6. The alternative must not be empty, since p would then stop advancing; prepare
// leaves out empty forms.
std::string applyAlternative(const std::string& text, const Characters& alternative, const std::string& replacement) {
    const Characters chars = characters(text);
    if (chars.size() < alternative.size()) return text;
    const Characters lowerText = lowered(chars);
    const Characters lowerAlternative = lowered(alternative);
    const bool free = isFreeSubstring(alternative);
    const std::size_t length = alternative.size();
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    std::size_t p = 0;
    while (p < chars.size()) {
        const bool fits = chars.size() - p >= length;
        bool counted = fits && matchesAt(lowerText, p, lowerAlternative);
        if (counted && !free) {
            const bool boundedBefore = p == 0 || !holdsAsciiAlphanumeric(chars[p - 1]);
            const bool boundedAfter = p + length >= chars.size() || !holdsAsciiAlphanumeric(chars[p + length]);
            counted = boundedBefore && boundedAfter;
        }
        if (!counted) {
            out += chars[p++];
            continue;
        }
        // "$1" and "\" have a meaning only for bounded forms; a free form inserts them literally.
        out += free ? replacement : expandTemplate(replacement, joined(chars, p, p + length));
        p += length;
        changed = true;
    }
    return changed ? out : text;
}

std::vector<PreparedRule> prepare(const std::vector<RewriteRule>& rules) {
    std::vector<PreparedRule> prepared;
    for (const RewriteRule& rule : rules) {
        if (!rule.isEnabled) continue;
        PreparedRule p;
        // Only the ASCII comma separates forms: a full-width "，" belongs to the form.
        for (const std::string& piece : text::split(rule.originalText, ",")) {
            std::string form = text::trim(piece);
            if (form.empty()) continue;
            Characters chars = characters(form);
            p.longest = std::max(p.longest, chars.size());
            p.alternatives.push_back(std::move(chars));
        }
        if (p.alternatives.empty()) continue;
        // Stable, so forms of equal length keep the order in which the user wrote them. "NYC, New
        // York" gives "New York" (8), then "NYC" (3), and a longest of 8.
        std::stable_sort(p.alternatives.begin(), p.alternatives.end(),
                         [](const Characters& a, const Characters& b) { return a.size() > b.size(); });
        p.replacement = rule.replacementText;
        prepared.push_back(std::move(p));
    }
    // Longer triggers first, so "New York" is rewritten before "York" can break it up.
    std::stable_sort(prepared.begin(), prepared.end(),
                     [](const PreparedRule& a, const PreparedRule& b) { return a.longest > b.longest; });
    return prepared;
}

}  // namespace

std::string WordReplacementService::applyReplacements(const std::string& text, const RewriteRuleSource& rules) {
    const std::optional<std::vector<RewriteRule>> fetched = rules.fetchRules();
    if (!fetched) return text;
    return applyReplacements(text, *fetched);
}

std::string WordReplacementService::applyReplacements(const std::string& text, const std::vector<RewriteRule>& rules) {
    std::string result = text;
    // Case folding is free of context, so a form whose folding is not in the folded text cannot
    // match; most rules are ruled out by one search instead of a character walk.
    std::string folded = text::foldCase(result);
    for (const PreparedRule& rule : prepare(rules)) {
        for (const Characters& alternative : rule.alternatives) {
            if (folded.find(text::foldCase(joined(alternative))) == std::string::npos) continue;
            std::string next = applyAlternative(result, alternative, rule.replacement);
            if (next == result) continue;
            result = std::move(next);
            // The quick search must see the text as it now stands, or a form brought in by this
            // replacement would be missed. With "New York" to "big apple" and "apple" to "pear",
            // the result is "big pear".
            folded = text::foldCase(result);
        }
    }
    return result;
}

}  // namespace orvel::textcleanup
