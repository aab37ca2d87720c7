/*
 * Decides from word lists and patterns whether the last sentence is a question and, if so, ends it
 * with "？". apply first lets joinedContinuation merge a short "…呢" into the question before it;
 * failing that, it takes off a final "。" and hands the last sentence to isDirectQuestion. That
 * method looks for a question pattern in the last clause, while cue words ahead of the pattern can
 * veto it. Positions count characters, except for the pattern matches, which are byte offsets.
 */
#include "app/textcleanup/final_question_repair.h"

#include <vector>

#include "app/text/unicode_text.h"
#include "app/textcleanup/question_mark_repair.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

constexpr std::size_t kMinClause = 2;  // characters
constexpr std::size_t kMaxClause = 40;
constexpr std::size_t kHeadCueWindow = 16;

// Built once, on the first call of tables(), so the patterns are not compiled again for each text.
struct Tables {
    CharacterSet sentenceBreaks{"。", "？", "！", "?", "!", "\n"};
    CharacterSet clauseBreaks{"，", ",", "、", "；", ";", "：", ":"};
    CharacterSet selfClosingParticles{"吗", "呢", "吧", "啊", "呀", "嘛"};
    // These also stand in reportingCues, but are excused in the head: "如果下雨，怎么办" still counts as a
    // question. Inside the asked clause, ahead of the question word, they do veto.
    std::set<std::string> clauseLocalCues{"如果", "要是", "之前",   "之后",   "的时候",
                                          "等到", "也是", "还是要", "还是得", "还是想"};
    // These veto from anywhere in the head, while reporting cues count only within its last
    // kHeadCueWindow characters.
    std::vector<std::string> wholeSentenceCues{"不知道", "不确定", "不清楚"};
    text::Regex clauseStart{"^(那么|那|所以)?还是说"};
    // Phrases in which a question word asks nothing, such as "什么都", and others that mark a
    // statement or request. One of them in the clause is enough to reject it.
    std::vector<std::string> nonInterrogative{
        "什么都",   "什么也", "什么的",   "什么样的",   "什么什么",     "没什么", "没有什么", "不是什么", "不用什么",
        "不要什么", "别什么", "不提什么", "不会有什么", "有什么说什么", "想什么", "谁都",     "谁也",     "谁先",
        "哪怕",     "哪儿都", "哪里都",   "怎么都",     "怎么样都",     "多少都", "一类",     "等等",     "之类",
        "的问题",   "问题的", "都是问题", "无非",       "这样的话",     "所谓",   "也没有",   "请",       "帮我"};
    // Words that make a following question the object of telling, checking or knowing, as in
    // "告诉我为什么", which is a request.
    std::vector<std::string> reportingCues{
        "帮忙", "看看",   "一下", "看一看", "看下",       "查查",     "检查",   "确认",   "告诉",     "知道",
        "不懂", "不太懂", "明白", "不清楚", "清楚",       "解释",     "说明",   "决定",   "评估",     "判断",
        "考虑", "研究",   "讨论", "调研",   "探讨",       "问我",     "问他",   "问问",   "列出",     "列给",
        "总结", "记得",   "不管", "无论",   "不论",       "如果",     "要是",   "以及",   "让我",     "让他",
        "给我", "再看",   "关于", "好奇",   "理解",       "了解",     "分析",   "提示",   "通知",     "推荐到",
        "取决", "看你",   "看他", "看我",   "不确定",     "忘了",     "别忘",   "注意",   "小心",     "怀疑",
        "自查", "排查",   "核对", "证明",   "我没",       "我并没",   "没找到", "没看到", "没读",     "我不",
        "跟踪", "想办法", "说的", "所说",   "看不到",     "看不懂",   "看不出", "关注",   "没有办法", "没办法",
        "等到", "之前",   "之后", "的时候", "就是为什么", "是为什么", "也是",   "还是要", "还是得",   "还是想",
        "请",   "帮我"};
    std::vector<text::Regex> directQuestion;

