/*
 * Moves, drops or swaps sentence marks in Chinese text that split a sentence or give it the wrong
 * kind. The repairs are independent passes: each cuts the text into characters, walks from mark to
 * mark, asks a test about the words around the mark, and returns the text as given when nothing
 * changed. Two of them also take the text before, and carry its last mark or last sentence forward
 * from segment to segment. The word lists and limits below decide the tests, and the order of some
 * lists matters.
 */
#include "app/textcleanup/sentence_mark_repair.h"

#include <algorithm>

#include "app/text/unicode_text.h"
#include "app/textcleanup/question_mark_repair.h"

namespace orvel::textcleanup {
namespace {

// A dangling head is a short last clause; a longer one has said enough to close a sentence.
constexpr std::size_t kDanglingClauseMaxCharacters = 8;
// A reported question's question word sits close behind the "not knowing" phrase.
constexpr std::size_t kEmbeddedQuestionWordMaxOffset = 24;
// Counted on the trimmed segment with 还是 included: ‘还是茶’ has three characters and is too short,
// ‘还是喝茶’ has four and passes.
constexpr std::size_t kAlternativeMinCharacters = 4;
constexpr std::size_t kAlternativeMaxCharacters = 80;
// The upper limit counts the whole trimmed sentence, the lower one what is left after a lead such
// as 那就: ‘可以了’ is too short, ‘可以走了’ is enough.
constexpr std::size_t kFollowUpMaxCharacters = 16;
constexpr std::size_t kFollowUpMinRestCharacters = 4;

// Full-width marks alone: an ASCII ? or ! ends no sentence for the passes that test just this set.
// endsSegment adds those two and the line feed.
const CharacterSet kEnders{"。", "？", "！"};
const CharacterSet kClauseBreaks{"，", "、", "；", "：", ",", ";", ":"};
// 来着 has two characters, so code that steps over a particle goes by its length.
const std::vector<std::string> kParticles{"来着", "呢", "吗", "吧", "嘛", "啦", "喽", "呗", "么"};
const CharacterSet kClosingParticles{"吗", "呢", "吧", "啊", "呀", "嘛", "么"};
const std::vector<std::string> kDanglingTails{"把",   "被",   "为了", "关于", "对于", "根据", "按照", "因为",
                                              "所以", "如果", "假如", "要是", "虽然", "然后", "而且", "并且",
                                              "或者", "以及", "请用", "请把", "请先", "请再"};
// The entries are whole phrases, looked up with the complete topic of a clause rather than with
// one character.
const CharacterSet kTopicWords{"后续", "另一个角度", "再下一步"};
// 那么 must come before 那: taking 那 first would turn ‘那么后续’ into ‘么后续’, which matches no topic.
const std::vector<std::string> kTopicFillers{"那么", "那", "嗯", "呃", "就是", "这个"};
const CharacterSet kAllBreaks{"。", "？", "！", "!", "?", "\n", "，", "、", "；", "：", ",", ";", ":"};
const CharacterSet kLookaheadEnders{"。", "？", "！", "!", "?"};
// Here 还是 means ‘still’ or ‘had better’ and offers no alternative, so a segment that starts this
// way keeps its full stop.
const std::vector<std::string> kChoiceFixedPhrases{
    "还是那", "还是这样", "还是老",   "还是一样", "还是原来", "还是同",   "还是算了", "还是有点", "还是有些",
    "还是挺", "还是很",   "还是比较", "还是蛮",   "还是太",   "还是非常", "还是觉得", "还是不",   "还是没"};
// Any of these in the segment marks a request or a statement, as in ‘还是帮我订票’, wherever it stands.
const std::vector<std::string> kChoiceStatementCues{"请你", "请帮",   "请再",   "请先",   "麻烦",    "帮我",
                                                    "最好", "不知道", "不清楚", "不确定", "都需要",  "都要",
                                                    "都得", "都可以", "都行",   "都一样", "都无所谓"};
const std::vector<std::string> kYesNoCues{"是不是",     "是否",   "能不能", "可不可以",
                                          "可以不可以", "要不要", "行不行", "好不好"};
// Just the first lead that fits is removed, so 那就 stands before 那 and 我们就 before 我们. With 那 first,
// ‘那就可以走了’ would leave ‘就可以走了’, which does not start with 可以.
const std::vector<std::string> kFollowUpLeads{"那就", "那", "就", "现在就", "现在", "我们就", "我们"};
const std::vector<std::string> kFollowUpExclusions{"你",   "您",   "请",   "帮",     "麻烦",   "的话",    "如果",
                                                   "要是", "已经", "不能", "不可以", "能不能", "可不可以"};

// Anchored at both ends, so the clause must be nothing but a subject, perhaps an adverb, and a
// modal: ‘我们也想’ matches, ‘我想去’ does not.
const text::Regex& subjectModal() {
    static const text::Regex pattern(
        "^(我|你|他|她|我们|你们|他们|咱们|大家)(也|先|再|就|还|都)?(想|要|可以|能|会|应该|需要|得|必须|打算|准备|希望|"
        "觉得|认为)$");
    return pattern;
}

// Not knowing, not having looked or asked, or having forgotten: a question after it is reported.
const text::Regex& declarativeCue() {
    // The first branch negates knowing, as in ‘不太清楚’; the second negates looking or asking and
    // takes 没 or 未 but not 不; the third holds phrases that need no separate negation.
    static const text::Regex pattern(
        "(不|没|未)有?(太|很|怎么|是很)?(知道|清楚|确定|明白|懂|记得|了解|理解|关心|在乎|晓得)"
        "|(没|未)有?(仔细|认真|专门|特意|再|去)?(看到|看清|看|注意|留意|确认|检查|核对|发现|找到|问|查|搞清楚|弄清楚|"
        "弄明白)"
        "|记不得|想不起|看不出|看不懂|看不清|说不清|搞不清|弄不清|搞不懂|弄不懂|忘了|忘记了");
    return pattern;
}

bool in(const CharacterSet& set, const std::string& c) { return set.count(c) > 0; }

std::string trimSpacesAndTabs(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

std::size_t characterCount(const std::string& s) { return characters(s).size(); }

bool startsWithAny(const std::string& s, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return text::startsWith(s, p); });
}

// The range excludes its end, and an empty range holds nothing.
bool holdsNonWhitespace(const Characters& chars, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (!isWhitespaceCharacter(chars[i])) return true;
    return false;
}

// Hits do not overlap. The needle must not be empty, because the search moves on by its length.
std::size_t countOccurrences(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Where one segment of the choice and confirmation walks ends.
bool endsSegment(const std::string& c) { return in(kEnders, c) || c == "\n" || c == "?" || c == "!"; }

}  // namespace

// Gives the particle that starts at the index, provided the text ends, a full-width mark stands or
// whitespace follows right after it. An index at the end of the text gives none.
std::optional<std::string> SentenceMarkRepair::particleAt(const Characters& chars, std::size_t index) {
    for (const std::string& particle : kParticles) {
        const Characters p = characters(particle);
        if (index + p.size() > chars.size()) continue;
        if (!std::equal(p.begin(), p.end(), chars.begin() + static_cast<std::ptrdiff_t>(index))) continue;
        const std::size_t after = index + p.size();
        // 吗 in 吗啡 starts a word; it is no particle.
        if (after == chars.size() || in(kEnders, chars[after]) || isWhitespaceCharacter(chars[after])) return particle;
    }
    return std::nullopt;
}

// Pulls a particle back over the mark that cut it off: ‘你去。吗？’ becomes ‘你去吗？’. Whitespace between
// the mark and the particle goes too, since it lies in the replaced stretch.
std::string SentenceMarkRepair::tailParticle(const std::string& text) {
    Characters chars = characters(text);
    bool changed = false;
    std::size_t sentenceStart = 0;
    // A reattachment never changes what comes before it, so the walk goes on in place instead of
    // starting over (a long text of cut-off particles stays linear and off the stack).
    for (std::size_t h = 0; h < chars.size(); ++h) {
        if (!in(kEnders, chars[h])) continue;
        std::size_t i = h + 1;
        while (i < chars.size() && isWhitespaceCharacter(chars[i])) ++i;
        const std::optional<std::string> particle = particleAt(chars, i);
        if (!particle) {
            sentenceStart = h + 1;
            continue;
        }
        const Characters particleChars = characters(*particle);
        std::size_t j = i + particleChars.size();
        std::optional<std::string> ownMark;
        // The particle's own mark is taken into the replaced stretch, so one mark is left where
        // there were two.
        if (j < chars.size() && in(kEnders, chars[j])) ownMark = chars[j++];
        std::size_t visible = 0;
        for (std::size_t k = sentenceStart; k < h; ++k)
            if (!isWhitespaceCharacter(chars[k])) ++visible;
        // ‘好。吧。’: one character is too little to call the particle cut off from it.
        if (visible < 2) {
            sentenceStart = h + 1;
            continue;
        }
        Characters repaired = particleChars;
        // A question mark on either side wins, then the particle's own mark, then the early one:
        // ‘真的？吗。’ gives ？, ‘走了。吧’ gives 。.
        repaired.push_back((chars[h] == "？" || ownMark == "？") ? "？" : ownMark.value_or(chars[h]));
        chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(h), chars.begin() + static_cast<std::ptrdiff_t>(j));
        chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(h), repaired.begin(), repaired.end());
        changed = true;
        // The new mark closes the same sentence, which now holds the particle: it is looked at next.
        h += particleChars.size() - 1;
    }
    return changed ? joined(chars) : text;
}

