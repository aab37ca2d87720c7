// Sentences, paragraphs and lists of a whole dictation.
#include "app/polish/whole_dictation_layout.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::polish {

namespace {

using Chars = std::vector<std::string>;

const std::set<std::string> kCjkTerminals{"。", "！", "？", "；"};
const std::set<std::string> kLatinTerminals{".", "!", "?", ";"};
// Closing marks stay with the sentence they end, and one right after a Latin terminal confirms
// that the sentence ends there.
const std::set<std::string> kClosers{"」", "』", "”", "’", "）", ")", "】", "\"", "'"};
// Used twice: a list cue may begin only after one of these marks, and text made up of nothing but
// these marks and blanks does not count as an item.
const std::set<std::string> kCueLeaders{"，", ",", "；", ";", "：", ":", "、", "。", "！", "？", ".", "!", "?"};
const std::set<std::string> kCommaLike{"，", ",", "、", "；", ";"};

std::string joinChars(const Chars& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to && k < chars.size(); ++k) out += chars[k];
    return out;
}

std::string trimmed(const std::string& s) { return text::trim(s); }

bool hasHan(const std::string& s) {
    return text::CharacterClass::anyScalarIs(s, text::CharacterClass::isHanUnifiedOrExtensionA);
}

struct CuePattern {
    text::Regex regex;
    WholeDictationLayout::CueKind kind;
    bool kept;
};

const std::vector<CuePattern>& cuePatterns() {
    static const std::vector<CuePattern> patterns = [] {
        // What must follow 第一 or 第二 before it counts as a cue. The counter 个 needs 是, 就是 or a mark
        // after it, so 第一个是 opens an item while 第一个人 stays ordinary text.
        const std::string cont =
            "(?:(?:点|条|项|步)(?:呢)?(?:就是|是)?[，,、：:]?|个(?:呢)?(?:就是|是|[，,、：:])[，,、：:]?|(?:呢)?(?:"
            "就是|是)[，,、：:]?|[，,、：:])";
        // English "first" needs a comma or colon, so "first we go" is no cue; "erstens" needs only
        // a blank after it, and 首先 needs nothing.
        const std::string first =
            "^(?:第一" + cont +
            "|首先[，,：:]?|一是[，,]?|(?i:first(?:ly)?(?: of all)?)[,:]\\s*|(?i:erstens)[,:]?\\s+)";
        // A bare 最后 is not enough: it takes a mark, or a counter such as 一点, so 最后我们走了 stays a
        // plain sentence.
        const std::string next =
            "^(?:第[二三四五六七八九十]+" + cont +
            "|其次[，,：:]?|最后(?:(?:一点|一个|一条)(?:呢)?(?:就是|是)?[，,、：:]?|(?:就是|是)?[，,：:])"
            "|(?:另外|还有)一个(?:呢)?(?:就是|是)?[，,]?|[二三四五六七八九十]是[，,]?"
            "|(?i:second(?:ly)?|third(?:ly)?|fourth(?:ly)?|fifth(?:ly)?|finally|lastly)[,:]\\s*"
            "|(?i:zweitens|drittens|viertens|fünftens|letztens)[,:]?\\s+)";
        // With these nouns the ordinal names something, as in 第一部分, so its cue is marked as kept
        // and the words remain in the laid-out text.
        const std::string nouns = "(?:部分|阶段|方面|列|屏|页|段|栏|块|张|层|轮|组|类|种|件|章|节|版|稿|题|行)";
        std::vector<CuePattern> list;
        list.push_back({text::Regex(first), WholeDictationLayout::CueKind::first, false});
        list.push_back({text::Regex(next), WholeDictationLayout::CueKind::next, false});
        list.push_back({text::Regex("^第一" + nouns), WholeDictationLayout::CueKind::first, true});
        list.push_back({text::Regex("^第[二三四五六七八九十]+" + nouns), WholeDictationLayout::CueKind::next, true});
        return list;
    }();
    return patterns;
}

// The offset counts graphemes in the whole text, while the match positions are bytes within
// `rest`; only the former goes into the cue, along with the matched words.
std::optional<WholeDictationLayout::Cue> cueAt(std::size_t offset, const Chars& chars) {
    const std::string rest = joinChars(chars, offset, chars.size());
    for (const auto& pattern : cuePatterns()) {
        const auto match = pattern.regex.search(rest);
        if (!match || match->begin() != 0 || match->end() == 0) continue;
        const std::string matched = rest.substr(0, match->end());
        const Chars after = text::graphemes(std::string_view(rest).substr(match->end()));
        const bool content = std::any_of(after.begin(), after.end(), [](const std::string& c) {
            return !text::isWhitespaceCharacter(c) && !kCueLeaders.count(c);
        });
        // A cue with nothing but marks and blanks after it would make an empty item, so it is
        // refused.
        if (!content) return std::nullopt;
        return WholeDictationLayout::Cue{offset, matched, pattern.kind, pattern.kept};
    }
    return std::nullopt;
}

