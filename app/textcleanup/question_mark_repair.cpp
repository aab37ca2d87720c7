/*
 * Repairs Chinese question endings in two separate steps. One rewrites a full stop after a
 * question particle in place; the other compares polished text with the raw text and puts back
 * lost particles and their question mark. Both accept "吗" outright and send "呢" through the same
 * context test, which reads the surrounding clause and sentence. The second step finds each raw
 * question in the polished text by the Han characters before its particles, collects edits in
 * character positions, and applies them from the back.
 */
#include "app/textcleanup/question_mark_repair.h"

#include <algorithm>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::textcleanup {
namespace {

struct Tables {
    CharacterSet clauseBreaks{"，", "、", "；", "：", ",", ";", ":"};
    CharacterSet sentenceBreaks{"。", "！", "？", "!", "?", "\n"};
    CharacterSet tailCharacters{"吗", "呢", "吧", "啊", "呀", "嘛", "哦", "噢",
                                "啦", "呗", "咯", "哟", "哇", "喽", "了"};
    CharacterSet restoreSeparators{"。", "，", ",", "."};
};

const Tables& tables() {
    static const Tables t;
    return t;
}

constexpr std::size_t kMaxParticles = 2;
constexpr std::size_t kMaxAnchor = 4;  // Han characters
constexpr std::size_t kMinAnchor = 2;

bool isBreak(const std::string& c) { return tables().clauseBreaks.count(c) || tables().sentenceBreaks.count(c); }

// The clause that holds offset end − 1, up to (not including) end.
std::string clause(std::size_t end, const Characters& chars) {
    if (end == 0) return {};
    std::size_t start = end;
    while (start > 0 && !isBreak(chars[start - 1])) --start;
    return joined(chars, start, end);
}

// Counts matches that do not overlap; the needle must not be empty, or the search would never
// advance.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Replaces the half-open character range from begin to end of the polished text.
struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string replacement;
};

}  // namespace

const std::vector<std::string>& QuestionMarkRepair::questionWords() {
    static const std::vector<std::string> words{"什么",   "怎么",   "为什么", "为何",   "怎样",   "如何",   "多少",
                                                "谁",     "哪个",   "哪里",   "哪儿",   "哪些",   "哪种",   "哪一",
                                                "哪家",   "要不要", "是不是", "有没有", "能不能", "会不会", "可不可以",
                                                "行不行", "好不好", "对不对", "究竟",   "到底",   "是否"};
    return words;
}

// Accepts "呢" on any of three signs: a question word earlier in its clause, "还是说" earlier in its
// sentence, or "还是" as the next wording after it, as in "你去呢，还是我去". The character at `i` itself is
// not part of the searched text.
bool QuestionMarkRepair::isQuestionWithNe(const Characters& chars, std::size_t i) {
    const Tables& t = tables();
    std::size_t clauseStart = i;
    while (clauseStart > 0 && !isBreak(chars[clauseStart - 1])) --clauseStart;
    if (containsAny(joined(chars, clauseStart, i), questionWords())) return true;
    std::size_t sentenceStart = clauseStart;
    while (sentenceStart > 0 && !t.sentenceBreaks.count(chars[sentenceStart - 1])) --sentenceStart;
    if (contains(joined(chars, sentenceStart, i), "还是说")) return true;
    std::size_t j = i + 1;
    while (j < chars.size() && (isWhitespaceCharacter(chars[j]) || isPunctuationCharacter(chars[j]))) ++j;
    // "还是" needs two characters, so fewer than two left means no alternative follows.
    if (j + 1 >= chars.size()) return false;
    return chars[j] == "还" && chars[j + 1] == "是";
}

std::string QuestionMarkRepair::apply(const std::string& text) {
    if (!contains(text, "吗。") && !contains(text, "呢。")) return text;
    Characters chars = characters(text);
    for (std::size_t i = 1; i < chars.size(); ++i) {
        if (chars[i] != "。") continue;
        // Editing during the scan does not disturb later checks, because "。" and "？" are both
        // sentence breaks.
        if (chars[i - 1] == "吗" || (chars[i - 1] == "呢" && isQuestionWithNe(chars, i - 1))) chars[i] = "？";
    }
    return joined(chars);
}