// Judges just what follows the last clause break: ‘我觉得很好，因为’ is tested as 因为. An empty clause, as
// after a closing comma, is not dangling.
bool SentenceMarkRepair::isDangling(const std::string& sentence) {
    const Characters chars = characters(sentence);
    std::size_t clauseStart = 0;
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (in(kClauseBreaks, chars[i])) clauseStart = i + 1;
    const std::string clause = trimSpacesAndTabs(joined(chars, clauseStart));
    const std::size_t length = characterCount(clause);
    // The limit is inclusive: ‘今天天气很好所以’ has eight characters and still counts as dangling, one
    // more would not.
    if (length == 0 || length > kDanglingClauseMaxCharacters) return false;
    for (const std::string& tail : kDanglingTails)
        if (text::endsWith(clause, tail)) return true;
    return subjectModal().matches(clause);
}

// Drops the mark after an unfinished head so that it runs into the next sentence: ‘我想。去北京。’
// becomes ‘我想去北京。’. The words stay as they are.
std::string SentenceMarkRepair::danglingHead(const std::string& text) {
    const Characters chars = characters(text);
    std::string out;
    out.reserve(text.size());
    bool removed = false;
    std::size_t sentenceStart = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!in(kEnders, chars[i])) {
            out += chars[i];
            continue;
        }
        const std::string sentence = trimSpacesAndTabs(joined(chars, sentenceStart, i));
        // The text's last mark always stays: nothing follows that the head could join.
        const bool last = !holdsNonWhitespace(chars, i + 1, chars.size());
        if (!last && isDangling(sentence))
            removed = true;
        else
            out += chars[i];
        // Moves on even when the mark was dropped, so the next sentence is judged by its own words
        // and not together with the head.
        sentenceStart = i + 1;
    }
    return removed ? out : text;
}

