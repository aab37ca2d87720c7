/*
 * Compares the text a dictation delivered with what the field holds later, and judges each changed
 * stretch as a possible term correction. `report` drives the work: both texts become tokens,
 * `align` pairs the tokens they share, the gaps between these anchors become stretches, and
 * `Gates` gives a verdict on those with text on both sides. The gates run in a fixed order and the
 * first that applies decides, so moving one changes outcomes. Alignment stays within a cell cap by
 * looking at a window of the field, or at a diagonal band for very long deliveries. Knowledge of
 * earlier dictations comes in through the callbacks of the evidence.
 */
#include "app/learning/dictation_edit_learner.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "app/text/common_word_list.h"
#include "app/text/edit_distance.h"
#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/homophone_vocabulary_matcher.h"

namespace orvel::learning {

namespace {

using Kind = LearnerVerdict::Kind;

// Distance cells spent on a stretch already refused as too long (a 256 × 256-character stretch).
constexpr std::size_t kTooLongSpanDistanceCells = 65'536;

// Beyond this many delivered tokens even a band of one cell a side would not fit the table.
constexpr std::size_t kMaxBandedTokens = 65'535;

// The two explicit ranges add the full-width forms and the CJK symbols and punctuation. Full-width
// Latin letters such as U+FF21 therefore separate words as well. For non-ASCII text forEachToken
// asks for kana and Han first, so a character in one of those classes stays a token even inside
// these ranges.
bool isSeparator(char32_t c) {
    return text::isWhitespace(c) || text::isPunctuation(c) || text::isSymbol(c) || (c >= 0xFF00 && c <= 0xFF65) ||
           (c >= 0x3000 && c <= 0x303F);
}

// Decodes one scalar at `at` and advances past it; malformed bytes read as U+FFFD, one byte each.
char32_t nextScalar(std::string_view s, std::size_t& at) {
    // `at` must be inside the text. Each path advances it by at least one byte, which is what lets
    // loops over malformed text end.
    const auto b0 = static_cast<unsigned char>(s[at]);
    // Checks the bounds before the byte, so a sequence cut off at the end of the text is not read
    // past it.
    auto cont = [&](std::size_t k) {
        return at + k < s.size() && (static_cast<unsigned char>(s[at + k]) & 0xC0) == 0x80;
    };
    if (b0 < 0x80) {
        ++at;
        return b0;
    }
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, so they are refused. For the bytes
    // C3 A9 the result is (3 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && cont(1)) {
        char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[at + 1]) & 0x3F);
        at += 2;
        return c;
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        char32_t c = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(s[at + 1]) & 0x3F) << 6) |
                     (static_cast<unsigned char>(s[at + 2]) & 0x3F);
        // Overlong forms and surrogates fail here and drop to the end of the function, where only
        // the lead byte is consumed.
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            at += 3;
            return c;
        }
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        char32_t c = ((b0 & 0x07) << 18) | ((static_cast<unsigned char>(s[at + 1]) & 0x3F) << 12) |
                     ((static_cast<unsigned char>(s[at + 2]) & 0x3F) << 6) |
                     (static_cast<unsigned char>(s[at + 3]) & 0x3F);
        // The lead-byte mask also lets through 0xF5 to 0xF7, whose values lie above U+10FFFF; this
        // range check refuses them together with overlong forms.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            at += 4;
            return c;
        }
    }
    ++at;
    return 0xFFFD;
}

// Exactly one scalar is required, so an ideograph followed by a variation selector does not count.
bool isHanCharacter(const std::string& grapheme) {
    const std::u32string scalars = text::toU32(grapheme);
    return scalars.size() == 1 && text::CharacterClass::isHanIdeograph(scalars[0]);
}

// A character of several scalars is lowercase only if lowering leaves it alone and raising changes
// it; one without case is thus neither lowercase nor uppercase.
bool isLowercaseCharacter(const std::string& grapheme) {
    const std::u32string scalars = text::toU32(grapheme);
    if (scalars.size() == 1) return u_isULowercase(static_cast<UChar32>(scalars[0]));
    return text::toLower(grapheme) == grapheme && text::toUpper(grapheme) != grapheme;
}

bool isUppercaseCharacter(const std::string& grapheme) {
    const std::u32string scalars = text::toU32(grapheme);
    if (scalars.size() == 1) return u_isUUppercase(static_cast<UChar32>(scalars[0]));
    return text::toUpper(grapheme) == grapheme && text::toLower(grapheme) != grapheme;
}

bool beginsUppercase(const std::string& token) {
    const auto characters = text::graphemes(token);
    return !characters.empty() && isUppercaseCharacter(characters.front());
}

// 'IT', 'US': two or more characters, a letter, no lowercase character.
bool isAcronym(const std::string& token) {
    const auto characters = text::graphemes(token);
    if (characters.size() < 2) return false;
    bool hasLetter = false;
    // Digits do not rule an acronym out, but they do not make one either: 'B2' passes through its
    // letter, '42' has none and fails.
    for (const auto& character : characters) {
        if (isLowercaseCharacter(character)) return false;
        for (char32_t c : text::toU32(character)) hasLetter = hasLetter || text::isLetter(c);
    }
    return hasLetter;
}