// Reduces text to what layout may not change: separators, punctuation and symbols go, letters and
// digits stay. "买菜，做饭。" and "买菜\n做饭" both become "买菜做饭".
std::string skeleton(const std::string& s) {
    std::u32string out;
    for (const char32_t c : text::toU32(s)) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if ((mask & (U_GC_Z_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0) continue;
        // Tabs, line breaks and NEL are control characters to Unicode, not separators, so the mask
        // above does not catch them.
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x09) continue;
        out += c;
    }
    return text::toUtf8(out);
}

// Turns the 1-based numbers of sentences that open later paragraphs into half-open ranges: starts
// {3} with five sentences gives {1, 3, 6}, that is sentences 1 to 2 and 3 to 5. Starts must ascend
// and stay within the list, since the assembly indexes by them unchecked.
std::vector<int> boundaries(const std::vector<int>& starts, std::size_t n) {
    std::vector<int> b{1};
    b.insert(b.end(), starts.begin(), starts.end());
    b.push_back(static_cast<int>(n) + 1);
    return b;
}

}  // namespace

// Splits without losing anything: text and gaps joined in order give the source back. Leading
// blanks belong to the first sentence, and a tail without a terminal becomes a last sentence with
// an empty gap.
std::vector<WholeDictationLayout::Sentence> WholeDictationLayout::sentences(const std::string& source) {
    const Chars c = text::graphemes(source);
    std::vector<Sentence> out;
    std::size_t start = 0, k = 0;
    while (k < c.size()) {
        bool ends = kCjkTerminals.count(c[k]) > 0;
        if (!ends && kLatinTerminals.count(c[k])) {
            // A Latin mark ends a sentence only before a blank, a closer or the end of the text,
            // so "3.5" and "example.com" stay whole. CJK marks need no such check.
            ends = k + 1 == c.size() || text::isWhitespaceCharacter(c[k + 1]) || kClosers.count(c[k + 1]);
        }
        if (!ends) {
            ++k;
            continue;
        }
        std::size_t end = k + 1;
        // Takes in the whole run of marks, so "真的？！”" is one sentence rather than three.
        while (end < c.size() &&
               (kCjkTerminals.count(c[end]) || kLatinTerminals.count(c[end]) || kClosers.count(c[end])))
            ++end;
        std::size_t gapEnd = end;
        while (gapEnd < c.size() && text::isWhitespaceCharacter(c[gapEnd])) ++gapEnd;
        out.push_back({joinChars(c, start, end), joinChars(c, end, gapEnd)});
        start = k = gapEnd;
    }
    if (start < c.size()) out.push_back({joinChars(c, start, c.size()), ""});
    return out;
}

WholeDictationLayout::Assembly WholeDictationLayout::assemble(const std::vector<Sentence>& list,
                                                              const std::vector<int>& starts) {
    Assembly out;
    const std::vector<int> b = boundaries(starts, list.size());
    std::vector<std::string> paragraphs;
    for (std::size_t p = 0; p + 1 < b.size(); ++p) {
        std::string paragraph;
        for (int s = b[p]; s < b[p + 1]; ++s) {
            const auto& sentence = list[static_cast<std::size_t>(s - 1)];
            paragraph += sentence.text;
            // The last sentence's gap is left out because the blank line between paragraphs
            // replaces it.
            if (s + 1 < b[p + 1]) paragraph += sentence.gap;
        }
        ParagraphLayout laid = layoutParagraph(paragraph);
        paragraphs.push_back(laid.text);
        out.removedCues.insert(out.removedCues.end(), laid.removedCues.begin(), laid.removedCues.end());
        out.listItems += laid.listItems;
    }
    out.text = text::join(paragraphs, "\n\n");
    return out;
}

// Checks that layout changed only blanks, marks, item numbers and the removed cues. For
// "首先，买菜，其次，做饭" the input skeleton loses 首先 and 其次, leaving "买菜做饭", which must equal the skeleton
// of the laid lines once "1. " and "2. " are stripped.
bool WholeDictationLayout::isFaithful(const std::string& laid, const std::string& input,
                                      const std::vector<std::string>& removedCues) {
    static const text::Regex number("^\\d+\\. ");
    std::vector<std::string> lines = text::split(laid, "\n");
    // Digits survive in the skeleton, so the added numbers have to come off first or every
    // numbered list would fail the comparison.
    for (auto& line : lines) line = number.replaceFirst(line, "");
    std::string remaining = skeleton(input);
    std::size_t from = 0;
    for (const auto& cue : removedCues) {
        const std::string cueSkeleton = skeleton(cue);
        if (cueSkeleton.empty()) continue;
        const std::size_t at = remaining.find(cueSkeleton, from);
        if (at == std::string::npos) return false;
        remaining.erase(at, cueSkeleton.size());
        // The next cue is sought from where this one was cut out, which holds the cues to their
        // order in the text.
        from = at;
    }
    return skeleton(text::join(lines, "\n")) == remaining;
}

