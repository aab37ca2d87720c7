// Commentary, script-drift, bracket and Han-space repairs of a model reply.
#include "app/polish/polish_reply_repairs.h"

#include <map>
#include <mutex>
#include <set>

#include "app/polish/polish_trust_guard.h"
#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::polish {

namespace {

// Category Zs and tab; line breaks are not trimmed here.
bool isInlineSpace(char32_t c) {
    return c == U'\t' || (c != U'\n' && c != U'\r' && text::isWhitespace(c) && c != 0x85 && c != 0x0B && c != 0x0C &&
                          c != 0x2028 && c != 0x2029);
}

// For a line made only of inline spaces, the first loop runs to the end, the second stops at once,
// and the result is empty.
std::u32string trimInline(std::u32string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isInlineSpace(s[b])) ++b;
    while (e > b && isInlineSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Cuts the reply at the first line that opens with a full-width bracket and a known label,
// dropping that line and everything after it. "好的。\n【注】已改" becomes "好的。".
std::string PolishCommentaryStripper::strip(const std::string& reply) {
    static const std::set<std::u32string> labels{U"注", U"说明", U"补充说明", U"备注", U"校对说明"};
    const std::vector<std::string> lines = text::split(reply, "\n");
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::u32string line = trimInline(text::toU32(lines[index]));
        if (line.empty()) continue;
        char32_t closer = 0;
        if (line[0] == U'【') closer = U'】';
        if (line[0] == U'（') closer = U'）';
        if (!closer) continue;
        std::u32string label;
        for (std::size_t k = 1; k < line.size(); ++k) {
            // The label ends at the matching bracket or at a colon of either width, so "（注：已改）"
            // and "【注】已改" both give "注".
            if (line[k] == closer || line[k] == U'：' || line[k] == U':') break;
            label += line[k];
        }
        // The whole label must match: "（注意安全）" gives "注意安全", which is not in the set, so dictated
        // text of that kind stays.
        if (!labels.count(label)) continue;
        const std::string kept = text::trim(text::join(
            std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(index)), "\n"));
        // A note with nothing before it would leave an empty result, so the reply is then returned
        // whole.
        return kept.empty() ? reply : kept;
    }
    return reply;
}

// Turns a traditional character back to simplified unless the original contains that same
// character. With "我们开会" spoken and "我們開會" returned, 們, 開 and 會 are reverted; had 們 been spoken,
// it alone would stay.
std::string PolishScriptDriftGuard::revertInventedTraditional(const std::string& original,
                                                              const std::string& polished) {
    const std::vector<std::string> characters = text::graphemes(polished);
    static std::mutex cacheLock;
    static std::map<std::string, std::string> simplifiedOf;
    std::vector<std::string> simplified(characters.size());
    bool any = false;
    for (std::size_t k = 0; k < characters.size(); ++k) {
        const std::string& c = characters[k];
        const std::u32string scalars = text::toU32(c);
        // Only single-scalar characters from the CJK blocks upward are looked up, which spares
        // Latin text the conversion.
        if (scalars.size() != 1 || scalars[0] < 0x2E80) continue;
        std::string converted;
        {
            // The cache is shared by all calls, so the lock covers lookup, conversion and
            // insertion. Entries are kept for the life of the process.
            std::lock_guard<std::mutex> guard(cacheLock);
            auto it = simplifiedOf.find(c);
            if (it == simplifiedOf.end()) it = simplifiedOf.emplace(c, text::transform(c, "Hant-Hans")).first;
            converted = it->second;
        }
        // Requiring exactly one character keeps the replacement one for one, as the loop below
        // works by position.
        if (!converted.empty() && converted != c && text::graphemeCount(converted) == 1) {
            simplified[k] = converted;
            any = true;
        }
    }
    if (!any) return polished;
    const std::vector<std::string> originalCharacters = text::graphemes(original);
    const std::set<std::string> spoken(originalCharacters.begin(), originalCharacters.end());
    std::string out;
    for (std::size_t k = 0; k < characters.size(); ++k) {
        out += !simplified[k].empty() && !spoken.count(characters[k]) ? simplified[k] : characters[k];
    }
    return out;
}

// Each opener pushes the closer it expects, and only the innermost one is compared. "(a [b] c)"
// yields "b", then "a [b] c". An unclosed opener yields no span, and a full-width opener needs a
// full-width closer.
std::vector<std::string> StreamingCommentaryGuard::bracketSpans(const std::string& source) {
    static const std::map<std::string, std::string> pairs{{"（", "）"}, {"(", ")"}, {"【", "】"}, {"[", "]"}};
    const std::vector<std::string> characters = text::graphemes(source);
    std::vector<std::pair<std::string, std::size_t>> stack;
    std::vector<std::string> spans;
    for (std::size_t k = 0; k < characters.size(); ++k) {
        if (const auto it = pairs.find(characters[k]); it != pairs.end()) {
            stack.emplace_back(it->second, k + 1);
        } else if (!stack.empty() && characters[k] == stack.back().first) {
            std::string span;
            for (std::size_t s = stack.back().second; s < k; ++s) span += characters[s];
            spans.push_back(std::move(span));
            stack.pop_back();
        }
    }
    return spans;
}

// One refused span rejects the whole sentence, and the original is returned with the spans that
// caused it. A span passes if its trimmed text has under two characters, as in "（1）", or occurs
// anywhere in the original, with or without brackets.
StreamingCommentaryGuard::Admission StreamingCommentaryGuard::admit(const std::string& original,
                                                                    const std::string& polished) {
    std::vector<std::string> refused;
    for (const auto& span : bracketSpans(polished)) {
        if (text::graphemeCount(text::trim(span)) >= 2 && original.find(text::trim(span)) == std::string::npos) {
            refused.push_back(span);
        }
    }
    if (!refused.empty()) return {original, refused};
    return {polished, {}};
}

// Removes spaces only between two CJK characters: "你 好" becomes "你好", while "用 Qt 写" keeps both of
// its spaces.
std::string PolishHanSpaceStripper::strip(const std::string& source) {
    const std::u32string scalars = text::toU32(source);
    bool hasCJK = false;
    for (const char32_t c : scalars) hasCJK = hasCJK || text::CharacterClass::isCJKScalar(c);
    if (!hasCJK) return source;
    const auto horizontal = [](char32_t c) {
        return c == U'\t' || c == U' ' || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000;
    };
    const auto lineBreak = [](char32_t c) {
        return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    };
    std::u32string out;
    std::size_t k = 0;
    while (k < scalars.size()) {
        if (!horizontal(scalars[k])) {
            out += scalars[k++];
            continue;
        }
        std::size_t end = k;
        bool holdsBreak = false;
        // The run also takes in line breaks, so that a space before a break is judged together
        // with it; "你 \n 好" is then kept whole and the lines stay apart.
        while (end < scalars.size() && (horizontal(scalars[end]) || lineBreak(scalars[end]))) {
            holdsBreak = holdsBreak || lineBreak(scalars[end]);
            ++end;
        }
        // At the start or end of the text one neighbour is missing, so leading and trailing spaces
        // are kept.
        const bool cjkBefore = !out.empty() && text::CharacterClass::isCJKScalar(out.back());
        const bool cjkAfter = end < scalars.size() && text::CharacterClass::isCJKScalar(scalars[end]);
        if (!(cjkBefore && cjkAfter && !holdsBreak)) out.append(scalars, k, end - k);
        k = end;
    }
    return text::toUtf8(out);
}

}  // namespace orvel::polish