// Accepts ASCII letters and the Latin-1 letters from U+00C0 to U+00FF, leaving out the
// multiplication and division signs at U+00D7 and U+00F7. A space fails the test, so a stretch
// that was joined from several Latin tokens is refused too.
bool isSingleLatinToken(const std::string& textValue) {
    const std::u32string scalars = text::toU32(textValue);
    if (scalars.empty()) return false;
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) {
        return text::isAsciiLetter(c) || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
    });
}

// Works in one direction only: Han text replaced by text without Han. The reverse is not a
// crossing.
bool crossesScripts(const std::string& original, const std::string& corrected) {
    return DictationEditLearner::containsHan(original) && !DictationEditLearner::containsHan(corrected);
}

// Caseless comparison key; a lone Han or kana character is its own key, which spares ICU a call for
// every character of a Chinese field.
std::string foldedKey(std::string_view token) {
    // Pure ASCII is lowered by hand and never reaches ICU. An empty token also leaves here, since
    // all_of holds for it, so the decoding below has at least one byte to read.
    if (std::all_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lowered(token);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered;
    }
    std::size_t at = 0;
    const char32_t first = nextScalar(token, at);
    if (at == token.size() && (text::CharacterClass::isHanIdeograph(first) || text::CharacterClass::isKana(first)))
        return std::string(token);
    return text::foldCase(token);
}

// Tokens as integers: equal ids are equal ignoring case. Only delivered tokens get ids of their own;
// every other field token is kNoMatch, since field tokens are only ever compared with delivered ones.
constexpr std::uint32_t kNoMatch = UINT32_MAX;

// Both lists run parallel to their token lists: position k holds the id of token k.
struct Interned {
    std::vector<std::uint32_t> delivered;
    std::vector<std::uint32_t> field;
};

template <typename Tokens>
Interned intern(const Tokens& delivered, const Tokens& field) {
    Interned out;
    std::unordered_map<std::string, std::uint32_t> ids;
    out.delivered.reserve(delivered.size());
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        const std::string_view token = delivered[i];
        // The new id is the number of keys so far, so ids are dense and a repeated token gets its
        // first id again: "The cat the" becomes 0, 1, 0.
        auto [it, inserted] = ids.try_emplace(foldedKey(token), static_cast<std::uint32_t>(ids.size()));
        out.delivered.push_back(it->second);
    }
    out.field.reserve(field.size());
    for (std::size_t j = 0; j < field.size(); ++j) {
        // Looks up without inserting, so the map grows with the delivery and not with the length
        // of the field.
        const auto it = ids.find(foldedKey(field[j]));
        out.field.push_back(it == ids.end() ? kNoMatch : it->second);
    }
    return out;
}

// The start of the window of `width` field tokens that best holds the delivery: the most runs of four
// delivered tokens, then of two, then single delivered tokens. A document shares its common words
// with any dictation, but only the dictation's own stretch shares its word sequences. Of the first
// windows that hold it equally well, the middle one, so the dictation sits in the window's centre.
std::size_t bestWindowStart(const Interned& ids, std::size_t width) {
    const auto& delivered = ids.delivered;
    const auto& field = ids.field;
    // A window as wide as the field has only one place to start.
    if (width >= field.size() || delivered.empty()) return 0;
    constexpr std::size_t kRunLengths[] = {4, 2, 1};
    std::array<std::vector<std::uint8_t>, 3> starts;
    for (std::size_t r = 0; r < 3; ++r) {
        // Run lengths shrink to fit a short delivery: three delivered tokens give runs of 3, 2 and
        // 1.
        const std::size_t k = std::min({kRunLengths[r], delivered.size(), width});
        const auto runKey = [&](const std::vector<std::uint32_t>& tokens,
                                std::size_t at) -> std::optional<std::uint64_t> {
            // Runs are compared by a 64-bit hash of their ids. Two different runs with the same
            // hash could at worst shift the window; they cannot create a false anchor, because the
            // alignment compares the ids themselves. A run holding kNoMatch cannot occur in the
            // delivery and gets no key.
            std::uint64_t key = 1469598103934665603ULL;
            for (std::size_t q = 0; q < k; ++q) {
                if (tokens[at + q] == kNoMatch) return std::nullopt;
                key = (key ^ tokens[at + q]) * 1099511628211ULL;
            }
            return key;
        };
        std::unordered_set<std::uint64_t> runs;
        // The key can be read without a check because delivered tokens always have an id of their
        // own.
        for (std::size_t i = 0; i + k <= delivered.size(); ++i) runs.insert(*runKey(delivered, i));
        // Each run counts in the windows that hold its last token.
        starts[r].assign(field.size(), 0);
        for (std::size_t j = 0; j + k <= field.size(); ++j) {
            const auto key = runKey(field, j);
            starts[r][j + k - 1] = key && runs.count(*key) ? 1 : 0;
        }
    }
    std::array<std::size_t, 3> inWindow{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t j = 0; j < width; ++j) inWindow[r] += starts[r][j];
    // Arrays compare from the first element on, so runs of four decide, runs of two break ties,
    // and single tokens count last.
    std::array<std::size_t, 3> best = inWindow;
    std::size_t bestFirst = 0, bestLast = 0;
    bool tieRunOpen = true;
    for (std::size_t start = 1; start + width <= field.size(); ++start) {
        // Moving the window one token on adds the position that enters and takes away the one that
        // leaves. The difference can be -1; added to an unsigned count it wraps around to the
        // correct smaller value.
        for (std::size_t r = 0; r < 3; ++r) inWindow[r] += starts[r][start + width - 1] - starts[r][start - 1];
        if (inWindow > best) {
            best = inWindow;
            bestFirst = bestLast = start;
            tieRunOpen = true;
        } else if (inWindow == best && tieRunOpen && bestLast + 1 == start) {
            bestLast = start;
        } else {
            // The first start that does not continue the tie closes it. Later windows that are
            // just as good but not adjacent are then ignored; only a strictly better one opens a
            // new run of ties.
            tieRunOpen = false;
        }
    }
    // With equally good starts 5, 6 and 7 the result is 5 + (7 - 5) / 2 = 6; with 5 and 6 it is 5.
    return bestFirst + (bestLast - bestFirst) / 2;
}