// Tells a reported question from a real one. In ‘我不知道他去哪里’ the cue is 不知道, the head 我 and the tail
// ‘他去哪里’; a question word must follow in the tail, and each later check looks for a sign that the
// speaker is asking after all.
bool SentenceMarkRepair::isEmbeddedQuestion(const std::string& sentence) {
    const std::string t = trimSpacesAndTabs(sentence);
    if (t.empty()) return false;
    // A closing particle such as 吗 makes the whole sentence a question, whatever it reports.
    if (in(kClosingParticles, characters(t).back())) return false;
    const std::optional<text::Regex::Match> cue = declarativeCue().search(t);
    if (!cue) return false;
    const std::string head = t.substr(0, cue->begin());
    const std::string tail = t.substr(cue->end());
    const std::string cueText = cue->str(t);

    const std::vector<std::string>& questionWords = QuestionMarkRepair::questionWords();
    // Keeps the earliest question word in the tail, as a byte offset; the list's own order plays
    // no part.
    std::optional<std::size_t> q;
    for (const std::string& word : questionWords) {
        const std::size_t at = tail.find(word);
        if (at != std::string::npos && (!q || at < *q)) q = at;
    }
    if (!q) return false;
    // A question word before the cue, as in ‘谁不知道’, asks by itself.
    if (containsAny(head, questionWords)) return false;
    const Characters headChars = characters(head);
    // 你 or 您 within the last four characters before the cue means the listener's knowledge is
    // asked about. The size test keeps the unsigned subtraction from wrapping on a short head.
    for (std::size_t i = headChars.size() > 4 ? headChars.size() - 4 : 0; i < headChars.size(); ++i)
        if (headChars[i] == "你" || headChars[i] == "您") return false;
    if (contains(head, "请问")) return false;
    // The offset is in bytes, so the stretch before the question word is counted again in
    // characters; exactly 24 still passes.
    if (characterCount(tail.substr(0, *q)) > kEmbeddedQuestionWordMaxOffset) return false;
    std::size_t hits = 0;
    for (const std::string& word : questionWords)
        if (word != "究竟" && word != "到底") hits += countOccurrences(tail, word);
    if (hits >= 2) return false;
    if (containsAny(tail, {"帮我", "请你", "给我", "麻烦"})) return false;

    const Characters tailChars = characters(tail);
    std::optional<std::size_t> firstBreak;
    for (std::size_t i = 0; i < tailChars.size() && !firstBreak; ++i)
        if (in(kClauseBreaks, tailChars[i])) firstBreak = i;
    if (!firstBreak) return true;
    // ‘我没注意，他去哪里了’: a break right behind a plain "not" phrase still reports the question.
    if (!text::startsWith(cueText, "不") && !text::startsWith(cueText, "没")) return false;
    for (std::size_t i = 0; i < *firstBreak; ++i)
        if (tailChars[i] != " " && tailChars[i] != "\t") return false;
    // One break is allowed, the one behind the cue. With a second, more than the reported question
    // follows and the mark stays.
    for (std::size_t i = *firstBreak + 1; i < tailChars.size(); ++i)
        if (in(kClauseBreaks, tailChars[i])) return false;
    return true;
}

