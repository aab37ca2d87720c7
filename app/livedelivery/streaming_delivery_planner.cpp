/*
 * Cuts the growing committed text of a dictation into pieces that can be typed at once, by
 * comparing it with what was already handed out and looking for a cut in the rest. A call to next
 * strips the handed-out part, then tries a sentence end, a clause end and last the timed opening
 * chunk; finish strips the same way but gives the whole remainder without looking for a cut. Both
 * add what they return to the delivered text that later calls compare against. Cuts are positions
 * in vectors of user-perceived characters, so none falls inside a character.
 */
#include "app/livedelivery/streaming_delivery_planner.h"

#include <algorithm>
#include <set>

#include "app/numbers/chinese_numeral_stray_dot_normalizer.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/internal/streaming_seams.h"

namespace orvel::livedelivery {

namespace {

using Chars = StreamingDeliveryPlanner::Chars;

std::string joined(const Chars& chars, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string out;
    to = std::min(to, chars.size());
    for (std::size_t i = from; i < to; ++i) out += chars[i];
    return out;
}

// The first code point stands for the whole character, so a letter written as base plus accent is
// judged by its base; an empty string gives U+0000.
char32_t first(const std::string& character) {
    const auto cps = text::toU32(character);
    return cps.empty() ? U'\0' : cps[0];
}

bool isSpace(const std::string& character) { return text::isWhitespace(first(character)); }

bool isSentenceEnder(const std::string& c) {
    static const std::set<std::string> enders = {"。", "！", "？", "；", ".", "!", "?", ";", "\n"};
    return enders.count(c) > 0;
}

bool isClauseEnder(const std::string& c) {
    static const std::set<std::string> enders = {"，", "、", ","};
    return enders.count(c) > 0;
}

bool inOpeningTailSet(const std::string& c) {
    static const std::set<std::string> tail = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                               ".",  ",",  "点", "零", "〇", "一", "二", "三", "四", "五",
                                               "六", "七", "八", "九", "十", "两", "百", "千", "万", "亿"};
    return tail.count(c) > 0;
}

// The mark at `before` is left out: the guard judges just the text leading up to it.
bool guardMatches(const Chars& chars, std::size_t before) {
    return numbers::ChineseNumeralStrayDotNormalizer::seamCutGuard().matches(joined(chars, 0, before));
}

// Equal characters, canonical equivalence included.
bool same(const std::string& a, const std::string& b) {
    return a == b || text::transform(a, "NFC") == text::transform(b, "NFC");
}

}  // namespace

StreamingDeliveryPlanner::StreamingDeliveryPlanner(std::function<void(const std::string&)> log)
    : log_(std::move(log)) {}

StreamingDeliveryPlanner::StreamingDeliveryPlanner(std::function<void(const std::string&)> log,
                                                   const std::string& handedOut)
    : log_(std::move(log)),
      deliveredCount_(text::graphemeCount(handedOut)),
      deliveredText_(handedOut),
      firstSentenceEnded_(true) {}

std::optional<std::size_t> StreamingDeliveryPlanner::lastSentenceEnd(const Chars& t) {
    // Scanning from the end gives the longest piece. For the characters a, period, blank, b the
    // period is at 1 and the result is 2, so the blank goes with the next unit.
    for (std::size_t i = t.size(); i-- > 0;) {
        if (!isSentenceEnder(t[i])) continue;
        if (t[i] != ".") return i + 1;
        // A period after a spoken digit and 点 belongs to a number still being spoken.
        if (!guardMatches(t, i)) return i + 1;
    }
    return std::nullopt;
}

std::optional<std::size_t> StreamingDeliveryPlanner::lastClauseEnd(const Chars& t) {
    for (std::size_t i = t.size(); i-- > 0;) {
        if (!isClauseEnder(t[i])) continue;
        // Where the guard matches the text before it, the mark is no cut, and the scan goes on to
        // earlier marks.
        if (t[i] == "、" && guardMatches(t, i)) continue;
        // A trailing ASCII comma may be a thousands separator still being spoken.
        if (t[i] == "," && i + 1 == t.size()) continue;
        return i + 1;
    }
    return std::nullopt;
}

// A spoken number may still grow ("twenty" before "five percent"): a trailing English or German
// number word goes with the tail set's digits and numerals.
Chars StreamingDeliveryPlanner::openingChunk(const Chars& t) {
    std::size_t end = t.size();
    // Each round drops trailing blanks and numerals, then one number word: "about twenty 5" loses
    // the 5, the blank, "twenty" and the next blank, and "about" remains. A word joined to a sign
    // other than a blank is not tested and ends the loop.
    for (;;) {
        while (end > 0 && (isSpace(t[end - 1]) || inOpeningTailSet(t[end - 1]))) --end;
        std::size_t begin = end;
        while (begin > 0 && text::isLetter(first(t[begin - 1]))) --begin;
        if (begin == end || (begin > 0 && !isSpace(t[begin - 1]))) break;
        if (!StreamingSeams::isNumberWord(joined(t, begin, end))) break;
        end = begin;
    }
    return Chars(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(end));
}

// Holds back at least the last character when it is Latin, since the word may still grow, and
// moves the cut back until neither side of it is blank. "ab c" starts with the cut at 3, passes
// the blank and stops at 1, giving "a". Text ending in another script is returned whole.
Chars StreamingDeliveryPlanner::trimSafe(const Chars& t) {
    if (t.empty()) return t;
    const char32_t last = first(t.back());
    const bool latin = (last < 0x80 && (text::isAsciiLetter(last) || text::isAsciiDigit(last))) ||
                       (last >= 0xC0 && last <= 0x24F && text::isLetter(last));
    if (!latin) return t;
    if (t.size() == 1) return {};
    std::size_t p = t.size() - 1;
    while (isSpace(t[p]) || isSpace(t[p - 1])) {
        --p;
        if (p == 0) return {};
    }
    return Chars(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(p));
}