// The whole table over field tokens [from, from + width): filled from the bottom right, walked from
// the top left taking every match and, on a tie, skipping a delivered token first.
DictationEditLearner::AnchorPairs alignFully(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                             std::size_t from, std::size_t width) {
    // Cell (i, j) holds the length of the longest common subsequence of a from i on and the window
    // from j on. The additional row and column stay 0 and are the base of the fill. The caller has
    // to keep from + width within the field.
    const std::size_t n = a.size(), m = width, cols = m + 1;
    // A table within the cell cap never holds a value above 2,000, so 16-bit cells suffice.
    std::vector<std::uint16_t> L((n + 1) * cols, 0);
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            L[i * cols + j] = a[i] == b[from + j] ? static_cast<std::uint16_t>(L[(i + 1) * cols + j + 1] + 1)
                                                  : std::max(L[(i + 1) * cols + j], L[i * cols + j + 1]);
        }
    }
    DictationEditLearner::AnchorPairs pairs;
    std::size_t i = 0, j = 0;
    // Example: delivered ids 0, 1 against field ids 1, 0. At (0, 0) the tokens differ and both
    // neighbours hold 1, so the delivered token is skipped, and the one pair is delivered 1 with
    // field 0.
    while (i < n && j < m) {
        if (a[i] == b[from + j]) {
            // Field positions are stored relative to the whole field, not the window. Both members
            // rise strictly from pair to pair, which `report` needs when it cuts out the gaps.
            pairs.emplace_back(i, from + j);
            ++i;
            ++j;
        } else if (L[(i + 1) * cols + j] >= L[i * cols + j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

// The table restricted to a band of `half` cells either side of the diagonal j = i + offset; cells
// outside the band count as no common tokens. Used only when the whole table would pass the cap.
DictationEditLearner::AnchorPairs alignInBand(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                              std::size_t offset, std::size_t half) {
    const std::size_t n = a.size(), m = b.size(), cols = 2 * half + 1;
    // First field column of row i, signed because it lies left of the field in early rows: with
    // offset 0 and half 2, row 0 spans columns -2 to 2. Each row stores only its 2 * half + 1
    // cells, so the column index is always taken relative to this value.
    const auto lo = [&](std::size_t i) -> long long {
        return static_cast<long long>(i + offset) - static_cast<long long>(half);
    };
    // Every cell the fill or the walk reads is written first, so the table is left uninitialised.
    const std::unique_ptr<std::uint16_t[]> L(new std::uint16_t[n * cols]);
    // The only way cells are read. Positions past either text or outside the band give 0, so the
    // fill and the walk need no border cells and never touch an unwritten one.
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t {
        if (i >= n || j >= m) return 0;
        const long long k = static_cast<long long>(j) - lo(i);
        if (k < 0 || k >= static_cast<long long>(cols)) return 0;
        return L[i * cols + static_cast<std::size_t>(k)];
    };
    for (std::size_t i = n; i-- > 0;) {
        // The row is clipped to the field. A row whose band lies wholly past the field's end
        // writes nothing, and `at` answers 0 for it.
        const long long first = std::max<long long>(0, lo(i));
        const long long last =
            std::min<long long>(static_cast<long long>(m) - 1, lo(i) + static_cast<long long>(cols) - 1);
        // The counter is signed because the loop has to step below 0 to end when the first column
        // is 0.
        for (long long jj = last; jj >= first; --jj) {
            const auto j = static_cast<std::size_t>(jj);
            const std::uint16_t value =
                a[i] == b[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
            L[i * cols + static_cast<std::size_t>(jj - lo(i))] = value;
        }
    }
    DictationEditLearner::AnchorPairs pairs;
    // The walk starts at the first field token that row 0 covers; field tokens left of it can no
    // longer be matched.
    std::size_t i = 0, j = static_cast<std::size_t>(std::max<long long>(0, lo(0)));
    while (i < n && j < m) {
        // The band moves one column right with every delivered token. A position left of it
        // therefore advances in the field, and one right of it advances in the delivery until the
        // band catches up. Without these two steps a match could be taken from outside the band.
        if (static_cast<long long>(j) < lo(i)) {
            ++j;
        } else if (static_cast<long long>(j) >= lo(i) + static_cast<long long>(cols)) {
            ++i;
        } else if (a[i] == b[j]) {
            pairs.emplace_back(i, j);
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

// Calls `emit(begin, end)` for each token's byte range: a word never holds a separator, so it is one
// piece of the text.
template <typename Emit>
void forEachToken(std::string_view textValue, Emit emit) {
    // Most text is ASCII: its classes are looked up once.
    static const auto asciiSeparators = [] {
        // The table is filled on the first call for each kind of callback and only read
        // afterwards.
        std::array<bool, 128> table{};
        for (char32_t c = 0; c < 128; ++c) table[c] = isSeparator(c);
        return table;
    }();
    // npos means that no word is open. A word opens at its first byte that is neither a separator
    // nor kana or Han, and flush closes it.
    std::size_t wordStart = std::string_view::npos;
    const auto flush = [&](std::size_t end) {
        if (wordStart != std::string_view::npos && end > wordStart) emit(wordStart, end);
        wordStart = std::string_view::npos;
    };
    std::size_t at = 0;
    while (at < textValue.size()) {
        const std::size_t start = at;
        const auto byte = static_cast<unsigned char>(textValue[at]);
        if (byte < 0x80) {
            ++at;
            if (asciiSeparators[byte]) {
                flush(start);
            } else if (wordStart == std::string_view::npos) {
                wordStart = start;
            }
            continue;
        }
        const char32_t c = nextScalar(textValue, at);
        // A kana or Han character ends the open word and is a token by itself, so "Berlin在" gives
        // "Berlin" and "在".
        if (text::CharacterClass::isKana(c) || text::CharacterClass::isHanIdeograph(c)) {
            flush(start);
            emit(start, at);
        } else if (isSeparator(c)) {
            flush(start);
        } else if (wordStart == std::string_view::npos) {
            wordStart = start;
        }
    }
    // Closes a word that runs up to the end of the text with no separator after it.
    flush(textValue.size());
}

// The tokens of a text as byte ranges into it, eight bytes each: a long field is mostly tokens, and
// the memory they take is most of what a report costs. Counted first, so the list is allocated once.
class TextTokens {
public:
    // Holds a view and copies no text, so the string passed in must outlive this object. The text
    // is cut at UINT32_MAX bytes so that each offset and length fits 32 bits; anything beyond that
    // is not looked at.
    explicit TextTokens(std::string_view textValue)
        : text_(textValue.substr(0, std::min<std::size_t>(textValue.size(), UINT32_MAX))) {
        std::size_t count = 0;
        forEachToken(text_, [&](std::size_t, std::size_t) { ++count; });
        spans_.reserve(count);
        forEachToken(text_, [&](std::size_t begin, std::size_t end) {
            spans_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)});
        });
    }
    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    std::string_view operator[](std::size_t k) const { return text_.substr(spans_[k].offset, spans_[k].length); }
    std::size_t startOf(std::size_t k) const { return spans_[k].offset; }
    std::size_t endOf(std::size_t k) const { return std::size_t{spans_[k].offset} + spans_[k].length; }
    // The size after that cut, so it is consistent with the offsets of the tokens.
    std::size_t textSize() const { return text_.size(); }

private:
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::string_view text_;
    std::vector<Span> spans_;
};

// Gives the anchors as pairs of delivered and field positions, or none if a side is empty or the
// delivery is too long even for a band.
template <typename Tokens>
DictationEditLearner::AnchorPairs align(const Tokens& delivered, const Tokens& field) {
    const std::size_t n = delivered.size(), m = field.size();
    if (n == 0 || m == 0) return {};
    const Interned ids = intern(delivered, field);
    // A long document is aligned only around the stretch that holds the dictation.
    const std::size_t window = std::min(m, 4 * n + 50);
    // For 10 delivered tokens in a field of 1,000 the window is 4 * 10 + 50 = 90 tokens, and the
    // table has 11 * 91 = 1,001 cells. The additional row and column are counted because
    // alignFully allocates them.
    if ((n + 1) * (window + 1) <= DictationEditLearner::kMaxAlignmentCells)
        return alignFully(ids.delivered, ids.field, window < m ? bestWindowStart(ids, window) : 0, window);
    if (n > kMaxBandedTokens) return {};
    // Solves for the widest band that fits the cap: if 101 cells are left for each row, half is
    // (101 - 1) / 2 = 50 and a row has exactly 101 cells.
    const std::size_t half = (DictationEditLearner::kMaxAlignmentCells / (n + 1) - 1) / 2;
    // The best window as wide as the delivery gives the diagonal, that is, the field position
    // where the first delivered token is expected.
    return alignInBand(ids.delivered, ids.field, bestWindowStart(ids, std::min(n, m)), half);
}

// A gap between anchors: the delivered tokens that were lost and the field tokens in their place.
// An interior stretch has an anchor on both sides; the first and the last have only one, and they
// reach the field's edge when three field tokens or fewer lie beyond that anchor.
struct Stretch {
    std::vector<std::string> before;
    std::vector<std::string> after;
    bool isInterior = false;
    bool reachesFieldEdge = false;
};

// `from` must not exceed `to`, as the difference is unsigned. Anchors that rise strictly guarantee
// this for the gaps between them.
std::vector<std::string> slice(const TextTokens& tokens, std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    out.reserve(to - from);
    for (std::size_t k = from; k < to; ++k) out.emplace_back(tokens[k]);
    return out;
}

class Gates {
public:
    // The terms are lowered once here and each lookup lowers its argument, which makes the match
    // ignore case. The evidence is kept by reference and has to outlive this object.
    Gates(const std::set<std::string>& knownTerms, const LearnerEvidence& evidence) : evidence_(evidence) {
        for (const auto& term : knownTerms) known_.insert(text::toLower(term));
    }

    bool isKnown(const std::string& textValue) const { return known_.count(text::toLower(textValue)) > 0; }

    // A missing callback counts as no history, so the gates that need a minimum of earlier
    // dictations do not apply.
    std::int64_t history(const std::string& original) const {
        return evidence_.historyOccurrences ? evidence_.historyOccurrences(original) : 0;
    }
    std::int64_t priorCommonTriggerRefusals(const std::string& original, const std::string& corrected) const {
        return evidence_.priorCommonTriggerRefusals ? evidence_.priorCommonTriggerRefusals(original, corrected) : 0;
    }

    // Text for which the matcher gives no syllables never sounds like anything, not even like
    // another such text.
    static bool sameSyllables(const std::string& original, const std::string& corrected) {
        const auto a = textcleanup::HomophoneVocabularyMatcher::syllables(original);
        if (!a) return false;
        const auto b = textcleanup::HomophoneVocabularyMatcher::syllables(corrected);
        return b && *a == *b;
    }

    // The user has made this sound-alike correction to one of his terms at least twice before; the
    // count of those earlier corrections plus this one, or none.
    std::optional<std::int64_t> taughtHomophone(const std::string& original, const std::string& corrected) const {
        // The cheap comparisons come first and the evidence callback last, so it is asked only for
        // a true sound-alike of a known term.
        if (original == corrected) return std::nullopt;
        if (DictationEditLearner::length(original) != DictationEditLearner::length(corrected)) return std::nullopt;
        if (!isKnown(corrected) || isKnown(original)) return std::nullopt;
        if (!sameSyllables(original, corrected)) return std::nullopt;
        // Two earlier corrections plus this one make 3 and pass; with one earlier correction k is
        // 2 and the result is none.
        const std::int64_t k = priorCommonTriggerRefusals(original, corrected) + 1;
        if (k < 3) return std::nullopt;
        return k;
    }

    // Needs at least two characters, the same number on both sides, and the same syllables. A
    // correction the evidence calls an ordinary word is refused; without that callback no word
    // counts as ordinary.
    bool isHomophoneName(const std::string& original, const std::string& corrected) const {
        const std::size_t length = DictationEditLearner::length(original);
        if (length <= 1 || length != DictationEditLearner::length(corrected) || original == corrected) return false;
        if (!sameSyllables(original, corrected)) return false;
        return !(evidence_.isOrdinaryHanWord && evidence_.isOrdinaryHanWord(corrected));
    }

    // The evidence is indirect: two single Latin words of three or more characters, the corrected
    // one capitalised, neither an ordinary English word, and the original dictated at most once. A
    // word dictated more often is more likely one the user means.
    bool isMisheardGermanNoun(const std::string& original, const std::string& corrected) const {
        if (!isSingleLatinToken(original) || !isSingleLatinToken(corrected)) return false;
        if (DictationEditLearner::length(original) < 3 || DictationEditLearner::length(corrected) < 3) return false;
        if (!beginsUppercase(corrected)) return false;
        const auto english = evidence_.isOrdinaryEnglishWord;
        if (english && (english(corrected) || english(original))) return false;
        return history(original) <= 1;
    }

    LearnerVerdict interior(const Stretch& s, const std::string& original, const std::string& corrected,
                            double distance, std::int64_t repeats) const {
        // Longer stretches are treated as rewriting. This gate comes first, so a passage that was
        // reworded never reaches the gates that could accept it.
        if (s.before.size() > 3 || s.after.size() > 3)
            return LearnerVerdict::of(Kind::spanTooLong, static_cast<std::int64_t>(s.before.size()),
                                      static_cast<std::int64_t>(s.after.size()));
        // A change of case alone, such as "berlin" to "Berlin", is no correction.
        if (text::equalsIgnoringCase(original, corrected)) return LearnerVerdict::of(Kind::unchanged);
        const auto correctedLength = static_cast<std::int64_t>(DictationEditLearner::length(corrected));
        // A one-character correction has a single way through, as a taught homophone. For "在"
        // corrected to the known term "再", with "在" itself not known, two earlier corrections give
        // an acceptance with count 3; with fewer the verdict is too short, with 1 character.
        if (correctedLength < 2) {
            if (const auto k = taughtHomophone(original, corrected))
                return LearnerVerdict::of(Kind::acceptedAsTaughtHomophone, *k);
            return LearnerVerdict::of(Kind::correctedTooShort, correctedLength);
        }
        if (DictationEditLearner::containsHan(original)) {
            // Han text dictated three times or more is probably something the user also says on
            // purpose, so replacing it needs stronger evidence. Three exceptions are tried in
            // turn: a known term without Han that is not a common word, a homophone name corrected
            // for at least the third time, and a taught homophone.
            if (const std::int64_t h = history(original); h >= 3) {
                if (isKnown(corrected) && !isKnown(original) && !DictationEditLearner::containsHan(corrected) &&
                    !DictationEditLearner::isCommonWordTarget(s.after))
                    return LearnerVerdict::of(Kind::acceptedAsVocabularyOnly, h);
                if (isHomophoneName(original, corrected) && priorCommonTriggerRefusals(original, corrected) + 1 >= 3)
                    return LearnerVerdict::of(Kind::acceptedAsVocabularyOnly, h);
                if (const auto k = taughtHomophone(original, corrected))
                    return LearnerVerdict::of(Kind::acceptedAsTaughtHomophone, *k);
                return LearnerVerdict::of(Kind::chineseTriggerTooCommon, h);
            }
        }
        // This comes before the known-term gate, so a common word that is also a known term is not
        // accepted as a curated term.
        if (DictationEditLearner::isCommonWordTarget(s.after)) return LearnerVerdict::of(Kind::correctedIsCommonWord);
        if (isKnown(corrected) && !isKnown(original)) return LearnerVerdict::of(Kind::acceptedAsCuratedTerm);
        if (crossesScripts(original, corrected)) return LearnerVerdict::of(Kind::acceptedAsCrossScript);
        // The distance is the number of edits divided by the longer length: "Kowalsky" to
        // "Kowalski" is 1 / 8 = 0.125 and passes.
        if (distance <= 0.4) return LearnerVerdict::of(Kind::accepted);
        // The count covers the same correction within this delivery and includes this one, so 2
        // means it was made in two places.
        if (repeats >= 2) return LearnerVerdict::of(Kind::acceptedAsRepeatedCorrection, repeats);
        // At this point the correction occurs once in this delivery, so a single earlier rejection
        // for distance is enough: 1 + 1 = 2.
        const std::int64_t across = (evidence_.crossDeliveryTooDistantRejections
                                         ? evidence_.crossDeliveryTooDistantRejections(original, corrected)
                                         : 0) +
                                    repeats;
        if (across >= 2) return LearnerVerdict::of(Kind::acceptedAsRepeatedAcrossDeliveries, across);
        if (isMisheardGermanNoun(original, corrected)) return LearnerVerdict::of(Kind::acceptedAsMisheardGermanNoun);
        return LearnerVerdict::of(Kind::tooDistant);
    }

    // An edge stretch has an anchor on one side only, so its outer limit is a cut at three field
    // tokens and not a real boundary. Fewer routes lead to acceptance here: repetition, script
    // changes and the homophone exceptions are not considered. The field side needs no length
    // check because `report` never takes more than three tokens for it.
    LearnerVerdict edge(const Stretch& s, const std::string& original, const std::string& corrected,
                        double distance) const {
        if (s.before.size() > 3)
            return LearnerVerdict::of(Kind::spanTooLong, static_cast<std::int64_t>(s.before.size()),
                                      static_cast<std::int64_t>(s.after.size()));
        if (text::equalsIgnoringCase(original, corrected)) return LearnerVerdict::of(Kind::unchanged);
        const auto correctedLength = static_cast<std::int64_t>(DictationEditLearner::length(corrected));
        if (correctedLength < 2) return LearnerVerdict::of(Kind::correctedTooShort, correctedLength);
        if (DictationEditLearner::containsHan(original)) {
            if (const std::int64_t h = history(original); h >= 3)
                return LearnerVerdict::of(Kind::chineseTriggerTooCommon, h);
        }
        if (DictationEditLearner::isCommonWordTarget(s.after)) return LearnerVerdict::of(Kind::correctedIsCommonWord);
        // A known term counts only where the field itself ends. Elsewhere the three-token cut may
        // have mixed in text that has nothing to do with the dictation.
        if (s.reachesFieldEdge && isKnown(corrected) && !isKnown(original))
            return LearnerVerdict::of(Kind::acceptedAsCuratedTermAtFieldEdge);
        return LearnerVerdict::of(distance <= 0.4 ? Kind::accepted : Kind::tooDistant);
    }

private:
    const LearnerEvidence& evidence_;
    std::set<std::string> known_;
};

std::string formatDistance(double distance) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", distance);
    return buffer;
}

}  // namespace

std::string rawValue(LearnerBlock block) {
    switch (block) {
        case LearnerBlock::nothingDelivered: return "nothing-delivered";
        case LearnerBlock::fieldEmpty: return "field-empty";
        case LearnerBlock::noSurvivingAnchors: return "no-surviving-anchors";
    }
    return {};
}

// These strings are more than labels: isAccepted tests them for the prefix "accepted". A new
// accepting kind needs a string with that prefix, and a refusing kind must not have one.
std::string LearnerVerdict::gate() const {
    switch (kind) {
        case Kind::acceptedAsRepeatedCorrection: return "accepted-repeated-correction";
        case Kind::acceptedAsRepeatedAcrossDeliveries: return "accepted-repeated-correction-across-deliveries";
        case Kind::acceptedAsVocabularyOnly: return "accepted-vocabulary-only";
        case Kind::acceptedAsTaughtHomophone: return "accepted-taught-homophone";
        case Kind::spanTooLong: return "span-too-long";
        case Kind::correctedTooShort: return "corrected-too-short";
        case Kind::chineseTriggerTooCommon: return "chinese-trigger-too-common";
        case Kind::accepted: return "accepted";
        case Kind::acceptedAsCuratedTerm: return "accepted-curated-term";
        case Kind::acceptedAsCrossScript: return "accepted-cross-script";
        case Kind::acceptedAsMisheardGermanNoun: return "accepted-misheard-german-noun";
        case Kind::acceptedAsCuratedTermAtFieldEdge: return "accepted-curated-term-field-edge";
        case Kind::oneSideEmpty: return "one-side-empty";
        case Kind::unchanged: return "unchanged";
        case Kind::correctedIsCommonWord: return "corrected-is-common-word";
        case Kind::tooDistant: return "too-distant";
    }
    return {};
}

// What `count` measures depends on the kind: occurrences, dictations, earlier corrections plus
// this one, tokens or characters. Only a stretch that is too long uses `after` as well, as in
// "tokens=5/2".
std::optional<std::string> LearnerVerdict::measurement() const {
    switch (kind) {
        case Kind::acceptedAsRepeatedCorrection:
        case Kind::acceptedAsRepeatedAcrossDeliveries: return "occurrences=" + std::to_string(count);
        case Kind::acceptedAsVocabularyOnly:
        case Kind::chineseTriggerTooCommon: return "dictations=" + std::to_string(count);
        case Kind::acceptedAsTaughtHomophone: return "corrections=" + std::to_string(count);
        case Kind::spanTooLong: return "tokens=" + std::to_string(count) + "/" + std::to_string(after);
        case Kind::correctedTooShort: return "chars=" + std::to_string(count);
        default: return std::nullopt;
    }
}

bool LearnerVerdict::isAccepted() const { return text::startsWith(gate(), "accepted"); }

std::vector<TermCorrection> LearnerReport::accepted() const {
    std::vector<TermCorrection> out;
    for (const auto& candidate : candidates) {
        if (!candidate.verdict.isAccepted()) continue;
        const Kind kind = candidate.verdict.kind;
        // The three flags are positional. A taught homophone sets both the second and the third,
        // while a vocabulary-only acceptance sets just the second.
        out.push_back({candidate.original, candidate.corrected, kind == Kind::acceptedAsMisheardGermanNoun,
                       kind == Kind::acceptedAsVocabularyOnly || kind == Kind::acceptedAsTaughtHomophone,
                       kind == Kind::acceptedAsTaughtHomophone});
    }
    return out;
}

std::string LearnerReport::gateSummary() const {
    std::map<std::string, std::int64_t> counts;
    for (const auto& candidate : candidates) ++counts[candidate.verdict.gate()];
    std::vector<std::pair<std::string, std::int64_t>> ordered(counts.begin(), counts.end());
    // The map yields the gates in alphabetical order and the stable sort keeps that order for
    // equal counts, so the text is the same on every run: "unchanged×2 accepted×1 too-distant×1".
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> entries;
    for (const auto& [gate, count] : ordered) entries.push_back(gate + "×" + std::to_string(count));
    return text::join(entries, " ");
}

// Accepted candidates are left out. Parts that do not exist are skipped, so entries look like
// "too-distant(d=0.667, interior)" or, where one side is empty and no distance was taken,
// "one-side-empty(interior)".
std::string LearnerReport::refusalDetail() const {
    std::vector<std::string> entries;
    for (const auto& candidate : candidates) {
        if (candidate.verdict.isAccepted()) continue;
        std::vector<std::string> parts;
        if (auto measurement = candidate.verdict.measurement()) parts.push_back(*measurement);
        if (candidate.normalizedDistance) parts.push_back("d=" + formatDistance(*candidate.normalizedDistance));
        if (candidate.isInterior) parts.push_back("interior");
        entries.push_back(candidate.verdict.gate() + "(" + text::join(parts, ", ") + ")");
    }
    return text::join(entries, " · ");
}

// Returns copies that do not depend on the text passed in, unlike the views `report` works with.
std::vector<std::string> DictationEditLearner::tokens(std::string_view textValue) {
    const TextTokens spans(textValue);
    std::vector<std::string> out;
    out.reserve(spans.size());
    for (std::size_t k = 0; k < spans.size(); ++k) out.emplace_back(spans[k]);
    return out;
}

// Runs the same alignment as `report`; each pair is a delivered position followed by a field
// position.
DictationEditLearner::AnchorPairs DictationEditLearner::matchedPairs(const std::vector<std::string>& delivered,
                                                                     const std::vector<std::string>& field) {
    return align(delivered, field);
}

std::string DictationEditLearner::join(const std::vector<std::string>& tokens) {
    std::string out;
    bool endsWithHan = false;
    for (const auto& token : tokens) {
        const auto characters = text::graphemes(token);
        const bool beginsWithHan = !characters.empty() && isHanCharacter(characters.front());
        // No space goes between two Han characters, one goes everywhere else: "在" and "家" give
        // "在家", "在" and "Berlin" give "在 Berlin". The separators of the original text are not
        // restored, so the result can differ from what stood in the field.
        if (!out.empty() && !(endsWithHan && beginsWithHan)) out.push_back(' ');
        out += token;
        if (!characters.empty()) endsWithHan = isHanCharacter(characters.back());
    }
    return out;
}

// One common word is enough to make the whole target common, with two ways out. An acronym does
// not count as its lowercase twin, so 'IT' is not taken for "it". A target of two or more tokens
// whose first and last begin with a capital is read as a name, so "New York" passes even if "new"
// is in the list.
bool DictationEditLearner::isCommonWordTarget(const std::vector<std::string>& tokens) {
    const auto& words = text::CommonWordList::words();
    const bool anyCollected = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
        return words.count(text::toLower(token)) > 0 && !isAcronym(token);
    });
    if (!anyCollected) return false;
    if (tokens.size() >= 2 && beginsUppercase(tokens.front()) && beginsUppercase(tokens.back())) return false;
    return true;
}

