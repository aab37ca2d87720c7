/*
 * Makes the decisions around replacing the end of a field's text: whether a selection took,
 * whether the setup must be abandoned, what a key press erased and what full text to write
 * instead. The rules work on strings and ranges handed to them and write to no field; reasons and
 * identities come back as text. Units differ and must not be mixed: strings are cut by bytes,
 * positions count UTF-16 units, and reported character counts are graphemes.
 */
#include "app/taileditor/tail_edit_rules.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

namespace orvel::taileditor {

using delivery::ElementRef;
using delivery::TextRange;

namespace {

// Keeps a detail on one line. Replacing bytes is sound in UTF-8, where a newline byte cannot occur
// inside a longer character.
std::string linesAsBlanks(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

}  // namespace

const char* TailStandDownNote::name(Outcome outcome) {
    switch (outcome) {
        case Outcome::nothingWritten: return "nothingWritten";
        case Outcome::writtenUnaccounted: return "writtenUnaccounted";
        case Outcome::writtenAndRemoved: return "writtenAndRemoved";
        case Outcome::writtenAndLeft: return "writtenAndLeft";
        case Outcome::writtenInsertedCopy: return "writtenInsertedCopy";
        case Outcome::restoredAfterHisKey: return "restoredAfterHisKey";
        case Outcome::lostToHisKey: return "lostToHisKey";
    }
    return "?";
}

// Reads and writes share the lock, so one thread can ask while another sets the outcome.
TailStandDownNote::Outcome TailStandDownNote::outcome() const {
    std::lock_guard guard(lock_);
    return outcome_;
}

void TailStandDownNote::setOutcome(Outcome outcome) {
    std::lock_guard guard(lock_);
    outcome_ = outcome;
}

// Whitespace is dropped, not folded to one blank: "a b" and "ab" both give "ab" and so compare
// equal.
std::string PriorContextEchoGuard::collapsingWhitespace(const std::string& value) {
    std::u32string out;
    for (char32_t c : text::toU32(value))
        if (!text::isWhitespace(c)) out.push_back(c);
    return text::toUtf8(out);
}

// Counts equal graphemes from the end, then shows up to window graphemes before that point. Field
// "abXd" against "abYd" with window 2 gives matchedTail=1 fieldNear=bX wantNear=bY.
std::string TailEditRules::divergence(const std::string& field, const std::string& want, std::size_t window) {
    const auto f = text::graphemes(field);
    const auto w = text::graphemes(want);
    std::size_t matched = 0;
    while (matched < f.size() && matched < w.size() && f[f.size() - 1 - matched] == w[w.size() - 1 - matched])
        ++matched;
    auto near = [&](const std::vector<std::string>& chars) {
        const std::size_t end = chars.size() - matched;
        // The comparison keeps the unsigned subtraction from wrapping when fewer graphemes than
        // window are left.
        const std::size_t start = end > window ? end - window : 0;
        std::string out;
        for (std::size_t i = start; i < end; ++i) out += chars[i];
        return linesAsBlanks(out);
    };
    return "matchedTail=" + std::to_string(matched) + " fieldNear=" + near(f) + " wantNear=" + near(w);
}

std::string TailEditRules::stickRefusalDetail(const std::string& prefix, const StickVerdict& verdict) {
    switch (verdict.kind) {
        case StickVerdict::Kind::stuck: return prefix;
        case StickVerdict::Kind::unreadable: return prefix + " observed=unreadable";
        case StickVerdict::Kind::observed:
            return prefix + " observed=" + (verdict.location ? std::to_string(*verdict.location) : "?") + "/" +
                   (verdict.length ? std::to_string(*verdict.length) : "?") +
                   " stable=" + (verdict.stable ? "true" : "false");
    }
    return prefix;
}

// Whitespace is skipped on both sides, so "b c" matches the end of "a bc" followed by a newline.
bool TailEditRules::suffixMatchesIgnoringWhitespace(const std::string& value, const std::string& suffix) {
    // Code point by code point from the ends (whitespace is always one code point), then the match
    // must begin where a character of the text begins: a combining mark or joiner that the text
    // attaches to a preceding letter does not match on its own.
    const auto t = text::toU32(value);
    const auto s = text::toU32(suffix);
    std::size_t ti = t.size();
    std::size_t si = s.size();
    std::optional<std::size_t> firstMatched;
    while (si > 0) {
        if (text::isWhitespace(s[si - 1])) {
            --si;
            continue;
        }
        while (ti > 0 && text::isWhitespace(t[ti - 1])) --ti;
        if (ti == 0 || t[ti - 1] != s[si - 1]) return false;
        --ti;
        --si;
        firstMatched = ti;
    }
    // A blank suffix matches any text, and a match from the very start has no preceding letter to
    // attach to.
    if (!firstMatched || *firstMatched == 0) return true;
    const auto kind = u_getIntPropertyValue(static_cast<UChar32>(t[*firstMatched]), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind != U_GCB_EXTEND && kind != U_GCB_ZWJ && kind != U_GCB_SPACING_MARK;
}

// Builds the full text to write when current is value plus zero to four copies of replacement.
// With value "see teh", old "teh", replacement "the" and current "see tehthe", one copy is
// stripped, the cut falls at 4 and the result is "see the". The cut uses just the length of old,
// so value is expected to end in old.
std::optional<std::string> TailEditRules::authoritativeReplacement(const std::string& value, const std::string& old,
                                                                   const std::string& replacement,
                                                                   const std::string& current) {
    if (old.empty() || replacement.empty()) return std::nullopt;
    // The field already ends in a single replacement with old not left before it, so there is
    // nothing to rewrite.
    if (text::endsWith(current, replacement) && !text::endsWith(current, replacement + replacement) &&
        !text::endsWith(current, old + replacement))
        return std::nullopt;
    std::string rest = current;
    // A fifth copy stays in rest, which then differs from value and ends the attempt.
    for (int i = 0; i < 4 && text::endsWith(rest, replacement); ++i) rest.resize(rest.size() - replacement.size());
    if (rest != value) return std::nullopt;
    // Signed, so an old longer than value gives a negative start that is rejected below instead of
    // wrapping.
    const std::int64_t start =
        static_cast<std::int64_t>(text::utf16Length(value)) - static_cast<std::int64_t>(text::utf16Length(old));
    if (start < 0 || static_cast<std::int64_t>(text::utf16Length(current)) - start < 1) return std::nullopt;
    return current.substr(0, text::byteOffsetOfUtf16(current, static_cast<std::size_t>(start))) + replacement;
}

// No value means the replace may go on. A user action stops it even if the text is unchanged. The
// counts are now/expected and can be equal, as in 5/5, when the text differs.
std::optional<std::string> TailEditRules::abandonReason(const std::optional<std::string>& fieldNow,
                                                        const std::string& expected, bool userActed) {
    if (userActed) return std::string("he pressed a key or clicked while the replace was being set up");
    if (!fieldNow)
        return "the field can no longer be read (chars ?/" + std::to_string(text::graphemeCount(expected)) + ")";
    if (*fieldNow == expected) return std::nullopt;
    return "field changed (chars " + std::to_string(text::graphemeCount(*fieldNow)) + "/" +
           std::to_string(text::graphemeCount(expected)) + ")";
}

// Tells whether a key press replaced the selected old. Expected "see teh" with old "teh" and a
// field now reading "see x" gives lost at UTF-16 position 4 with "x" typed. Cases that cannot be
// decided return the default verdict.
TailEditRules::KeystrokeLossVerdict TailEditRules::keystrokeLossVerdict(const std::string& expected,
                                                                        const std::string& old,
                                                                        const std::optional<std::string>& fieldNow) {
    using Kind = KeystrokeLossVerdict::Kind;
    if (!fieldNow) return {};
    if (!text::endsWith(expected, old)) return {};
    // A prefix test, so text typed after the untouched old still counts as intact.
    if (text::startsWith(*fieldNow, expected)) return {Kind::intact, 0, {}};
    if (old.empty()) return {};
    const std::string before = expected.substr(0, expected.size() - old.size());
    if (text::startsWith(*fieldNow, before)) {
        std::string typed = fieldNow->substr(before.size());
        // A longer remainder, or one still containing old, is not taken for typing over the
        // selection. An empty remainder does count as lost.
        if (text::graphemeCount(typed) <= 40 && typed.find(old) == std::string::npos)
            return {Kind::lost, static_cast<std::int64_t>(text::utf16Length(before)), typed};
    }
    return {};
}

// One matching read is enough for stuck, even if later reads differ. Otherwise the last readable
// range is reported, stable if the readable read before it was the same: 5/0, unreadable, 5/0 is
// stable, while 5/0, 6/0 is not.
TailEditRules::StickVerdict TailEditRules::stickVerdict(TextRange requested,
                                                        const std::vector<std::optional<TextRange>>& reads) {
    for (const auto& r : reads)
        if (r && *r == requested) return StickVerdict::stuck();
    std::optional<TextRange> last;
    int run = 0;
    for (const auto& r : reads) {
        if (!r) continue;
        run = (last && *last == *r) ? run + 1 : 1;
        last = r;
    }
    if (!last) return StickVerdict::unreadable();
    return StickVerdict::observed(last->location, last->length, run >= 2);
}

// Unsigned arithmetic lets long titles wrap without undefined behaviour, and the remainder keeps
// the result non-negative. An empty title gives 5381; "A" and "a" both give 5381 * 33 + 97 =
// 177670.
std::int64_t TailEditRules::titleHash(const std::string& title) {
    std::uint64_t acc = 5381;
    for (char32_t c : text::toU32(text::toLower(title))) acc = acc * 33 + static_cast<std::uint64_t>(c);
    return static_cast<std::int64_t>(acc % static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

std::string TailEditRules::elementIdentity(const ElementRef& element) {
    if (!element) return "pid=0 role=norole wth=5381 eh=0";
    const auto pid = element->processIdentifier().value_or(0);
    const auto role = element->role();
    const auto title = element->title().value_or("");
    // std::hash is guaranteed to repeat its result only within one run, so eh must not be compared
    // across launches.
    const std::size_t elementHash = std::hash<std::string>{}(element->identityKey());
    return "pid=" + std::to_string(pid) + " role=" + (role && !role->empty() ? *role : "norole") +
           " wth=" + std::to_string(titleHash(title)) + " eh=" + std::to_string(elementHash);
}

}  // namespace orvel::taileditor