WholeDictationLayout::Result WholeDictationLayout::layout(const std::string& source) {
    const std::vector<Sentence> list = sentences(source);
    // No paragraph picker on this platform: the dictation stays one paragraph, its lists laid out.
    const Assembly laid = assemble(list, {});
    // A layout that fails the check is discarded whole: the source goes back untouched, with no
    // list items and the last flag set.
    if (isFaithful(laid.text, source, laid.removedCues)) return {laid.text, 1, laid.listItems, "skipped", false};
    return {source, 1, 0, "skipped", true};
}

// ----- lists -----

std::vector<WholeDictationLayout::Cue> WholeDictationLayout::cues(const std::string& source) {
    const Chars c = text::graphemes(source);
    std::vector<Cue> out;
    std::size_t k = 0;
    while (k < c.size()) {
        if (k > 0) {
            std::size_t back = k;
            while (back > 0 && text::isWhitespaceCharacter(c[back - 1])) --back;
            // Looks back past blanks for a leading mark. 首先 in "我首先" is therefore ordinary text,
            // while after a comma or at the very start it may be a cue.
            if (back > 0 && !kCueLeaders.count(c[back - 1])) {
                ++k;
                continue;
            }
        }
        if (text::isWhitespaceCharacter(c[k])) {
            ++k;
            continue;
        }
        if (auto cue = cueAt(k, c)) {
            // Steps over the whole cue so its own words are not scanned again, and by at least one
            // grapheme so the loop always advances.
            k += std::max<std::size_t>(1, text::graphemeCount(cue->text));
            out.push_back(std::move(*cue));
        } else {
            ++k;
        }
    }
    return out;
}

// A run opens at a first cue and takes the next cues after it; next cues before any first are
// ignored. A lone first is no list, so first, next, first yields one run of two.
std::vector<std::vector<WholeDictationLayout::Cue>> WholeDictationLayout::listRuns(const std::vector<Cue>& list) {
    std::vector<std::vector<Cue>> runs;
    std::optional<std::vector<Cue>> open;
    for (const auto& cue : list) {
        if (cue.kind == CueKind::first) {
            if (open && open->size() >= 2) runs.push_back(*open);
            open = std::vector<Cue>{cue};
        } else if (open) {
            open->push_back(cue);
        }
    }
    if (open && open->size() >= 2) runs.push_back(*open);
    return runs;
}

// Replaces a trailing comma-like mark with a colon for a lead-in or a full stop for an item,
// full-width if the body holds Han: "买菜，" becomes "买菜。" and "milk," becomes "milk.". Any other
// ending is returned as it is.
std::string WholeDictationLayout::retail(const std::string& s, bool colon) {
    const Chars c = text::graphemes(s);
    if (c.empty() || !kCommaLike.count(c.back())) return s;
    const std::string body = joinChars(c, 0, c.size() - 1);
    if (colon) return body + (hasHan(body) ? "：" : ":");
    return body + (hasHan(body) ? "。" : ".");
}

// Lays out the first run only; the last item reaches to the paragraph's end and carries whatever
// follows. "今天两件事，首先，买菜，其次，做饭。" becomes "今天两件事：", "1. 买菜。" and "2. 做饭。" on three lines.
WholeDictationLayout::ParagraphLayout WholeDictationLayout::layoutParagraph(const std::string& paragraph) {
    const auto runs = listRuns(cues(paragraph));
    if (runs.empty()) return {paragraph, {}, 0};
    const auto& run = runs.front();
    // One kept cue leaves the whole list unnumbered with every cue's words in place, so a number
    // never stands beside words like 第一部分.
    const bool numbered = std::none_of(run.begin(), run.end(), [](const Cue& cue) { return cue.keepsText; });
    const Chars c = text::graphemes(paragraph);
    std::vector<std::string> lines;
    const std::string leadIn = trimmed(joinChars(c, 0, run.front().offset));
    if (!leadIn.empty()) lines.push_back(retail(leadIn, true));
    for (std::size_t k = 0; k < run.size(); ++k) {
        const std::size_t from = run[k].offset + (numbered ? text::graphemeCount(run[k].text) : 0);
        const std::size_t to = k + 1 < run.size() ? run[k + 1].offset : c.size();
        std::string item = trimmed(joinChars(c, from, to));
        // The last item keeps its own ending, since no following cue cut it off at a comma.
        if (k + 1 < run.size()) item = retail(item, false);
        lines.push_back(numbered ? std::to_string(k + 1) + ". " + item : item);
    }
    ParagraphLayout out{text::join(lines, "\n"), {}, static_cast<int>(run.size())};
    // Reported only when the words were really dropped; the faithfulness check would otherwise cut
    // them from the input and find a mismatch.
    if (numbered) {
        for (const auto& cue : run) out.removedCues.push_back(cue.text);
    }
    return out;
}

}  // namespace orvel::polish