// Turns ？ into 。 after a reported question. A line feed also starts a new segment, so a cue on one
// line does not reach a question on the next.
std::string SentenceMarkRepair::embeddedQuestion(const std::string& text) {
    if (text.empty()) return text;
    Characters chars = characters(text);
    bool changed = false;
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!in(kEnders, chars[i]) && chars[i] != "\n") continue;
        if (chars[i] == "？" && isEmbeddedQuestion(joined(chars, segmentStart, i))) {
            chars[i] = "。";
            changed = true;
        }
        segmentStart = i + 1;
    }
    return changed ? joined(chars) : text;
}

std::string SentenceMarkRepair::firstClause(const std::string& text) {
    const Characters chars = characters(text);
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (in(kClauseBreaks, chars[i])) return joined(chars, 0, i);
    return text;
}

// Turns the ？ after a bare topic into a comma when a statement follows: ‘那后续呢？我们先上线。’ becomes
// ‘那后续呢，我们先上线。’. The topic must be one of kTopicWords once its fillers are set aside.
std::string SentenceMarkRepair::topicParticle(const std::string& text) {
    Characters chars = characters(text);
    if (chars.empty()) return text;
    bool changed = false;
    const std::vector<std::string>& questionWords = QuestionMarkRepair::questionWords();
    for (std::size_t u = 1; u < chars.size(); ++u) {
        if (chars[u] != "？" || chars[u - 1] != "呢") continue;
        std::size_t clauseStart = 0;
        // Walks back from the character before 呢 to the nearest break; without one the clause
        // starts at the beginning of the text.
        for (std::size_t k = u - 1; k > 0; --k) {
            if (in(kAllBreaks, chars[k - 1])) {
                clauseStart = k;
                break;
            }
        }
        std::string topic = trimSpacesAndTabs(joined(chars, clauseStart, u - 1));
        // Fillers are looked through for the test only; the text keeps them.
        for (bool removed = true; removed;) {
            removed = false;
            for (const std::string& filler : kTopicFillers) {
                // The size test leaves a topic that is nothing but a filler intact. The loop
                // repeats because removing one filler can bare another, as in ‘嗯那后续’.
                if (text::startsWith(topic, filler) && topic.size() > filler.size()) {
                    topic.erase(0, filler.size());
                    removed = true;
                }
            }
        }
        if (!kTopicWords.count(topic)) continue;

        std::size_t i = u + 1;
        while (i < chars.size() && isWhitespaceCharacter(chars[i])) ++i;
        std::size_t e = i;
        while (e < chars.size() && !in(kEnders, chars[e]) && chars[e] != "\n") ++e;
        const std::string following = joined(chars, i, e);
        std::size_t content = 0;
        for (std::size_t k = i; k < e; ++k)
            if (!isPunctuationCharacter(chars[k]) && !isWhitespaceCharacter(chars[k])) ++content;
        // The question stays real when almost nothing follows, or when what follows is itself a
        // question, offers a choice with 还是, addresses the listener in its first clause or holds a
        // question word.
        const bool keepQuestion = content < 2 || (e < chars.size() && chars[e] == "？") ||
                                  contains(following, "还是") || containsAny(firstClause(following), {"你", "您"}) ||
                                  containsAny(following, questionWords);
        if (keepQuestion) continue;
        chars[u] = "，";
        changed = true;
    }
    return changed ? joined(chars) : text;
}

