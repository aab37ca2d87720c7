/*
 * Cuts a short context from the end of earlier text and measures how much of such a context has
 * come back in a polished text. One measure looks for the context's end at the very start of the
 * polished text, the other for a run of the context anywhere in it that the original lacked. Both
 * answer with a length, zero meaning nothing found, and leave any removal to the caller. Both also
 * give up at once when the polished text is not longer than the original. Lengths count graphemes
 * rather than bytes, and the second measure counts them after whitespace has been collapsed.
 */
#include "app/livedelivery/internal/streaming_prior_context.h"

#include <algorithm>
#include <unordered_set>

#include "app/taileditor/cursor_tail_editor.h"
#include "app/text/unicode_text.h"

namespace orvel::livedelivery {

namespace {

using Chars = std::vector<std::string>;

// A period counts wherever it stands, so "3.5" splits into "3." and "5".
bool isEnder(const std::string& c) {
    return c == "。" || c == "！" || c == "？" || c == "；" || c == "." || c == "!" || c == "?" || c == ";" ||
           c == "\n";
}
std::string joined(const Chars& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
    return out;
}
// Checks no bounds: the caller must make sure that both ranges lie inside their vectors.
bool sameRange(const Chars& a, std::size_t aFrom, const Chars& b, std::size_t bFrom, std::size_t length) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(aFrom),
                      a.begin() + static_cast<std::ptrdiff_t>(aFrom + length),
                      b.begin() + static_cast<std::ptrdiff_t>(bFrom));
}
Chars lastChars(const std::string& t, std::size_t count) {
    Chars c = text::graphemes(t);
    if (c.size() > count) c.erase(c.begin(), c.end() - static_cast<std::ptrdiff_t>(count));
    return c;
}
Chars collapsed(const std::string& t) {
    return text::graphemes(::orvel::taileditor::PriorContextEchoGuard::collapsingWhitespace(t));
}

}  // namespace

// Each ender closes a sentence of its own, so "Wait..." gives "Wait.", "." and ".". Blanks after
// an ender open the next sentence, and joining the pieces gives the input back.
std::vector<std::string> StreamingPriorContext::splitIntoSentences(const std::string& textIn) {
    std::vector<std::string> sentences;
    std::string current;
    for (const auto& c : text::graphemes(textIn)) {
        current += c;
        if (isEnder(c)) {
            sentences.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) sentences.push_back(std::move(current));
    return sentences;
}

std::optional<std::string> StreamingPriorContext::extract(const std::string& textIn, std::size_t lastSentences,
                                                          std::size_t maxCharacters) {
    if (textIn.empty()) return std::nullopt;
    const auto sentences = splitIntoSentences(textIn);
    if (sentences.empty() || lastSentences == 0) return std::nullopt;
    std::string joinedText;
    for (std::size_t i = sentences.size() > lastSentences ? sentences.size() - lastSentences : 0; i < sentences.size();
         ++i)
        joinedText += sentences[i];
    // The cap comes after the choice of sentences and keeps the end, so the context may begin in
    // mid-sentence. For "A. B. C." with two sentences the joined text is " B. C."; a cap of 4
    // leaves ". C.".
    const Chars c = lastChars(joinedText, maxCharacters);
    std::string result = text::trim(joined(c, 0, c.size()));
    if (result.empty()) return std::nullopt;
    return result;
}

// True when the last `length` characters are made of complete sentences: an ender stands before
// their trailing blanks, and going back over blanks from their start reaches another ender or the
// beginning of the text.
bool PriorContextEchoGuard::isWholeSentence(const Chars& a, std::size_t length) {
    if (length == 0 || a.size() < length) return false;
    const std::size_t start = a.size() - length;
    std::size_t i = a.size();
    while (i > start && text::isWhitespaceCharacter(a[i - 1])) --i;
    if (i == start || !isEnder(a[i - 1])) return false;
    std::size_t j = start;
    while (j > 0 && text::isWhitespaceCharacter(a[j - 1])) --j;
    return j == 0 || isEnder(a[j - 1]);
}

// Tries the longest overlap first, at most 400 characters. With the context "Ja. Gut.", the
// original "Wir gehen" and the polished "Gut. Wir gehen", length 4 matches and is a whole
// sentence, so the result is 4.
std::size_t PriorContextEchoGuard::echoedPrefixLength(const std::string& original, const std::string& polished,
                                                      const std::optional<std::string>& priorContext) {
    if (!priorContext || original.empty()) return 0;
    const Chars o = text::graphemes(original), p = text::graphemes(polished), c = text::graphemes(*priorContext);
    if (o.size() >= p.size()) return 0;
    std::size_t top = std::min({p.size(), c.size(), std::size_t{400}});
    if (top < 2) return 0;
    for (std::size_t l = top; l >= 2; --l) {
        if (!sameRange(c, c.size() - l, p, 0, l)) continue;
        // When the original opens with the same characters they were dictated, not echoed. This
        // ends the whole search, so no shorter overlap is tried.
        if (o.size() >= l && sameRange(o, 0, p, 0, l)) return 0;
        // Twelve characters or more count as an echo by themselves; a shorter match could be
        // chance and must be a whole sentence.
        if (l > 11 || isWholeSentence(c, l)) return l;
    }
    return 0;
}

// Gives the first run of k characters in b that also occurs in a, passing over runs found in
// `absentFrom` when that is given.
std::optional<std::string> PriorContextEchoGuard::sharedRun(const Chars& a, const Chars& b, std::size_t k,
                                                            const std::optional<std::string>& absentFrom) {
    if (k == 0 || a.size() < k || b.size() < k) return std::nullopt;
    std::unordered_set<std::string> runs;
    for (std::size_t i = 0; i + k <= a.size(); ++i) runs.insert(joined(a, i, i + k));
    for (std::size_t i = 0; i + k <= b.size(); ++i) {
        std::string run = joined(b, i, i + k);
        if (runs.contains(run) && (!absentFrom || absentFrom->find(run) == std::string::npos)) return run;
    }
    return std::nullopt;
}

std::size_t PriorContextEchoGuard::introducedRepetitionLength(const std::string& original, const std::string& polished,
                                                              const std::optional<std::string>& priorContext) {
    if (!priorContext || original.empty()) return 0;
    if (text::graphemeCount(original) >= text::graphemeCount(polished)) return 0;
    const Chars lastContext = lastChars(*priorContext, 400);
    const Chars c = collapsed(joined(lastContext, 0, lastContext.size()));
    const Chars p = collapsed(polished);
    const std::string o = ::orvel::taileditor::PriorContextEchoGuard::collapsingWhitespace(original);
    const std::size_t m = std::min(c.size(), p.size());
    if (m < 12) return 0;
    std::size_t longest = 0;
    // A shared run of k + 1 characters contains a shared run of k, so the first length without one
    // ends the climb.
    for (std::size_t k = 12; k <= m; ++k) {
        if (!sharedRun(c, p, k, std::nullopt)) break;
        longest = k;
    }
    if (longest < 12) return 0;
    // The longest shared run may stand in the original too, while a shorter one elsewhere is new.
    // If a run of 20 was dictated and another of 15 was not, the result is 15.
    for (std::size_t k = longest; k >= 12; --k) {
        if (sharedRun(c, p, k, o)) return k;
    }
    return 0;
}

}  // namespace orvel::livedelivery