// For raw "你吃饭了吗？" and polished "你吃饭了。", the particles are "了吗" and the anchor is "你吃饭". The
// polished text matches "了" but not "吗", so "了。" is replaced by "了吗？". A question that cannot be
// located with certainty is left as polished.
std::string QuestionMarkRepair::restoreAfterPolish(const std::string& polished, const std::string& raw) {
    if (!contains(raw, "？")) return polished;
    const Tables& t = tables();
    const Characters r = characters(raw);
    const Characters q = characters(polished);
    const std::vector<std::size_t> polishedOffsets = characterByteOffsets(q);
    std::vector<Edit> edits;

    for (std::size_t mark = 0; mark < r.size(); ++mark) {
        if (r[mark] != "？") continue;
        std::size_t s = mark;
        while (s > 0 && mark - s < kMaxParticles && t.tailCharacters.count(r[s - 1])) --s;
        if (s == mark) continue;
        const std::string& last = r[mark - 1];
        if (last != "吗" && !(last == "呢" && isQuestionWithNe(r, mark - 1))) continue;
        // The anchor is taken from before the particles, since those are what the polish may have
        // dropped. It stops at the first non-Han character and needs at least two characters.
        std::size_t a = s;
        while (a > 0 && s - a < kMaxAnchor &&
               text::CharacterClass::everyScalarIs(r[a - 1], text::CharacterClass::isHanUnifiedOrExtensionA))
            --a;
        if (s - a < kMinAnchor) continue;
        const std::string anchor = joined(r, a, s);
        // The anchor is the only link between the two texts, so it must occur exactly once in
        // each; otherwise the edit could land on another sentence.
        if (occurrences(raw, anchor) != 1 || occurrences(polished, anchor) != 1) continue;
        const std::size_t p = characterIndexOfByte(polishedOffsets, polished.find(anchor) + anchor.size());

        // A question word the polish added means it rephrased the question itself.
        const std::string rawClause = clause(s, r);
        const std::string polishedClause = clause(p, q);
        const bool rephrased = std::any_of(questionWords().begin(), questionWords().end(), [&](const std::string& w) {
            return contains(polishedClause, w) && !contains(rawClause, w);
        });
        if (rephrased) continue;

        // Counts how many leading particles survived, so that the edit covers them and they are
        // not written twice.
        const Characters run(r.begin() + static_cast<long>(s), r.begin() + static_cast<long>(mark));
        std::size_t m = 0;
        while (m < run.size() && p + m < q.size() && q[p + m] == run[m]) ++m;
        if (m == run.size()) continue;  // the polish kept the particles
        const std::size_t k = p + m;
        const std::string restored = joined(run) + "？";
        // An edit is made only where the polished text ends or a separator follows; other wording
        // at this point means the sentence went on differently.
        if (k == q.size()) {
            edits.push_back({p, k, restored});
        } else if (t.restoreSeparators.count(q[k])) {
            // If the particles stand just after the separator they were kept, and adding them
            // again would double them.
            bool runFollows = k + 1 + run.size() <= q.size() &&
                              std::equal(run.begin(), run.end(), q.begin() + static_cast<long>(k + 1));
            if (runFollows) continue;
            edits.push_back({p, k + 1, restored});
        }
    }
    if (edits.empty()) return polished;
    // Working from the back keeps the positions of edits still to come valid, as each one may
    // change the length of the text.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.begin > y.begin; });
    Characters out = q;
    for (const Edit& edit : edits) {
        const Characters replacement = characters(edit.replacement);
        out.erase(out.begin() + static_cast<long>(edit.begin), out.begin() + static_cast<long>(edit.end));
        out.insert(out.begin() + static_cast<long>(edit.begin), replacement.begin(), replacement.end());
    }
    return joined(out);
}

}  // namespace orvel::textcleanup