// Judges a sentence with the text after it but returns the sentence alone. Until the lookahead
// holds a closing mark or is final, the following statement may be incomplete, so the sentence
// comes back unchanged.
std::string SentenceMarkRepair::topicParticle(const std::string& sentence, const std::string& lookahead,
                                              bool lookaheadIsFinal) {
    bool lookaheadHasEnd = false;
    for (const std::string& c : characters(lookahead)) lookaheadHasEnd = lookaheadHasEnd || in(kLookaheadEnders, c);
    if (!lookaheadHasEnd && !lookaheadIsFinal) return sentence;
    // The repair only swaps one mark for another, so the sentence keeps its length.
    const std::size_t length = characterCount(sentence);
    const std::string repaired = topicParticle(sentence + lookahead);
    return joined(characters(repaired), 0, length);
}

// A candidate must open with 还是 and read as an alternative: ‘还是喝茶’ passes, ‘还是喝茶吧’ is a suggestion
// and ‘还是算了’ a fixed phrase.
bool SentenceMarkRepair::isLastAlternative(const std::string& text) {
    const std::string t = trimSpacesAndTabs(text);
    const std::size_t length = characterCount(t);
    return text::startsWith(t, "还是") && length >= kAlternativeMinCharacters && length <= kAlternativeMaxCharacters &&
           !text::endsWith(t, "吧") && !startsWithAny(t, kChoiceFixedPhrases) && !containsAny(t, kChoiceStatementCues);
}

// Gives an alternative the mark of the question it continues: ‘你喝咖啡？还是喝茶。’ ends in ？. The
// preceding text supplies the mark for the first segment; without it that segment keeps its own.
std::string SentenceMarkRepair::choiceQuestion(const std::string& text, const std::optional<std::string>& preceding) {
    std::optional<std::string> markBefore;
    if (preceding) {
        const Characters before = characters(*preceding);
        for (std::size_t i = before.size(); i-- > 0;) {
            if (!isWhitespaceCharacter(before[i])) {
                markBefore = before[i];
                break;
            }
        }
    }
    Characters chars = characters(text);
    bool changed = false;
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!endsSegment(chars[i])) continue;
        if (chars[i] == "。" && (markBefore == "？" || markBefore == "?") &&
            isLastAlternative(joined(chars, segmentStart, i))) {
            chars[i] = "？";
            changed = true;
        }
        // A line of text between the question and the alternative breaks the chain; an empty line does not.
        if (chars[i] == "\n") {
            if (holdsNonWhitespace(chars, segmentStart, i)) markBefore.reset();
        } else {
            // Stores the mark after a change, so in ‘你喝咖啡？还是喝茶。还是喝水。’ the second alternative
            // follows a ？ too and is also changed.
            markBefore = chars[i];
        }
        segmentStart = i + 1;
    }
    return changed ? joined(chars) : text;
}

