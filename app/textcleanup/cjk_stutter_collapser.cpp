/*
 * Collapses stuttered repeats in Chinese text by passing one string through several stages:
 * restarts around a comma, doubled phrases, the stuttered 一一个, and last single characters judged
 * by ICU's word segmentation. The later copy of a repeat generally survives, since speech goes on
 * from it. The phrase pass runs again when the token pass has deleted something, because the
 * deletion can bring two copies of a phrase together. Text without a character of the unified Han
 * block is returned as it came.
 */
#include "app/textcleanup/internal/cjk_stutter_collapser.h"

#include <algorithm>
#include <vector>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::textcleanup {
namespace {

struct RestartRule {
    CharacterSet separators;
    // Fewest characters that must recur after the separator. The ordinary comma asks for more than
    // the enumeration comma before a repeat counts as a restart.
    std::size_t minimum;
};

struct Tables {
    CharacterSet doubledFunctionWords{"是", "这", "有", "就", "我", "不", "也", "那",
                                      "从", "还", "再", "你", "很", "要", "在", "的"};
    CharacterSet leadInFunctionWords{"这", "那", "哪", "就", "我", "也", "还", "再", "不", "很", "你"};
    std::vector<std::string> doubledFunctionPhrases{"这个",   "那个",   "我们", "就是", "我的", "如果", "有一个",
                                                    "也就是", "而不是", "以及", "或者", "并不", "也不", "这些",
                                                    "那些",   "这种",   "这一", "有一", "你要"};
    std::vector<std::string> phraseSeparators{"", "、", " "};
    std::vector<RestartRule> restartRules{{{"、"}, 3}, {{"，", ","}, 5}};
    CharacterSet restartTail{"的", "了", "呢", "啊", "吧"};
    // After these characters the first 一 may belong to the word before it, as in 统一, so "统一一个"
    // must keep both.
    CharacterSet formsAWordWithOne{"唯", "统", "万", "单", "第", "之", "同", "周", "期", "拜", "初", "专", "归",
                                   "合", "划", "逐", "其", "高", "大", "十", "百", "千", "点", "块", "毛"};
};

const Tables& tables() {
    static const Tables t;
    return t;
}

constexpr std::size_t kLongestRestart = 12;  // characters compared on each side of a restart

// Han here: the first scalar lies in the unified ideographs block.
bool isHan(std::string_view ch) {
    return text::CharacterClass::firstScalarIs(ch, text::CharacterClass::isHanUnifiedBlock);
}

// One replacement round can leave a new match: "这个这个这个" first becomes "这个这个", then "这个". The
// callers pass a `with` shorter than the pattern, so every round shrinks the text and the loop
// ends.
std::string replaceWhilePresent(std::string text, const std::string& pattern, const std::string& with) {
    while (contains(text, pattern)) text = text::replaceAll(text, pattern, with);
    return text;
}

}  // namespace

std::string CJKStutterCollapser::apply(const std::string& text) {
    bool anyHan = false;
    for (char32_t c : text::toU32(text)) {
        if (text::CharacterClass::isHanUnifiedBlock(c)) {
            anyHan = true;
            break;
        }
    }
    if (!anyHan) return text;
    std::string out = collapseRestarts(text);
    out = phrasePass(std::move(out));
    out = collapseStutteredOne(out);
    bool removed = false;
    out = tokenPass(out, removed);
    if (removed) out = phrasePass(std::move(out));
    return out;
}

std::string CJKStutterCollapser::phrasePass(std::string text) {
    const Tables& t = tables();
    for (const std::string& phrase : t.doubledFunctionPhrases) {
        if (!contains(text, phrase)) continue;
        const Characters pc = characters(phrase);
        // Takes out a copy broken off midway between two whole ones: with k = 2, "有一个有一有一个"
        // becomes "有一个".
        for (std::size_t k = 1; k < pc.size(); ++k) {
            text = replaceWhilePresent(std::move(text), phrase + joined(pc, 0, k) + phrase, phrase);
        }
        for (const std::string& separator : t.phraseSeparators) {
            text = replaceWhilePresent(std::move(text), phrase + separator + phrase, phrase);
        }
    }
    return text;
}

Characters CJKStutterCollapser::collapseEnumerationCommaStutter(const Characters& chars) {
    const Tables& t = tables();
    Characters out;
    out.reserve(chars.size());
    std::size_t i = 0;
    while (i < chars.size()) {
        // The test on the preceding character leaves "我我、我" alone here. A chain still collapses,
        // because i lands on the next copy and its predecessor is then the comma: "我、我、我想" gives
        // "我想".
        if (i + 2 < chars.size() && chars[i + 1] == "、" && chars[i] == chars[i + 2] &&
            t.doubledFunctionWords.count(chars[i]) && (i == 0 || chars[i - 1] != chars[i])) {
            i += 2;  // drop "X、", keep the second X
            continue;
        }
        out.push_back(chars[i]);
        ++i;
    }
    return out;
}