    Tables() {
        // These count anywhere in the clause; bare "怎么" does so only before one of the words in
        // the lookahead.
        directQuestion.emplace_back(
            "为什么|为啥|凭什么|岂不是|是不是|能不能|可不可以|有没有|要不要|会不会|是否|有什么|有哪些|是什么|是谁|"
            "是一个什么|是一种什么|怎么才能|怎样才能|怎么能|应该怎么|应该怎样|应该如何|要怎么|要怎样|该怎么|该做什么|"
            "要做什么|用什么|在哪|从哪|去哪|上哪|什么时候|"
            "怎么(?=又|还|现在|好|没|会|就|是|什么|可能|回事|突然|忽然|同样|这|今天)");
        directQuestion.emplace_back("^是.{1,24}还是|(到底|究竟).{0,30}还是");
        // These count only at the end of the clause, with at most a "了" after them.
        directQuestion.emplace_back(
            "(什么|多少|多少钱|多少个|多少条|哪个|哪一个|哪一条|哪些|哪里|哪儿|谁|怎么样|怎样|怎么办|对不对|好不好|"
            "行不行|怎么[^，。]{1,4})了?$");
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Space and tab bytes never occur inside a multi-byte UTF-8 character, so trimming by byte cannot
// split one.
std::string trimBlanks(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Index of the last character that is not whitespace, or none.
std::optional<std::size_t> lastNonWhitespace(const Characters& chars) {
    for (std::size_t k = chars.size(); k-- > 0;) {
        if (!isWhitespaceCharacter(chars[k])) return k;
    }
    return std::nullopt;
}

}  // namespace

// Text that ends in a break gives an empty string, so callers take the closing mark off first.
std::string FinalQuestionRepair::lastSentence(const std::string& text) {
    const Characters chars = characters(text);
    for (std::size_t k = chars.size(); k-- > 0;) {
        if (tables().sentenceBreaks.count(chars[k])) return joined(chars, k + 1);
    }
    return text;
}

// The head keeps its blanks and loses the break itself; without a break it is empty and the whole
// sentence is the clause.
std::pair<std::string, std::string> FinalQuestionRepair::split(const std::string& sentence) {
    const Characters chars = characters(sentence);
    for (std::size_t k = chars.size(); k-- > 0;) {
        if (tables().clauseBreaks.count(chars[k])) return {joined(chars, 0, k), trimBlanks(joined(chars, k + 1))};
    }
    return {"", trimBlanks(sentence)};
}

bool FinalQuestionRepair::hasReportingCue(const std::string& text, const std::set<std::string>& excluding) {
    for (const std::string& cue : tables().reportingCues) {
        if (!excluding.count(cue) && contains(text, cue)) return true;
    }
    return false;
}

bool FinalQuestionRepair::isDirectQuestion(const std::string& sentence) {
    const Tables& t = tables();
    const auto [head, clause] = split(sentence);
    // Measured in characters, because a common Han character takes three bytes.
    const std::size_t length = characters(clause).size();
    if (length < kMinClause || length > kMaxClause) return false;
    if (containsAny(clause, t.nonInterrogative)) return false;
    const Characters headChars = characters(head);
    const std::string headTail =
        joined(headChars, headChars.size() > kHeadCueWindow ? headChars.size() - kHeadCueWindow : 0);
    if (hasReportingCue(headTail, t.clauseLocalCues)) return false;
    if (containsAny(head, t.wholeSentenceCues)) return false;
    if (t.clauseStart.matches(clause)) return true;
    for (const text::Regex& pattern : t.directQuestion) {
        const auto match = pattern.search(clause);
        // Only the words ahead of the match can veto: "为什么要检查" passes although "检查" is a cue,
        // because it comes after the question word. When one pattern is vetoed, the next is still
        // tried.
        if (match && !hasReportingCue(clause.substr(0, match->begin()), {})) return true;
    }
    return false;
}

// Once the word checks pass, "你怎么看？我们呢。" becomes "你怎么看，我们呢？": e is 8, b is 4 and the continuation
// has 3 characters.
std::optional<std::string> FinalQuestionRepair::joinedContinuation(const std::string& text) {
    const Tables& t = tables();
    const Characters chars = characters(text);
    const auto last = lastNonWhitespace(chars);
    if (!last) return std::nullopt;
    // e is the end of the text without its closing "。" or "？". Another mark, such as "！", stays
    // inside and fails the "呢" test; e is 0 when the text is a lone mark.
    const std::size_t e = (chars[*last] == "。" || chars[*last] == "？") ? *last : *last + 1;
    if (e == 0 || chars[e - 1] != "呢") return std::nullopt;
    std::optional<std::size_t> b;
    for (std::size_t k = e; k-- > 0;) {
        if (t.sentenceBreaks.count(chars[k])) {
            b = k;
            break;
        }
    }
    if (!b || chars[*b] != "？") return std::nullopt;
    const std::size_t continuationLength = e - *b - 1;
    const std::string continuation = joined(chars, *b + 1, e);
    // A follow-up with a question word or "还是" of its own can stand as a separate question, so it
    // is not joined.
    if (continuationLength < kMinClause || continuationLength > kMaxClause || contains(continuation, "还是") ||
        containsAny(continuation, QuestionMarkRepair::questionWords())) {
        return std::nullopt;
    }
    const std::string before = joined(chars, 0, *b);
    const std::string previous = lastSentence(before);
    if (previous.empty()) return std::nullopt;
    const Characters previousChars = characters(previous);
    // A question already closed by a particle such as "吗" is complete and keeps its own mark.
    if (t.selfClosingParticles.count(previousChars.back())) return std::nullopt;
    if (!containsAny(split(previous).second, QuestionMarkRepair::questionWords())) return std::nullopt;
    return before + "，" + continuation + "？" + joined(chars, *last + 1);
}

std::string FinalQuestionRepair::apply(const std::string& text) {
    if (auto joinedText = joinedContinuation(text)) return *joinedText;
    const Characters chars = characters(text);
    const auto last = lastNonWhitespace(chars);
    if (!last) return text;
    const std::size_t f = *last;
    std::string body;  // the "。" at f, when there is one, is replaced by the "？"
    if (chars[f] == "。") {
        body = joined(chars, 0, f);
    } else if (isLetterCharacter(chars[f]) || isNumberCharacter(chars[f])) {
        body = joined(chars, 0, f + 1);
    } else {
        // Any other ending, such as "！" or a "？" already in place, is left alone, so a second pass
        // adds no second mark.
        return text;
    }
    if (!isDirectQuestion(lastSentence(body))) return text;
    // Whitespace after the sentence is kept behind the new mark.
    return body + "？" + joined(chars, f + 1);
}

}  // namespace orvel::textcleanup