// Gives none for a text that does not end in a closing mark, since its last sentence is still
// open.
std::optional<std::string> SentenceMarkRepair::lastSentence(const std::string& text) {
    const Characters chars = characters(text::trim(text));
    if (chars.empty()) return std::nullopt;
    if (!in(kEnders, chars.back()) && chars.back() != "?" && chars.back() != "!") return std::nullopt;
    std::size_t start = 0;
    // The search starts one before the final mark, which would otherwise be taken for the end of
    // an earlier sentence.
    for (std::size_t k = chars.size() - 1; k-- > 0;) {
        if (endsSegment(chars[k])) {
            start = k + 1;
            break;
        }
    }
    return joined(chars, start);
}

// Needs the question mark as well as the wording: 吗 right before the mark, or a cue such as 能不能
// anywhere in the body.
bool SentenceMarkRepair::isYesNoQuestion(const std::string& text) {
    const Characters chars = characters(text::trim(text));
    if (chars.empty() || (chars.back() != "？" && chars.back() != "?")) return false;
    const std::string body = trimSpacesAndTabs(joined(chars, 0, chars.size() - 1));
    return text::endsWith(body, "吗") || containsAny(body, kYesNoCues);
}

// Accepts one short clause that draws a conclusion: ‘那就可以开始了’ has seven characters and ends in 了,
// and without 那就 the rest starts with 可以 and has five.
bool SentenceMarkRepair::isConfirmationFollowUp(const std::string& text) {
    const std::string t = trimSpacesAndTabs(text);
    const Characters chars = characters(t);
    if (chars.size() > kFollowUpMaxCharacters || chars.empty() || chars.back() != "了") return false;
    for (const std::string& c : chars)
        if (in(kClauseBreaks, c)) return false;
    if (containsAny(t, kFollowUpExclusions)) return false;
    std::string rest = t;
    for (const std::string& lead : kFollowUpLeads) {
        if (text::startsWith(rest, lead)) {
            rest.erase(0, lead.size());
            break;
        }
    }
    return (text::startsWith(rest, "可以") || text::startsWith(rest, "能")) &&
           characterCount(rest) >= kFollowUpMinRestCharacters;
}

// Turns 。 into ？ when such a clause comes right after a yes-no question: ‘测试通过了吗？那就可以开始了。’ ends in
// ？. The preceding text counts just when its last sentence is closed.
std::string SentenceMarkRepair::confirmationFollowUp(const std::string& text,
                                                     const std::optional<std::string>& preceding) {
    std::optional<std::string> sentenceBefore = preceding ? lastSentence(*preceding) : std::nullopt;
    Characters chars = characters(text);
    bool changed = false;
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!endsSegment(chars[i])) continue;
        const std::string segment = joined(chars, segmentStart, i);
        segmentStart = i + 1;
        if (chars[i] == "\n") {
            // An empty line keeps the question in force, while a line of text without a closing
            // mark comes between and clears it.
            if (!text::trim(segment).empty()) sentenceBefore.reset();
            continue;
        }
        if (chars[i] == "。" && sentenceBefore && isYesNoQuestion(*sentenceBefore) && isConfirmationFollowUp(segment)) {
            chars[i] = "？";
            changed = true;
        }
        sentenceBefore = segment + chars[i];
    }
    return changed ? joined(chars) : text;
}

}  // namespace orvel::textcleanup