// Looks for a run of at least m Han characters before the separator at s that recurs right after
// it, and returns the half-open range to erase: the earlier copy up to and including the
// separator. For "我们去公园，我们去公园玩" with s = 5 and m = 5 that is [0, 6), which leaves "我们去公园玩".
std::optional<std::pair<std::size_t, std::size_t>> CJKStutterCollapser::restartCut(const Characters& chars,
                                                                                   std::size_t s, std::size_t m) {
    const Tables& t = tables();
    std::vector<std::size_t> ends;
    // A particle before the separator may be missing from the second copy, so the run is first
    // tried without it. The cut still reaches past the separator and takes the particle along:
    // "我想去的、我想去" becomes "我想去".
    if (s > 0 && t.restartTail.count(chars[s - 1])) ends.push_back(s - 1);
    ends.push_back(s);
    for (std::size_t b : ends) {
        const std::size_t longest = std::min(b, kLongestRestart);
        if (longest < m) continue;
        // Longest first, so the whole repeated run is cut and not just its end. m must be at least
        // 1: n is unsigned, and with zero the condition would never fail.
        for (std::size_t n = longest; n >= m; --n) {
            if (s + 1 + n > chars.size()) continue;
            bool allHan = true;
            for (std::size_t k = b - n; k < b && allHan; ++k) allHan = isHan(chars[k]);
            if (!allHan || chars[b - n] == "一") continue;
            if (std::equal(chars.begin() + static_cast<long>(b - n), chars.begin() + static_cast<long>(b),
                           chars.begin() + static_cast<long>(s + 1))) {
                return std::make_pair(b - n, s + 1);
            }
        }
    }
    return std::nullopt;
}

std::string CJKStutterCollapser::collapseRestarts(const std::string& text) {
    Characters chars = collapseEnumerationCommaStutter(characters(text));
    for (const RestartRule& rule : tables().restartRules) {
        if (chars.size() < 2) continue;
        std::size_t s = chars.size() - 1;
        // Runs from right to left and resumes just before a cut, so the positions still to be
        // visited are unaffected by the erasure. Index 0 is not tested, as a separator there has
        // nothing before it to repeat.
        while (s >= 1) {
            std::size_t next = s - 1;
            if (rule.separators.count(chars[s])) {
                if (auto cut = restartCut(chars, s, rule.minimum)) {
                    chars.erase(chars.begin() + static_cast<long>(cut->first),
                                chars.begin() + static_cast<long>(cut->second));
                    if (cut->first == 0) break;
                    next = cut->first - 1;
                }
            }
            if (next == 0) break;
            s = std::min(next, chars.size() - 1);
        }
    }
    return joined(chars);
}

std::string CJKStutterCollapser::collapseStutteredOne(const std::string& text) {
    if (!contains(text, "一一个")) return text;
    const Tables& t = tables();
    const Characters chars = characters(text);
    Characters out;
    std::size_t d = 0;
    while (d < chars.size()) {
        if (chars[d] == "一" && d + 2 < chars.size() && chars[d + 1] == "一" && chars[d + 2] == "个") {
            if (!out.empty() && t.formsAWordWithOne.count(out.back())) {
                out.push_back(chars[d]);  // "统一" + "一个"
                ++d;
                continue;
            }
            // Repeated stutters merge into the 一个 already written: "一一个一一个人" gives "一个人".
            if (!(out.size() >= 2 && out[out.size() - 2] == "一" && out.back() == "个")) {
                out.push_back("一");
                out.push_back("个");
            }
            d += 3;
            continue;
        }
        out.push_back(chars[d]);
        ++d;
    }
    return joined(out);
}

// Tells a stutter from an AABB form: in 是是非非 the pair 是是 touches the pair 非非, so neither is to be
// reduced. p is the index of the first x of the pair; both neighbours are checked within bounds,
// and a neighbour made of x itself does not count.
bool CJKStutterCollapser::isFlankedByAnotherDoubledPair(const Characters& chars, std::size_t p, const std::string& x) {
    if (p + 3 < chars.size() && chars[p + 2] == chars[p + 3] && chars[p + 2] != x && isHan(chars[p + 2])) {
        return true;
    }
    if (p >= 2 && chars[p - 2] == chars[p - 1] && chars[p - 2] != x && isHan(chars[p - 2])) return true;
    return false;
}

std::string CJKStutterCollapser::tokenPass(const std::string& text, bool& removed) {
    removed = false;
    const Tables& t = tables();
    const std::vector<text::WordSegment> tokens = text::words(text);
    if (tokens.size() < 2) return text;
    const Characters chars = characters(text);
    const std::vector<std::size_t> offsets = characterByteOffsets(chars);

    std::vector<std::pair<std::size_t, std::size_t>> marked;  // byte ranges
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
        const text::WordSegment& t1 = tokens[k];
        const text::WordSegment& t2 = tokens[k + 1];
        // The segmentation skips punctuation and spaces, so neighbours in the list need not touch
        // in the text; "是，是" is left alone by this test.
        if (t1.end != t2.begin || t2.text.empty()) continue;
        const Characters c1 = characters(t1.text);
        if (c1.size() != 1 || !isHan(c1[0])) continue;
        const std::string& x = c1[0];
        const Characters c2 = characters(t2.text);
        if (c2.front() != x) continue;
        // Two shapes count: the same character as a token of its own (我|我), and a longer word that
        // begins with it (这|这个). Each has its own word list, and only the first needs the flank
        // test. The earlier token is the one marked.
        if (c2.size() == 1) {
            // The flank test indexes characters, while tokens carry byte offsets.
            const std::size_t p = characterIndexOfByte(offsets, t1.begin);
            if (t.doubledFunctionWords.count(x) && !isFlankedByAnotherDoubledPair(chars, p, x)) {
                marked.emplace_back(t1.begin, t1.end);
            }
        } else if (t.leadInFunctionWords.count(x)) {
            marked.emplace_back(t1.begin, t1.end);
        }
    }
    if (marked.empty()) return text;
    std::string out = text;
    // Erased from the last range to the first so that the offsets of the remaining ones stay
    // valid.
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) out.erase(it->first, it->second - it->first);
    removed = true;
    return out;
}

}  // namespace orvel::textcleanup