bool DictationEditLearner::containsHan(std::string_view textValue) {
    const auto characters = text::graphemes(textValue);
    return std::any_of(characters.begin(), characters.end(), isHanCharacter);
}

// Counts graphemes, so a letter with a combining accent is one character in all length limits and
// distances.
std::size_t DictationEditLearner::length(std::string_view textValue) { return text::graphemeCount(textValue); }

std::size_t DictationEditLearner::levenshtein(std::string_view a, std::string_view b, std::size_t cellBudget) {
    const std::size_t la = length(a), lb = length(b);
    if (la == 0 || lb == 0) return std::max(la, lb);
    // Over budget, the largest possible distance is returned without filling a table. Dividing
    // avoids an overflow in la * lb, and lb is not 0 here. With a budget of 65,536 and lb = 300
    // the limit is 218 characters.
    if (la > cellBudget / lb) return std::max(la, lb);
    return text::editDistance(text::graphemes(a), text::graphemes(b));
}

LearnerReport DictationEditLearner::report(const std::string& pasted, const std::string& edited,
                                           const std::set<std::string>& knownTerms, const LearnerEvidence& evidence) {
    // The token lists are views into `pasted` and `edited`, which stay alive for the whole call.
    const TextTokens delivered(pasted);
    if (delivered.empty()) return {LearnerBlock::nothingDelivered, {}};
    const TextTokens field(edited);
    if (field.empty()) return {LearnerBlock::fieldEmpty, {}};
    const auto anchors = align(delivered, field);
    // Without a shared token nothing shows where in the field the dictation stood, so no stretch
    // can be cut out.
    if (anchors.empty()) return {LearnerBlock::noSurvivingAnchors, {}};

    const std::size_t n = delivered.size(), m = field.size();
    std::vector<Stretch> stretches;
    const auto& first = anchors.front();
    // The field side takes at most three tokens before the first anchor. With the anchor at field
    // position 5 these are tokens 2 to 4 and the edge is not reached; at position 2 they are
    // tokens 0 and 1 and it is.
    stretches.push_back({slice(delivered, 0, first.first),
                         slice(field, first.second >= 3 ? first.second - 3 : 0, first.second), false,
                         first.second <= 3});
    // Anchors that are adjacent in both texts give a stretch with two empty sides, which the
    // verdict loop skips.
    for (std::size_t k = 1; k < anchors.size(); ++k) {
        const auto& p = anchors[k - 1];
        const auto& q = anchors[k];
        stretches.push_back(
            {slice(delivered, p.first + 1, q.first), slice(field, p.second + 1, q.second), true, false});
    }
    const auto& last = anchors.back();
    // The mirror case after the last anchor: in a field of 10 tokens, an anchor at 6 leaves tokens
    // 7 to 9 and reaches the edge; an anchor at 5 leaves four tokens, of which three are taken,
    // and does not.
    stretches.push_back({slice(delivered, last.first + 1, n),
                         slice(field, last.second + 1, std::min(last.second + 4, m)), false,
                         m - (last.second + 1) <= 3});

    // Identical corrections within this delivery, counted before any verdict.
    std::map<std::pair<std::string, std::string>, std::int64_t> repeats;
    // The keys are lowered exactly as in the lookup further down; if the two differed, the count
    // passed to the gates would be 0 instead of at least 1.
    for (const auto& s : stretches) {
        if (s.isInterior && !s.before.empty() && !s.after.empty())
            ++repeats[{text::toLower(join(s.before)), text::toLower(join(s.after))}];
    }

    const Gates gates(knownTerms, evidence);
    LearnerReport report;
    // A byte range of the edited text, from the end of the token before the first anchor to the
    // start of the token after the last one. It includes the separators around the dictation, and
    // extends to the start or end of the text where there is no such token.
    report.fieldWindow = std::make_pair(first.second > 0 ? field.endOf(first.second - 1) : std::size_t{0},
                                        last.second + 1 < m ? field.startOf(last.second + 1) : field.textSize());
    for (const auto& s : stretches) {
        if (s.before.empty() && s.after.empty()) continue;
        const std::string original = join(s.before), corrected = join(s.after);
        // A pure insertion or deletion has no pair to learn from. Inside the dictation it is still
        // reported as a refusal; at the edges it is dropped, since other text before or after the
        // dictation is normal in a field.
        if (s.before.empty() || s.after.empty()) {
            if (s.isInterior)
                report.candidates.push_back(
                    {original, corrected, true, std::nullopt, LearnerVerdict::of(Kind::oneSideEmpty)});
            continue;
        }
        // A stretch of more than three tokens is refused whatever its distance, which is kept only for the
        // log: it gets a small budget, so a long rewritten passage cannot stall the field watch.
        const bool tooLong = s.before.size() > 3 || (s.isInterior && s.after.size() > 3);
        // Both sides are lowered, so differences in case add nothing to the distance.
        const std::size_t distance = levenshtein(text::toLower(original), text::toLower(corrected),
                                                 tooLong ? kTooLongSpanDistanceCells : kMaxAlignmentCells);
        // Both sides hold at least one token here, so the longer length is at least 1 and the
        // division is defined. "cat" against "cart" gives 1 / 4 = 0.25. A comparison that went
        // over its budget gives 1.
        const double normalized =
            static_cast<double>(distance) / static_cast<double>(std::max(length(original), length(corrected)));
        const LearnerVerdict verdict =
            s.isInterior ? gates.interior(s, original, corrected, normalized,
                                          repeats[{text::toLower(original), text::toLower(corrected)}])
                         : gates.edge(s, original, corrected, normalized);
        report.candidates.push_back({original, corrected, s.isInterior, normalized, verdict});
    }
    return report;
}

}  // namespace orvel::learning