std::string StreamingDeliveryPlanner::window(const Chars& t, std::size_t around, std::size_t radius) {
    // Clamped by hand because the unsigned subtraction would wrap below zero; past the end, joined
    // does the clamping.
    const std::size_t from = around > radius ? around - radius : 0;
    return "«" + joined(t, from, around) + "|" + joined(t, around, around + radius) + "»";
}

// The usual case: the committed text still begins with exactly what was handed out, so only the
// new end is cut into characters (the cost does not grow with the dictation). The last character
// handed out is measured again with what follows, in case the new text extends it.
Chars StreamingDeliveryPlanner::undeliveredOf(const std::string& committed) {
    revised_ = false;
    if (!deliveredText_.empty() && committed.size() >= deliveredText_.size() &&
        committed.compare(0, deliveredText_.size(), deliveredText_) == 0) {
        // A few characters back, so the last one handed out is measured whole.
        std::size_t from = deliveredText_.size();
        // Steps back up to eight code points, skipping UTF-8 continuation bytes, so both
        // substrings begin at the start of a code point.
        for (int back = 0; back < 8 && from > 0; ++back) {
            do {
                --from;
            } while (from > 0 && (static_cast<unsigned char>(deliveredText_[from]) & 0xC0) == 0x80);
        }
        Chars tail = text::graphemes(std::string_view(committed).substr(from));
        const Chars handed = text::graphemes(std::string_view(deliveredText_).substr(from));
        // Equal bytes do not settle it: if "e" was handed out and a combining accent now follows,
        // the last character differs, and the full comparison below decides.
        if (tail.size() >= handed.size() && std::equal(handed.begin(), handed.end(), tail.begin())) {
            tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(handed.size()));
            return tail;
        }
    }
    return undelivered(text::graphemes(committed));
}

Chars StreamingDeliveryPlanner::undelivered(const Chars& committed) {
    const Chars delivered = text::graphemes(deliveredText_);
    bool prefix = delivered.size() <= committed.size();
    for (std::size_t i = 0; prefix && i < delivered.size(); ++i) prefix = same(delivered[i], committed[i]);
    if (prefix) return Chars(committed.begin() + static_cast<std::ptrdiff_t>(deliveredCount_), committed.end());

    // Walks both texts with blanks skipped, so a changed space alone is no revision. With "ab c"
    // delivered and "abc d" committed, spoken reaches 4 and here 3: " d" is new and revised_ stays
    // false.
    std::size_t spoken = 0, here = 0;
    while (spoken < delivered.size()) {
        if (isSpace(delivered[spoken])) {
            ++spoken;
            continue;
        }
        while (here < committed.size() && isSpace(committed[here])) ++here;
        // A committed text that runs out first leaves an empty rest, so nothing is handed out.
        if (here >= committed.size()) break;
        if (!same(committed[here], delivered[spoken])) break;
        ++spoken;
        ++here;
    }
    // Every handed-out character found again (blanks aside): what follows is new.
    revised_ = spoken < delivered.size();
    if (log_) {
        log_("planner: divergence at delivered[" + std::to_string(spoken) + "]/committed[" + std::to_string(here) +
             "] delivered=" + std::to_string(delivered.size()) + " committed=" + std::to_string(committed.size()) +
             " redelivering=" + std::to_string(committed.size() - here) +
             " deliveredWindow=" + window(delivered, spoken) + " committedWindow=" + window(committed, here));
    }
    return Chars(committed.begin() + static_cast<std::ptrdiff_t>(here), committed.end());
}

std::optional<StreamingDeliveryPlanner::Unit> StreamingDeliveryPlanner::record(const Chars& piece, Unit::Kind kind) {
    deliveredCount_ += piece.size();
    deliveredText_ += joined(piece);
    // Text that follows this unit starts a wait of its own.
    openingPendingSince_.reset();
    if (kind == Unit::Kind::sentenceEnd) firstSentenceEnded_ = true;
    return Unit{kind, joined(piece), revised_};
}

std::optional<StreamingDeliveryPlanner::Unit> StreamingDeliveryPlanner::next(const std::string& committed,
                                                                             runtime::SteadyTime now) {
    const Chars u = undeliveredOf(committed);
    if (u.empty()) return std::nullopt;
    if (const auto end = lastSentenceEnd(u)) {
        return record(Chars(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(*end)), Unit::Kind::sentenceEnd);
    }
    // The end counts the mark itself: two characters and a comma end at 3 and wait, three and a
    // comma end at 4 and go.
    if (const auto end = lastClauseEnd(u); end && *end > 3) {
        return record(Chars(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(*end)), Unit::Kind::clause);
    }
    if (firstSentenceEnded_) return std::nullopt;
    if (!openingPendingSince_) openingPendingSince_ = now;
    if (runtime::Seconds(now - *openingPendingSince_).count() < kOpeningWaitSeconds) return std::nullopt;
    const Chars opening = trimSafe(openingChunk(u));
    // An opening of blanks and punctuation alone is not handed out. The wait is not reset, so a
    // later call tries again without a new delay.
    for (const auto& c : opening) {
        const char32_t cp = first(c);
        if (!text::isWhitespace(cp) && !text::isPunctuation(cp)) return record(opening, Unit::Kind::clause);
    }
    return std::nullopt;
}

std::optional<std::string> StreamingDeliveryPlanner::finish(const std::string& committed) {
    const Chars u = undeliveredOf(committed);
    if (u.empty()) return std::nullopt;
    deliveredCount_ += u.size();
    const std::string rest = joined(u);
    deliveredText_ += rest;
    return rest;
}

}  // namespace orvel::livedelivery
